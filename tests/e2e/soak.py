"""A long run outside CI: a library of many small files while a share of
the service's requests fail at random (503 with and without Retry-After,
dropped connections, cut uploads, replies cut short); it must end with every
file's audio held once.

    cd tests/e2e && ENGINE_DRIVER=../../build/tests/e2e/engine_driver python3 soak.py [--files 1000] [--share 0.2]
"""

import argparse
import collections
import re
import sys
import time
import unittest

import harness
import music


def fault_rules(path, share, kinds):
    """Rules that fault requests to `path` with the chance `share` in all.

    The service applies the first rule that takes a request, so each rule's
    chance is that of its part among the requests the rules before it left.
    """
    part = share / len(kinds)
    return [dict(kind, path=path, chance=part / (1 - index * part)) for index, kind in enumerate(kinds)]


class Soak(harness.EngineTest):
    files = 1000
    share = 0.2

    def runTest(self):
        mp3 = self.files * 7 // 10
        flac = self.files - mp3 - 7
        # A second and a half: shorter MP3 files hold too few frames to count as music.
        tracks = music.make_library(self.folders['music'], mp3=mp3, flac=flac, m4a=7, seconds=1.5)
        # Every request of each family below is faulted with the share's
        # chance, each kind of fault taking an equal part of it.
        faults = (fault_rules('/upzk/*', self.share, [{'status': 503, 'headers': {'Retry-After': '1'}},
                                                  {'status': 503}]) +
                  fault_rules('/uploadzk/hollinagent/put/*', self.share, [{'cut_request_after': 3000},
                                                                      {'status': 503}, {'drop': True}]) +
                  fault_rules('/uploadzk/hollinagent/session/*', self.share, [{'status': 503}, {'drop': True}]) +
                  fault_rules('/uploadzk/hollinagent', self.share, [{'status': 503}, {'drop': True},
                                                                {'truncate_reply': 12}]))
        self.service.control.call('rules', faults)
        self.start()
        began = time.monotonic()
        while True:
            done = self.service.rows("SELECT count(*) n FROM tracks WHERE status = 'uploaded'")[0]['n']
            print('%4.0f s: %d of %d uploaded' % (time.monotonic() - began, done, len(tracks)), flush=True)
            if done >= len(tracks):
                break
            if time.monotonic() - began > 3600:
                self.fail('not done after an hour')
            # Back-offs pass quickly: the engine's clock moves on.
            self.driver.advance(30)
            time.sleep(5)
        self.stop()
        twice = self.service.rows("SELECT client_id, count(*) n FROM sessions WHERE state = 'FINALIZED' "
                                  "GROUP BY client_id HAVING n > 1")
        self.assertEqual([], twice)
        faulted = self.service.rows("SELECT count(*) n FROM requests WHERE error IS NOT NULL OR status = 503")[0]['n']
        total = self.service.rows('SELECT count(*) n FROM requests')[0]['n']
        print('%d requests, %d faulted' % (total, faulted))
        by_path = collections.Counter()
        faulted_by_path = collections.Counter()
        for row in self.service.rows('SELECT path, error IS NOT NULL OR status = 503 f FROM requests'):
            # One line per kind of request: session ids vary.
            path = re.sub(r'/S[0-9a-f]+$', '/*', row['path'])
            by_path[path] += 1
            faulted_by_path[path] += row['f']
        for path, count in by_path.most_common():
            print('  %-36s %6d requests, %5d faulted' % (path, count, faulted_by_path[path]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--files', type=int, default=1000)
    parser.add_argument('--share', type=float, default=0.2)
    args = parser.parse_args()
    Soak.files, Soak.share = args.files, args.share
    result = unittest.TextTestRunner(verbosity=2).run(Soak())
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
