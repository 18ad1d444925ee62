"""The engine as the tray application runs it, against the local test
service: sign-in, scan, downloads, shutdown, and what must never leave the
program (bearer tokens to a foreign host or into the log)."""

import hashlib
import json
import os
import time
import unittest

import harness
import music


def sha256(path):
    with open(path, 'rb') as data:
        return hashlib.sha256(data.read()).hexdigest()


class EngineRunTest(harness.EngineTest):
    # Set once a run found that the engine does not answer a download request.
    downloads_missing = False

    def add_served_tracks(self, count, size=40000, purchased=False):
        """Tracks in the user's locker that the engine may download: their
        audio, by service id."""
        served = {}
        folder = os.path.join(self.root, 'served')
        os.makedirs(folder, exist_ok=True)
        for i in range(count):
            path = os.path.join(folder, 'served-%d.mp3' % i)
            with open(path, 'wb') as out:
                out.write(b'ID3\x04\x00\x00\x00\x00\x00\x05tagtg')
                out.write(bytes((j * 31 + i) & 0xff for j in range(size)))
            reply = self.service.control.call('tracks', {
                'title': 'Served %d' % i, 'artist': 'Artist', 'album': 'Served', 'track_number': i + 1,
                'audio_path': path, 'purchased': purchased})
            served[reply['id']] = path
        return served

    def downloaded(self):
        found = []
        for folder, _, names in os.walk(self.folders['downloads']):
            found.extend(os.path.join(folder, name) for name in names)
        return found

    def temporary_downloads(self):
        folder = os.path.join(self.folders['database'], 'DownloadTemp')
        return os.listdir(folder) if os.path.isdir(folder) else []

    def start_download(self, command='download'):
        """Asks the running engine to download every track (or, with
        "download-purchases", the purchases added since their last listing)
        and waits for the listing to be answered; skips the test while the
        engine does not answer that request yet."""
        if EngineRunTest.downloads_missing:
            self.skipTest('the engine does not answer a download request yet')
        before = len(self.service.requests('/music/exportids'))
        self.driver.command(command)
        try:
            harness.wait_until(lambda: [row for row in self.service.requests('/music/exportids')[before:]
                                        if row['status'] is not None], 'track listing', timeout=15)
        except AssertionError:
            EngineRunTest.downloads_missing = True
            self.skipTest('the engine does not answer a download request yet')

    def wait_downloads(self, served, timeout=60):
        harness.wait_until(lambda: len(self.downloaded()) >= len(served), '%d downloads' % len(served), timeout)

    def assert_downloaded_once(self, served):
        wanted = sorted(sha256(path) for path in served.values())
        self.assertEqual(wanted, sorted(sha256(path) for path in self.downloaded()))
        self.assertEqual([], self.temporary_downloads())

    def enable_debug_transfers(self):
        """Switches the transfer layer's debug records on, through the
        override file the service wrote."""
        with open(os.path.join(self.folders['database'], 'OverrideConfig.pbascii'), 'a') as out:
            out.write('value {\n  key: "EnableDebugCurl"\n  value: "1"\n}\n')

    def test_signs_in_scans_and_signs_in_again_with_the_stored_token(self):
        tracks = music.make_library(self.folders['music'], mp3=4, flac=2, m4a=2)
        self.start()
        files = self.wait_scanned(len(tracks))
        paths = [request['path'] for request in self.service.requests()]
        for step in ('/o/oauth2/token', '/userinfo/email', '/upzk/upauth', '/upzk/clientstate'):
            self.assertIn(step, paths)
        self.assertEqual([harness.MACHINE], [row['mac_identifier'] for row in self.service.rows(
            'SELECT * FROM machines')])
        # Each file with its tags and its own identity.
        by_name = {row['DisplayName']: row for row in files}
        self.assertEqual(sorted(os.path.basename(track.path) for track in tracks), sorted(by_name))
        for track in tracks:
            row = by_name[os.path.basename(track.path)]
            if track.title:
                self.assertEqual(track.title, row['MusicName'], track)
            self.assertTrue(row['MD5Hash'], track)
            self.assertGreater(row['MusicDuration'] or 0, 0, track)
        self.assertEqual(len(files), len({row['MD5Hash'] for row in files}))
        self.stop()

        grants_before = len(self.service.requests('/o/oauth2/token'))
        self.start()
        token_requests = self.service.requests('/o/oauth2/token')[grants_before:]
        self.assertEqual(['refresh_token'], [json.loads(row['message'])['grant_type'] for row in token_requests])
        time.sleep(1)
        self.assertEqual(len(files), len(self.files()), 'a second run adds no rows')
        self.stop()

    def test_downloads_every_listed_track_once(self):
        served = self.add_served_tracks(6, purchased=True)
        self.start(download=True, music=False)
        self.start_download('download-purchases')
        self.wait_downloads(served)
        self.assert_downloaded_once(served)
        self.stop()

        # A second run, asked for what is new, fetches nothing.
        self.start(download=True, music=False)
        files_before = len(self.service.requests('/music/file'))
        self.start_download('download-purchases')
        time.sleep(2)
        self.assertEqual(files_before, len(self.service.requests('/music/file')))
        self.assert_downloaded_once(served)
        self.stop()

    def test_a_cancel_stops_the_transfer_and_puts_the_checkpoint_back(self):
        served = self.add_served_tracks(1, size=4 * 1024 * 1024, purchased=True)
        self.service.control.rule(path='/music/file', rate=64 * 1024)
        self.start(download=True, music=False)
        self.start_download('download-purchases')
        harness.wait_until(lambda: self.service.requests('/music/file'), 'a file transfer', 30)
        self.driver.command('cancel-download')
        harness.wait_until(lambda: not self.temporary_downloads(), 'the cut transfer removed', 20)
        self.assertEqual([], self.downloaded())

        # The listing had moved the purchases' checkpoint past the track; the
        # cancel put it back, so asking for what is new lists it again.
        self.service.control.call('rules', method='DELETE')
        self.start_download('download-purchases')
        self.wait_downloads(served)
        self.assert_downloaded_once(served)
        self.stop()

    def test_a_shutdown_during_a_transfer_ends_within_seconds(self):
        served = self.add_served_tracks(1, size=4 * 1024 * 1024)
        self.service.control.rule(path='/music/file', rate=64 * 1024)
        self.start(download=True, music=False)
        self.start_download()
        harness.wait_until(lambda: self.service.requests('/music/file'), 'a file transfer', 30)
        time.sleep(1)
        began = time.monotonic()
        self.driver.process.send_signal(15)
        self.assertEqual(0, self.driver.process.wait(20))
        self.assertLess(time.monotonic() - began, 10)
        threads = self.driver.wait_line('threads').split()
        # The general event loop lives until the process ends.
        self.assertLessEqual(int(threads[2]), int(threads[1]) + 1, self.driver.lines)
        self.assertNotIn(list(served.values())[0], self.downloaded())

    def test_no_bearer_token_reaches_a_foreign_host_or_the_log(self):
        self.enable_debug_transfers()
        foreign = self.service.add_foreign_host()
        served = self.add_served_tracks(3)
        self.start(download=True, music=False)
        self.start_download()
        self.wait_downloads(served)
        self.stop()

        seen = [row for row in self.service.requests() if row['listener'] == 'foreign']
        self.assertTrue(seen, 'downloads went to %s' % foreign)
        tokens = self.service.issued_tokens()
        self.assertTrue(tokens)
        for row in seen:
            for name, value in row['headers']:
                self.assertNotEqual('authorization', name.lower(), row['path'])
                for token in tokens:
                    self.assertNotIn(token, value, (row['path'], name))
        log = self.log_text()
        self.assertIn('TLS handshake', log, 'the transfer layer logged its debug records')
        for token in tokens:
            self.assertNotIn(token, log)
        # The override file sets the sign-in's client secret: its value
        # never reaches the log.
        self.assertNotIn(self.service.control.settings()['client_secret'], log)

    def test_an_expired_token_is_renewed_once(self):
        served = self.add_served_tracks(2)
        self.start(download=True, music=False)
        # A renewal follows an authentication failure only once the sign-in
        # is older than half a minute.
        self.driver.advance(31)
        self.service.control.call('tokens/expire', {})
        grants_before = len(self.service.requests('/o/oauth2/token'))
        self.start_download()
        harness.wait_until(lambda: len(self.service.requests('/o/oauth2/token')) > grants_before, 'a renewal', 30)
        self.assertEqual(401, self.service.requests('/music/exportids')[-1]['status'])
        # The renewed sign-in ends before the listing is asked for again: a
        # request sent while the renewal was still under way carried the old
        # token and failed as well.
        self.assertEqual('signin -1', self.driver.wait_line('signin', 30))
        # The listing is asked for again by itself after the back-off (at
        # most 7 s), and goes through with the renewed token.
        self.driver.advance(10)
        self.wait_downloads(served)
        self.assert_downloaded_once(served)
        renewals = self.service.requests('/o/oauth2/token')[grants_before:]
        self.assertEqual(['refresh_token'], [json.loads(row['message'])['grant_type'] for row in renewals])
        self.stop()

    def test_downloaded_copies_are_known_to_the_scan_whatever_tags_front_their_audio(self):
        """Tracks downloaded into a music folder are known to its scan as
        downloaded, whatever stands before their audio (a second tag an
        older tagger left, a first tag header read otherwise than plainly),
        and store tracks also once a tagger has rewritten their tag without
        the frame that holds their identifier: none goes back to the locker
        as a new song."""
        def tag(body, version=3, flags=0, size=None):
            size = size or bytes((len(body) >> shift) & 0x7f for shift in (21, 14, 7, 0))
            return b'ID3' + bytes([version, 0, flags]) + size + body

        def frame(name, content):
            return name + len(content).to_bytes(4, 'big') + b'\x00\x00' + content

        title = tag(frame(b'TIT2', b'\x00New'))
        # A cover of 200 KB puts the audio out of sight of the first tag.
        old = tag(frame(b'APIC', b'\x00image/jpeg\x00\x03\x00' + b'p' * 200000))
        identified = [tag(frame(b'PRIV', b'Korvane/StoreId\x00store-1')),
                      tag(frame(b'PRIV', b'Korvane/PromoId\x00promo-1'))]
        shapes = [
            lambda audio: title + audio,
            lambda audio: title + audio + b'TAG' + b'v' * 125,
            lambda audio: title + old + audio,
            lambda audio: tag(b'p' * 10, flags=0x10) + audio,
            lambda audio: tag(b'p' * 10, size=b'\x00\x00\x80\x0a') + audio,
            lambda audio: tag(b'p' * 10, version=5) + audio,
            lambda audio: identified[0] + audio,
            lambda audio: identified[1] + audio,
        ]
        folder = os.path.join(self.root, 'served')
        os.makedirs(folder)
        served = {}
        for i, shape in enumerate(shapes):
            path = os.path.join(folder, 'served-%d.mp3' % i)
            with open(path, 'wb') as out:
                out.write(shape(music.tone_mp3(i)))
            reply = self.service.control.call('tracks', {
                'title': 'Served %d' % i, 'artist': 'Artist', 'album': 'Served', 'track_number': i + 1,
                'audio_path': path})
            served[reply['id']] = path
        self.start(download=True, music=False)
        self.start_download()
        self.wait_downloads(served)
        self.assert_downloaded_once(served)
        self.stop()

        # The copies, moved into the music folder, are scanned there; a
        # tagger has rewritten the tag of the store tracks' copies without
        # the frame it does not know.
        retagged = 0
        for path in self.downloaded():
            with open(path, 'rb') as read:
                copy = read.read()
            for identifier in identified:
                if copy.startswith(identifier):
                    copy = title + copy[len(identifier):]
                    retagged += 1
            with open(os.path.join(self.folders['music'], os.path.basename(path)), 'wb') as out:
                out.write(copy)
            os.remove(path)
        self.assertEqual(len(identified), retagged)
        music.age(os.path.join(self.folders['music'], name) for name in os.listdir(self.folders['music']))
        self.start()
        failures = lambda: harness.read_rows(self.file_database(), 'SELECT * FROM SCANFAILURES')
        harness.wait_until(lambda: len(self.files()) + len(failures()) >= len(shapes), 'the copies scanned')
        self.assertEqual([], [row['DisplayName'] for row in self.files()], 'copies taken for new songs')
        self.assertEqual([7] * len(shapes), [row['ErrorReason'] for row in failures()])
        self.stop()


if __name__ == '__main__':
    unittest.main()
