"""The driver killed (SIGKILL) at random moments and started again: the
program ends where an uninterrupted run ends, its databases intact and no
temporary file left."""

import os
import random
import time
import unittest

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


if __name__ == '__main__':
    unittest.main()
