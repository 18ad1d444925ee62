"""The upload road, whole: a music tree scanned, its metadata posted, the
service's challenges answered, the audio uploaded through the resumable
protocol; and the same road through the service's faults, each in a run of
its own, ending where a clean run ends."""

import hashlib
import os
import random
import struct
import subprocess
import time
import unittest

import harness
import music


def file_sha256(path, start=0, length=None):
    with open(path, 'rb') as data:
        data.seek(start)
        return hashlib.sha256(data.read() if length is None else data.read(length)).hexdigest()


class UploadRun(harness.EngineTest):
    """Helpers of a run that uploads the music tree."""

    def tracks(self):
        return self.service.rows("SELECT * FROM tracks WHERE uploader_id = ? AND deleted = 0", (harness.MACHINE,))

    def finalised_sessions(self):
        return self.service.rows("SELECT * FROM sessions WHERE state = 'FINALIZED'")

    def uploaded(self):
        return [row for row in self.tracks() if row['status'] == 'uploaded']

    def wait_uploaded(self, count, timeout=90, warp=0):
        """Waits for `count` tracks with their audio; with `warp`, the engine's
        clock moves on by that many seconds every half second, so back-offs
        and pauses pass quickly."""
        deadline = time.monotonic() + timeout
        while len(self.uploaded()) < count:
            if time.monotonic() > deadline:
                self.fail('%d of %d tracks uploaded after %d s; tracks: %s' % (
                    len(self.uploaded()), count, timeout,
                    sorted((row['title'], row['status']) for row in self.tracks())))
            if warp:
                self.driver.advance(warp)
            time.sleep(0.5)

    def final_state(self):
        """What the service holds per track: its audio's digest and how many
        sessions delivered it."""
        sessions = {}
        for row in self.finalised_sessions():
            sessions[row['client_id']] = sessions.get(row['client_id'], 0) + 1
        return {row['client_id']: (row['status'], row['audio_sha256'], sessions.get(row['client_id'], 0))
                for row in self.tracks()}

    def assert_held_once(self, count):
        state = self.final_state()
        self.assertEqual(count, len(state))
        for client_id, (status, digest, sessions) in state.items():
            self.assertEqual(('uploaded', 1), (status, sessions), client_id)
            self.assertTrue(digest, client_id)
        # The program's own record agrees: every file has its server id.
        files = self.files()
        self.assertEqual(count, len(files))
        self.assertEqual(set(state), {row['MD5Hash'] for row in files})
        self.assertTrue(all(row['ServerId'] for row in files), [row['DisplayName'] for row in files
                                                                if not row['ServerId']])


def jpeg_size(data):
    """(width, height) of a JPEG's frame header, or None."""
    at = 2
    while at + 9 < len(data) and data[at] == 0xff:
        marker, length = data[at + 1], struct.unpack('>H', data[at + 2:at + 4])[0]
        if marker in (0xc0, 0xc1, 0xc2):
            height, width = struct.unpack('>HH', data[at + 5:at + 9])
            return width, height
        at += 2 + length
    return None


class AlbumArtTest(UploadRun):

    # The largest cover each container takes: a FLAC picture block's 16 MiB
    # less its fixed fields and MIME type; 120 MiB in an M4A's item or an
    # MP3's tag; in an Ogg Vorbis comment, about the most whose Base64 (72
    # MiB) a stream's open reads, 64 MiB and an eighth of the file.
    LARGEST_COVER = {'flac': (1 << 24) - 1 - 32 - len('image/jpeg'), 'm4a': 120 << 20, 'mp3': 120 << 20,
                     'ogg': 54 << 20}
    # An MP3 goes up as it is, its art by its place in the file: the art is
    # read for the sample the service challenges it for, and the track is
    # matched then rather than sent whole.
    SAMPLE_THEN_MATCH = {'challenge': 'sample', 'start_millis': 0, 'duration_millis': 1000, 'then': 'match',
                         'otherwise': 'match'}

    def made_picture(self, *options):
        """The bytes of a JPEG that ImageMagick makes of a plasma with
        `options`."""
        path = os.path.join(self.root, 'picture.jpg')
        subprocess.run(['convert', '-seed', '7'] + list(options) + [path], check=True)
        with open(path, 'rb') as read:
            return read.read()

    def in_locker(self, count):
        """Whether `count` tracks are in the locker, uploaded or matched, and
        the engine has recorded each so (MusicUploadStatus 2 or 1): a run
        stopped before its record would post the track again at the next."""
        return (len([row for row in self.tracks() if row['status'] in ('uploaded', 'matched')]) >= count and
                len([row for row in self.files() if row['MusicUploadStatus'] in (1, 2)]) >= count)

    def peaks_with_covers(self, cases):
        """Runs the engine over one more track at a time, each (container,
        picture) of `cases` with its picture padded with zero bytes to the
        largest cover the container takes, until the track is in the locker;
        the engine's peak in MiB of each run, by case."""
        peaks = {}
        for number, (kind, picture) in enumerate(cases):
            music.make_covered(self.folders['music'], kind, number, picture, self.LARGEST_COVER[kind])
            self.service.control.settings(default_verdict=self.SAMPLE_THEN_MATCH if kind == 'mp3' else 'upload')
            self.start()
            harness.wait_until(lambda: self.in_locker(number + 1), 'track %d in the locker' % number, 120)
            peaks['%d %s' % (number, kind)] = harness.peak_resident_kb(self.driver.process.pid) // 1024
            self.stop()
        return peaks

    def assert_covers_shrunk_to(self, size):
        """Every track's cover is in the locker, shrunk to `size`."""
        for row in self.tracks():
            self.assertTrue(row['album_art_url'], row['title'])
            art_id = row['album_art_url'].rsplit('/', 1)[-1]
            with open(self.service.rows('SELECT path FROM album_art WHERE id = ?', (art_id,))[0]['path'], 'rb') as read:
                self.assertEqual(size, jpeg_size(read.read()), row['title'])

    def test_a_photo_padded_to_the_largest_cover_of_each_container_keeps_the_engine_under_512_mb(self):
        """A real cover padded to the most its container takes, which the
        engine held up to five times over while it read and shrank it (510
        MiB for an M4A, 600 MiB for an Ogg Vorbis file). Every track reaches
        the locker with its cover shrunk."""
        photo = self.made_picture('-size', '1600x1200', 'plasma:', '-quality', '85')
        self.assertGreater(len(photo), 256 * 1024)
        peaks = self.peaks_with_covers([(kind, photo) for kind in ('flac', 'm4a', 'mp3', 'ogg')])
        self.assert_covers_shrunk_to((1024, 768))
        self.assertEqual({}, {case: peak for case, peak in peaks.items() if peak >= 512}, peaks)

    def test_a_picture_claiming_382_mib_of_coefficients_as_the_largest_cover_keeps_the_engine_under_512_mb(self):
        """A progressive CMYK JPEG whose header claims 7080 x 7080 pixels,
        382 MiB of coefficients, padded to the most its container takes:
        the decoder's memory and the picture's bytes passed 512 MiB together
        (534 MiB for an M4A) until its bound counted both. Every track
        reaches the locker, with its cover or without it as the shrinking
        decides."""
        claiming = music.claiming_size(self.made_picture('-size', '256x256', 'plasma:', '-colorspace', 'CMYK',
                                                         '-interlace', 'JPEG'), 7080, 7080)
        peaks = self.peaks_with_covers([(kind, claiming) for kind in ('flac', 'm4a', 'mp3', 'ogg')])
        self.assertEqual({}, {case: peak for case, peak in peaks.items() if peak >= 512}, peaks)

    def test_exif_blocks_between_the_scans_of_the_largest_cover_keep_the_engine_under_512_mb(self):
        """A progressive CMYK JPEG of 5880 x 5880 pixels, whose 264 MiB of
        coefficients are about the most the decoder's bound lets beside a
        cover of 120 MiB, its first scan writing every block, then APP1
        segments up to the most its container takes: the decoder kept those
        it met between scans beside the coefficients its bound had counted,
        which took the engine to 536 MiB for an M4A and 537 MiB for an MP3
        (417 MiB each once they were passed over). Every track reaches the
        locker with its cover shrunk."""
        flat = self.made_picture('-size', '5880x5880', 'xc:gray', '-colorspace', 'CMYK', '-interlace', 'JPEG')
        peaks = self.peaks_with_covers([(kind, music.with_segments_after_first_scan(flat, self.LARGEST_COVER[kind]))
                                        for kind in ('flac', 'm4a', 'mp3', 'ogg')])
        self.assert_covers_shrunk_to((1024, 1024))
        self.assertEqual({}, {case: peak for case, peak in peaks.items() if peak >= 512}, peaks)

    def test_hostile_pictures_go_up_without_art_and_stop_nothing(self):
        """FLAC tracks whose covers, labelled JPEG, are pictures the image
        library's readers overflowed on, hung on or took 23 GB for: an
        engine that decoded them aborted at every start, held a track's
        upload past ten minutes or was killed for its memory."""
        pictures = {}
        for name in ('ico-heap-overflow.ico', 'cover.pict', 'cover.dds', 'cover.tga'):
            with open(os.path.join(music.FIXTURES, 'pictures', name), 'rb') as read:
                # Over 256 KiB, so that the upload shrinks them first.
                pictures[name] = read.read().ljust(300 * 1024, b'\0')
        cover = os.path.join(self.root, 'cover.jpg')
        subprocess.run(['convert', '-seed', '7', '-size', '1600x1200', 'plasma:', '-quality', '95', cover],
                       check=True)
        with open(cover, 'rb') as read:
            pictures['cover.jpg'] = read.read()
        self.assertGreater(len(pictures['cover.jpg']), 256 * 1024)
        tracks = music.make_library(self.folders['music'], mp3=0, flac=len(pictures), m4a=0, sub_folders=False)
        covers = {}
        for track, (name, picture) in zip(tracks, sorted(pictures.items())):
            music.add_picture(track.path, picture)
            covers[track.title] = name

        self.start()
        self.wait_uploaded(len(tracks), timeout=120)
        peak_mb = harness.peak_resident_kb(self.driver.process.pid) / 1024
        self.stop()
        self.assert_held_once(len(tracks))
        for row in self.tracks():
            name = covers[row['title']]
            if name != 'cover.jpg':
                self.assertFalse(row['album_art_url'], name)
                continue
            art_id = row['album_art_url'].rsplit('/', 1)[-1]
            with open(self.service.rows('SELECT path FROM album_art WHERE id = ?', (art_id,))[0]['path'], 'rb') as read:
                art = read.read()
            self.assertLess(len(art), len(pictures[name]))
            self.assertEqual((1024, 768), jpeg_size(art))
        self.assertEqual(4, self.log_text().count('CreateThumbnail failed -- no album art will be used.'))
        self.assertLess(peak_mb, 512)


class LibraryTest(UploadRun):

    def test_a_library_reaches_the_service_once_after_challenges_of_every_kind(self):
        tracks = music.make_library(self.folders['music'], mp3=35, flac=8, m4a=7)
        # A first run scans while the service turns the metadata away, so
        # that the challenges can be set per file before they are sent.
        self.service.control.rule(path='/upzk/metadata', status=503)
        self.start()
        self.skip_unless_posting()
        files = {row['FileHandle']: row for row in self.wait_scanned(len(tracks))}
        self.stop()
        self.service.control.call('rules', method='DELETE')

        kinds = {}
        verdicts = {}
        for track in tracks:
            row = files[os.path.relpath(track.path, self.folders['music'])]
            kind = {'mp3': ['hash', 'fingerprint', 'sample', 'md5', None],
                    'flac': ['hash', 'sample', None], 'm4a': ['hash', None]}[track.kind]
            kind = kind[len([k for k in kinds.values() if k[0] == track.kind]) % len(kind)]
            kinds[row['MD5Hash']] = (track.kind, kind)
            if kind is None:
                continue
            verdicts[row['MD5Hash']] = {'challenge': kind, 'start_millis': 0, 'duration_millis': 1000,
                                        'then': 'upload', 'otherwise': 'upload'}
            if kind == 'hash':
                self.service.control.call('files', {'client_id': row['MD5Hash'], 'path': track.path,
                                                    'offset': row['MusicStart'], 'length': row['MusicLength']})
        self.service.control.call('verdicts', verdicts)

        self.start()
        self.wait_uploaded(len(tracks))
        self.stop()
        self.assert_held_once(len(tracks))

        results = {}
        for row in self.service.rows('SELECT * FROM challenges'):
            results.setdefault(row['kind'], set()).add(row['result'])
        self.assertEqual({'hash': {'correct'}, 'fingerprint': {'received'}, 'sample': {'received'}},
                         {kind: result for kind, result in results.items() if kind != 'md5'})
        self.assertIn('md5', results)
        # An MP3 goes up as it is: the service holds the file's own bytes.
        for track in tracks:
            if track.kind == 'mp3':
                row = files[os.path.relpath(track.path, self.folders['music'])]
                self.assertEqual(file_sha256(track.path), self.final_state()[row['MD5Hash']][1], track)


class FaultTest(UploadRun):
    """Each fault in its own run over the same small tree; every run ends
    where the clean run ended."""

    clean = None

    def make_tree(self):
        return music.make_library(self.folders['music'], mp3=4, flac=2, m4a=2)

    def clean_state(self):
        if FaultTest.clean is None:
            FaultTest.clean = self.run_with([])
        return FaultTest.clean

    def run_with(self, rules, during=None, warp=0):
        """A run of its own with these service rules; `during(test)` acts
        while it runs. Its final state."""
        self.tearDown()
        self.setUp()
        tracks = self.make_tree()
        if rules:
            self.service.control.call('rules', rules)
        self.start()
        self.skip_unless_posting()
        if during:
            during(self)
        # A busy machine (the whole suite beside this run) slows the retries
        # down; only a run that stalls takes this long.
        self.wait_uploaded(len(tracks), timeout=240, warp=warp)
        # Late retries or a second session would show within a moment.
        time.sleep(1)
        self.stop()
        self.assert_held_once(len(tracks))
        return {client_id: values[1] for client_id, values in self.final_state().items()}

    def test_each_fault_reaches_the_clean_state(self):
        clean = self.clean_state()
        rng = random.Random(os.environ.get('E2E_SEED'))
        cuts = [{'path': '/uploadzk/hollinagent/put/*', 'cut_request_after': rng.randrange(100, 12000), 'times': 1}
                for _ in range(3)]

        def expire_token(test):
            test.driver.advance(31)
            test.service.control.call('tokens/expire', {})

        def restart_after_the_broken_metadata_reply(test):
            # A metadata reply that does not parse leaves its revision
            # pending, not retried: the next start sends it again.
            harness.wait_until(lambda: test.service.requests('/upzk/metadata'), 'a metadata post', 30)
            test.stop()
            test.start()

        cases = [
            ('503 with Retry-After', [{'path': '/upzk/metadata', 'status': 503, 'times': 2,
                                       'headers': {'Retry-After': '2'}},
                                      {'path': '/uploadzk/hollinagent', 'status': 503, 'times': 1,
                                       'headers': {'Retry-After': '1'}}], None, 5),
            ('503 without Retry-After', [{'path': '/upzk/metadata', 'status': 503, 'times': 2},
                                         {'path': '/uploadzk/hollinagent/put/*', 'status': 503, 'times': 2}],
             None, 10),
            ('transfers cut at random byte counts', cuts, None, 10),
            ('401 after the token expired', [], expire_token, 10),
            ('one-minute upload pause', [{'path': '/upzk/metadata', 'times': 1,
                                          'policy': {'pause_uploads': True, 'retry_in_minutes': 1}}], None, 20),
            ('abort', [{'path': '/upzk/metadata', 'times': 1, 'policy': {'abort': True}}], None, 20),
            ('malformed replies', [{'path': '/upzk/metadata', 'times': 1, 'status': 200,
                                    'headers': {'Content-Type': 'application/x-korvane-wyreform'},
                                    'body_hex': '0aff'},
                                   {'path': '/uploadzk/hollinagent', 'times': 1, 'status': 200,
                                    'headers': {'Content-Type': 'application/json'}, 'body': '{"sessionStatus": '},
                                   {'path': '/upzk/uploadstate', 'times': 1, 'truncate_reply': 2}],
             restart_after_the_broken_metadata_reply, 10),
        ]
        for name, rules, during, warp in cases:
            with self.subTest(name):
                self.assertEqual(clean, self.run_with(rules, during, warp))
                if during is expire_token:
                    self.assertTrue([row for row in self.service.requests() if row['status'] == 401])
                    renewals = [row for row in self.service.requests('/o/oauth2/token')
                                if 'refresh_token' in (row['message'] or '')]
                    self.assertEqual(1, len(renewals))
                if name == 'one-minute upload pause':
                    self.assertIn('Server Policy set to pause uploads for 60 seconds', self.log_text())
                if name.startswith('transfers cut'):
                    self.assertTrue(self.service.rows("SELECT * FROM requests WHERE error LIKE '%cut%'"))

if __name__ == '__main__':
    unittest.main()
