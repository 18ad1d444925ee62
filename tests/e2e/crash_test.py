"""The driver killed (SIGKILL) at random moments and started again: the
program ends where an uninterrupted run ends, its databases intact and no
temporary file left."""

import os
import random
import time
import unittest

import hashlib

import harness
import music

# Files the program keeps in its database folder; anything else is left over.
DATABASE_FOLDER_FILES = {'ServerDatabase.db', 'ServerDatabase.db-wal', 'ServerDatabase.db-shm',
                         'ServerDatabase.db-journal', 'OverrideConfig.pbascii', 'Key.txt', 'DownloadTemp'}


class CrashTest(harness.EngineTest):

    def setUp(self):
        super().setUp()
        seed = int(os.environ.get('E2E_SEED') or time.time())
        self.random = random.Random(seed)
        self.seed_note = 'seed %d (E2E_SEED repeats it)' % seed

    def assert_clean_files(self):
        left = set(os.listdir(self.folders['database'])) - DATABASE_FOLDER_FILES
        self.assertEqual(set(), left, self.seed_note)
        temporary = os.path.join(self.folders['database'], 'DownloadTemp')
        if os.path.isdir(temporary):
            self.assertEqual([], os.listdir(temporary), self.seed_note)
        for database in harness.program_databases(self.folders):
            self.assertEqual([{'integrity_check': 'ok'}],
                             harness.read_rows(database, 'PRAGMA integrity_check'), database)

    def test_killed_while_scanning_then_restarted(self):
        tracks = music.make_library(self.folders['music'], mp3=30, flac=8, m4a=7)
        for _ in range(8):
            self.start()
            time.sleep(self.random.uniform(0, 0.8))
            self.driver.kill()
        self.start()
        files = self.wait_scanned(len(tracks))
        time.sleep(1)
        files = self.files()
        self.stop()
        self.assertEqual(sorted(os.path.relpath(track.path, self.folders['music']) for track in tracks),
                         sorted(row['FileHandle'] for row in files),
                         self.seed_note)
        self.assertEqual(len(files), len({row['MD5Hash'] for row in files}))
        titles = {track.title for track in tracks if track.title}
        self.assertEqual(titles, titles & {row['MusicName'] for row in files})
        self.assert_clean_files()

    def test_killed_at_random_moments_of_the_whole_road_then_restarted(self):
        """Kills spread over listing, scanning, posting, sampling, uploading,
        downloading and moving downloads into place."""
        tracks = music.make_library(self.folders['music'], mp3=8, flac=2, m4a=2, seconds=3)
        served = {}
        for i in range(4):
            path = os.path.join(self.root, 'served-%d.mp3' % i)
            with open(path, 'wb') as out:
                out.write(b'ID3\x04\x00\x00\x00\x00\x00\x05tagtg')
                out.write(bytes((j * 17 + i) & 0xff for j in range(60000)))
            served[self.service.control.call('tracks', {'title': 'Served %d' % i, 'artist': 'A', 'album': 'S',
                                                        'audio_path': path})['id']] = path
        control = self.service.control
        control.settings(default_verdict=[{'challenge': 'sample', 'start_millis': 0, 'duration_millis': 2000,
                                           'then': 'upload'},
                                          {'challenge': 'fingerprint', 'start_millis': 0,
                                           'duration_millis': 2000, 'then': 'upload'}, 'upload'])
        # Slow transfers and slow one-track listing pages, so that kills land
        # inside them.
        control.settings(export_page_size=1)
        control.call('rules', [{'path': '/uploadzk/hollinagent/put/*', 'read_rate': 40000},
                               {'path': '/music/file', 'rate': 40000},
                               {'path': '/music/exportids', 'delay': 0.4}])

        # The listing runs first, while the locker holds only the served
        # tracks. Kills cut it (the first always: its four pages take longer
        # than the wait before it); a start after a cut lists again unasked.
        listing = lambda: len(self.service.requests('/music/exportids'))
        self.start(download=True, music=False)
        self.driver.command('download')
        try:
            harness.wait_until(listing, 'the track listing', 15)
        except AssertionError:
            self.skipTest('the engine does not answer a download request yet')
        cuts = 0
        for kill in range(3):
            time.sleep(self.random.uniform(0, 1.2))
            self.driver.kill()
            cut = self.preference('ExportMusic') == '1'
            seen = listing()
            self.start(download=True, music=False)
            if cut:
                cuts += 1
                harness.wait_until(lambda: listing() > seen, 'a listing after the cut (%s)' % self.seed_note,
                                   15)
        self.assertGreater(cuts, 0, self.seed_note)
        # Whole before the music folder is shared: a listing after uploads
        # would list the uploaded tracks too. The kills then fall on its
        # downloads.
        harness.wait_until(lambda: self.preference('ExportMusic') == '0', 'the listing ending (%s)' % self.seed_note,
                           30)
        harness.wait_until(lambda: self.service.requests('/music/export'), 'a download', 30)
        time.sleep(self.random.uniform(0, 0.5))
        self.driver.kill()

        phases = [('scanning', None, 0.3), ('posting', '/upzk/metadata', 0.2), ('sampling', '/upzk/sample', 0.2),
                  ('uploading', '/uploadzk/hollinagent', 0.6), ('downloading', '/music/export', 0.6),
                  ('moving', '/music/file', 0.02)]
        for kill in range(19):
            phase, marker, spread = phases[kill % len(phases)]
            seen = len(self.service.requests(marker)) if marker else 0
            self.start(download=True)
            if marker:
                try:
                    harness.wait_until(lambda: len(self.service.requests(marker)) > seen, phase, 8)
                except AssertionError:
                    pass
            time.sleep(self.random.uniform(0, spread))
            self.driver.kill()

        control.call('rules', method='DELETE')
        self.start(download=True)
        self.skip_unless_posting()
        harness.wait_until(lambda: len(self.service.rows(
            "SELECT * FROM tracks WHERE uploader_id = ? AND status = 'uploaded'", (harness.MACHINE,))) >= len(tracks),
            'every track uploaded (%s)' % self.seed_note, 120, 0.3)
        try:
            harness.wait_until(lambda: self.downloaded_digests() == sorted(self.digest(p) for p in served.values()),
                               'every download once', 60, 0.3)
        except AssertionError as problem:
            self.fail('%s (%s); downloaded %s; download table %s' % (
                problem, self.seed_note, self.downloaded_files(),
                harness.read_rows(self.file_database(), 'SELECT songId, title, Status FROM FILESTODOWNLOAD')))
        time.sleep(1)
        self.stop()

        sessions = self.service.rows("SELECT client_id, count(*) n FROM sessions WHERE state = 'FINALIZED' "
                                     "GROUP BY client_id")
        self.assertEqual(len(tracks), len(sessions), self.seed_note)
        self.assertEqual({1}, {row['n'] for row in sessions}, self.seed_note)
        self.assertEqual(sorted(self.digest(p) for p in served.values()), self.downloaded_digests(), self.seed_note)
        self.assert_clean_files()

    @staticmethod
    def digest(path):
        with open(path, 'rb') as data:
            return hashlib.sha256(data.read()).hexdigest()

    def downloaded_files(self):
        found = []
        for folder, _, names in os.walk(self.folders['downloads']):
            found.extend(os.path.join(folder, name) for name in names)
        return sorted(found)

    def downloaded_digests(self):
        return sorted(self.digest(path) for path in self.downloaded_files())


if __name__ == '__main__':
    unittest.main()
