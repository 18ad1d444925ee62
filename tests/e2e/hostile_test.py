"""The engine against a broken or hostile service: replies nested past the
parser's limit, floods of reply bytes, tokens of megabytes, downloads that
stall, never end or are not the track; and against a hostile disk: a huge
file that is not what its name says, a track turned into a FIFO. None of
them may crash the program, hold it, fill its disk or memory, or leave a
wrong file as a track."""

import os
import sqlite3
import time
import unittest

import harness
import music

MEGABYTE = 1024 * 1024


class HostileTest(harness.EngineTest):

    def add_override(self, key, value):
        with open(os.path.join(self.folders['database'], 'OverrideConfig.pbascii'), 'a') as out:
            out.write('value {\n  key: "%s"\n  value: "%s"\n}\n' % (key, value))


class HostileServiceTest(HostileTest):

    def add_served_track(self, size=40000):
        """A track in the user's locker: its service id and its audio."""
        path = os.path.join(self.root, 'served.mp3')
        with open(path, 'wb') as out:
            out.write(b'ID3\x04\x00\x00\x00\x00\x00\x05tagtg')
            out.write(bytes((j * 31) & 0xff for j in range(size)))
        reply = self.service.control.call('tracks', {'title': 'Served', 'artist': 'Artist', 'album': 'Served',
                                                      'track_number': 1, 'audio_path': path})
        return reply['id'], path

    def downloaded(self):
        return [os.path.join(folder, name) for folder, _, names in os.walk(self.folders['downloads'])
                for name in names]

    def temporary_bytes(self):
        folder = os.path.join(self.folders['database'], 'DownloadTemp')
        total = 0
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            try:
                total += os.path.getsize(os.path.join(folder, name))
            except OSError:
                pass
        return total

    def download_status(self, song_id):
        try:
            rows = harness.read_rows(self.file_database(), 'SELECT Status FROM FILESTODOWNLOAD WHERE songId = ?',
                                     (song_id,))
        except sqlite3.OperationalError:
            return None
        return rows[0]['Status'] if rows else None

    def download(self):
        before = len(self.service.requests('/music/exportids'))
        self.driver.command('download')
        harness.wait_until(lambda: [row for row in self.service.requests('/music/exportids')[before:]
                                    if row['status'] is not None], 'track listing', timeout=30)

    def test_replies_nested_past_the_parsers_limit_are_refused(self):
        self.start(music=False)
        self.stop()
        # Every start renews the token: a reply of 300 nested arrays used to
        # end the program there.
        self.service.control.rule(path='/o/oauth2/token', status=200, body='[' * 300 + ']' * 300)
        grants_before = len(self.service.requests('/o/oauth2/token'))
        self.start(music=False, wait_started=False)
        harness.wait_until(lambda: [row for row in self.service.requests('/o/oauth2/token')[grants_before:]
                                    if row['status'] is not None], 'a token request', 30)
        self.driver.wait_line('signin')
        time.sleep(1)
        self.assertIsNone(self.driver.process.poll(), self.driver.lines)
        self.assertIn('JSON parse failed', self.log_text())
        self.stop()

    def test_tokens_past_the_length_limit_are_refused(self):
        self.service.control.rule(path='/o/oauth2/token', status=200, json={
            'access_token': 'ya29.' + 'a' * MEGABYTE, 'refresh_token': '1/' + 'r' * MEGABYTE,
            'expires_in': 3600, 'token_type': 'Bearer'})
        self.start(music=False, wait_started=False)
        self.driver.wait_line('signin')
        self.assertNotIn('started', self.driver.lines)
        self.driver.stop()
        for path in harness.program_databases(self.folders):
            self.assertLess(os.path.getsize(path), MEGABYTE, path)
        self.assertIn('JSON response has no token info', self.log_text())

    def test_a_reply_flood_is_refused_within_bounded_memory(self):
        self.start(download=True, music=False)
        pid = self.driver.process.pid
        before = harness.peak_resident_kb(pid)
        # 400 MB of listing, where a page of it is a few kilobytes.
        self.service.control.rule(path='/music/exportids', status=200, body='x' * 1024, repeat=400 * 1024)
        self.download()
        harness.wait_until(lambda: 'Refused a reply of more than' in self.log_text(), 'the refusal', 60)
        grown = harness.peak_resident_kb(pid) - before
        self.assertLess(grown, 128 * 1024, 'peak resident size grew by %d KiB' % grown)
        self.assertEqual(1, len(self.service.requests('/music/exportids')), 'a flood is not fetched again')
        self.stop_within(10)

    def test_downloads_that_never_end_or_are_not_the_track_are_not_stored(self):
        song_id, audio = self.add_served_track()
        self.add_override('TransferStallSeconds', '3')
        self.service.control.rule(path='/music/file', times=1, endless=True)
        self.service.control.rule(path='/music/file', times=1, status=200, body='<html>Try later</html>',
                                  headers={'Content-Type': 'text/html'})
        self.service.control.rule(path='/music/file', times=1, stall_reply_after=1000)
        self.start(download=True, music=False)
        self.download()
        peak = 0
        attempts = 0
        deadline = time.monotonic() + 120 * harness.PATIENCE
        while not self.downloaded() and time.monotonic() < deadline:
            peak = max(peak, self.temporary_bytes())
            done = len([row for row in self.service.requests('/music/file') if row['status'] is not None])
            if done > attempts:
                attempts = done
                # The good attempt may end between the two looks: what is
                # stored by then must be the track itself.
                for path in self.downloaded():
                    with open(path, 'rb') as got, open(audio, 'rb') as wanted:
                        self.assertEqual(wanted.read(), got.read(), 'a wrong body was stored')
            # Past the back-off between attempts.
            self.driver.advance(3600)
            time.sleep(0.2)
        self.assertLessEqual(peak, 40000 + 64 + MEGABYTE, 'DownloadTemp held %d bytes' % peak)
        files = self.downloaded()
        self.assertEqual(1, len(files), self.driver.lines)
        with open(files[0], 'rb') as got, open(audio, 'rb') as wanted:
            self.assertEqual(wanted.read(), got.read())
        self.assertEqual(4, len(self.service.requests('/music/file')))
        self.assertIn('.mp3 ran past', self.log_text())
        self.assertIn('.mp3 is of type text/html', self.log_text())
        # Stored, or already cleared with the rest of a finished download:
        # the test's clock jumps make the queue's next look come at once.
        harness.wait_until(lambda: self.download_status(song_id) == 3 or (
            self.download_status(song_id) is None and 'Finished with the download' in self.log_text()),
            'the track stored', 30)
        self.stop_within(10)


class HostileDiskTest(HostileTest):

    HUGE = 5 * 1000 ** 3

    def make_huge(self, name, head=b''):
        """A file of 5 GB in the music folder: `head`, then a hole, which
        takes no disk; dated an hour back."""
        path = os.path.join(self.folders['music'], name)
        with open(path, 'ab') as out:
            out.write(head)
            out.truncate(self.HUGE)
        music.age([path])
        return path

    def refusals(self):
        try:
            return [(row['FilePath'], row['ErrorReason']) for row in
                    harness.read_rows(self.file_database(), 'SELECT FilePath, ErrorReason FROM SCANFAILURES')]
        except sqlite3.OperationalError:
            return []

    def passes(self):
        return self.log_text().count('Local file scan successful')

    def test_a_huge_file_that_is_not_what_its_name_says_is_refused_once(self):
        tracks = music.make_library(self.folders['music'], mp3=2, flac=1, m4a=0, sub_folders=False)
        huge = self.make_huge('huge.flac')
        began = time.monotonic()
        self.start()
        self.wait_scanned(len(tracks), timeout=30)
        harness.wait_until(lambda: self.passes() == 1, 'the first pass', 30)
        # Reading 5 GB to refuse it took about a minute.
        self.assertLess(time.monotonic() - began, 30 * harness.PATIENCE)
        self.assertEqual([(huge, 1)], self.refusals())

        # A later pass, for a file moved in beside it, and the pass of the
        # next start leave the unchanged file unread.
        later = os.path.join(self.root, 'later.mp3')
        music.make_large(later, 1)
        music.age([later])
        os.rename(later, os.path.join(self.folders['music'], 'later.mp3'))
        self.wait_scanned(len(tracks) + 1, timeout=60)
        harness.wait_until(lambda: self.passes() >= 2, 'the second pass', 30)
        self.stop_within(10)
        passes = self.passes()
        self.start()
        harness.wait_until(lambda: self.passes() > passes, 'the pass of the next start', 60)
        self.assertEqual(1, self.log_text().count('Calling ParseFLAC <%s>' % huge))
        self.assertEqual([(huge, 1)], self.refusals())
        self.stop_within(10)

    def test_a_track_turned_into_a_fifo_before_its_upload_holds_no_thread(self):
        tracks = music.make_library(self.folders['music'], mp3=2, flac=0, m4a=0, sub_folders=False)
        # The metadata reply waits, so that a scanned track turns into a FIFO
        # before its upload opens it; the upload thread used to wait in
        # open() for a writer for good, and so did a shutdown. No second
        # scan pass comes in between to take the track away first.
        self.add_override('RescanIntervalRootsSeconds', '3600')
        self.service.control.rule(path='/upzk/metadata', delay=3, times=1)
        self.start()
        self.skip_unless_posting()
        fifo = tracks[0].path
        os.unlink(fifo)
        os.mkfifo(fifo)
        harness.wait_until(lambda: 'Refused to read %s: not a regular file' % fifo in self.log_text(),
                           'the refusal', 60)
        # Nor is the other track's upload held up.
        harness.wait_until(lambda: self.service.rows("SELECT * FROM tracks WHERE status = 'uploaded'"),
                           'an upload', 60)
        self.stop_within(10)

    def test_a_shutdown_ends_the_read_of_a_huge_file(self):
        # Real MP3 frames, then 5 GB of hole: the parse hashes every byte.
        track = os.path.join(self.root, 'track.mp3')
        music.make_large(track, 1)
        with open(track, 'rb') as read:
            huge = self.make_huge('huge.mp3', read.read())
        self.start()
        harness.wait_until(lambda: 'Calling ParseMp3 <%s>' % huge in self.log_text(), 'the parse', 30)
        time.sleep(1)
        self.stop_within(10)
        log = self.log_text()
        self.assertIn('Content hash of %s stopped' % huge, log)
        # A parse cut short says nothing about the file: no refusal is kept.
        self.assertEqual([], self.refusals())


if __name__ == '__main__':
    unittest.main()
