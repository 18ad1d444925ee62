"""Whole-program transfer figures, outside CI (one run, one machine, one
service): the driver uploading 20 files of 50 MB against `curl -T` of the
same files to data addresses of the same service, the driver downloading
them against `curl -o`, and the driver's peak resident size while it uploads
one 10 MB and one 500 MB file.

The program caps its transfers at 20000 kbps at most (the service's cap and
the user's preference can only lower that), so the driver's rates are
printed beside the cap its log names; each figure comes with the machine's
load, as other work on the machine moves them.

    cd tests/e2e && ENGINE_DRIVER=../../build/tests/e2e/engine_driver python3 transfer_bench.py \
        [--files 20] [--megabytes 50]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

import harness
import music


class Bench(harness.EngineTest):
    def runTest(self):
        pass


def bench_case():
    case = Bench()
    case.setUp()
    return case


def wait(condition, timeout=3600):
    harness.wait_until(condition, 'the transfers', timeout, 0.05)


def peak_rss_mb(driver):
    with open('/proc/%d/status' % driver.process.pid) as status:
        for line in status:
            if line.startswith('VmHWM:'):
                return int(line.split()[1]) / 1024.0
    return -1


def load():
    return 'load %.2f %.2f %.2f on %d cores' % (os.getloadavg() + (os.cpu_count(),))


def logged_cap(case, pattern):
    """The largest number the program's log gives in lines matching
    `pattern` (one group), or None."""
    found = [int(number) for number in re.findall(pattern, case.log_text())]
    return max(found) if found else None


def share(megabytes, seconds, cap_bytes):
    if not cap_bytes:
        return 'cap not logged'
    return '%.0f %% of the %.2f MB/s cap' % (100.0 * megabytes * 1024 * 1024 / seconds / cap_bytes,
                                           cap_bytes / 1024.0 / 1024.0)


def upload_run(paths, drop_data=False):
    """Uploads `paths` with the driver; (seconds from the first session to
    the last finished one, peak RSS in MB, the case)."""
    case = bench_case()
    for path in paths:
        shutil.copyfile(path, os.path.join(case.folders['music'], os.path.basename(path)))
    music.age(os.path.join(case.folders['music'], os.path.basename(path)) for path in paths)
    if drop_data:
        case.service.control.rule(path='/uploadzk/hollinagent/put/*', drop=True)
    case.start()
    if drop_data:
        names = {os.path.basename(path) for path in paths}
        wait(lambda: names <= {row['filename'] for row in case.service.rows('SELECT filename FROM sessions')})
        case.driver.stop()
        case.service.control.call('rules', method='DELETE')
        return None, None, case
    wait(lambda: case.service.requests('/uploadzk/hollinagent'))
    first = min(row['time'] for row in case.service.requests('/uploadzk/hollinagent'))
    wait(lambda: len(case.service.rows("SELECT * FROM sessions WHERE state = 'FINALIZED'")) >= len(paths))
    last = max(row['finished'] for row in case.service.rows("SELECT * FROM sessions WHERE state = 'FINALIZED'"))
    rss = peak_rss_mb(case.driver)
    case.driver.stop()
    case.upload_cap = logged_cap(case, r'Setting thread with priority -?\d+ speed to (\d+)')
    return last - first, rss, case


def curl(*arguments):
    subprocess.run(['curl', '-sSf', '--http1.1', '--noproxy', '*'] + list(arguments), check=True,
                   stdout=subprocess.DEVNULL)


def curl_uploads(paths):
    """curl -T of each file to the data address of a session the driver
    opened (its data dropped), one after the other; seconds."""
    _, _, case = upload_run(paths, drop_data=True)
    try:
        token = case.service.control.call('tokens', {'expires_in': 3600})['access_token']
        sessions = {row['filename']: row for row in case.service.rows('SELECT * FROM sessions')}
        began = time.monotonic()
        for path in paths:
            session = sessions[os.path.basename(path)]
            url = '%s/uploadzk/hollinagent/put/%s' % (case.service.https_url, session['id'])
            curl('--cacert', os.path.join(case.folders['program'], 'roots.pem'), '-o', '/dev/null', '-H',
                 'Content-Type: audio/mpeg', '-H', 'Expect:', '-H', 'Authorization: Bearer ' + token, '-T', path, url)
        return time.monotonic() - began
    finally:
        case.tearDown()


def download_runs(paths):
    """(driver seconds, curl -o seconds) for the same served tracks."""
    case = bench_case()
    try:
        ids = [case.service.control.call('tracks', {'title': 'Bench %d' % i, 'artist': 'B', 'album': 'B',
                                                    'track_number': i + 1, 'audio_path': path})['id']
               for i, path in enumerate(paths)]
        case.start(download=True, music=False)
        began = time.monotonic()
        case.driver.command('download')
        total = sum(os.path.getsize(path) for path in paths)

        def done():
            size = 0
            for folder, _, names in os.walk(case.folders['downloads']):
                size += sum(os.path.getsize(os.path.join(folder, name)) for name in names)
            return size >= total
        wait(done)
        ours = time.monotonic() - began
        case.driver.stop()
        kbps = logged_cap(case, r'Downloading at Maximum (\d+) Kbps')
        cap = kbps // 8 * 1024 if kbps else None

        token = case.service.control.call('tokens', {'expires_in': 3600})['access_token']
        roots = os.path.join(case.folders['program'], 'roots.pem')
        target = tempfile.mkdtemp(prefix='bench-curl-')
        began = time.monotonic()
        for track_id in ids:
            where = subprocess.run(['curl', '-sSf', '--http1.1', '--noproxy', '*', '--cacert', roots, '-H',
                                    'Authorization: Bearer ' + token, '-H', 'X-Device-ID: vexa:bench',
                                    '%s/music/export?songid=%s&version=2' % (case.service.https_url, track_id)],
                                   check=True, capture_output=True).stdout
            url = json.loads(where)['url'] + '&targetkbps=320'
            curl('--cacert', roots, '-o', os.path.join(target, track_id + '.mp3'), url)
        theirs = time.monotonic() - began
        shutil.rmtree(target, ignore_errors=True)
        return ours, theirs, cap
    finally:
        case.tearDown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--files', type=int, default=20)
    parser.add_argument('--megabytes', type=int, default=50)
    parser.add_argument('--skip-rss', action='store_true')
    args = parser.parse_args()
    source = tempfile.mkdtemp(prefix='bench-files-')
    try:
        paths = []
        for i in range(args.files):
            path = os.path.join(source, 'bench-%02d.mp3' % i)
            music.make_large(path, args.megabytes, i)
            paths.append(path)
        megabytes = args.files * args.megabytes
        print('upload %d x %d MB, %s' % (args.files, args.megabytes, load()), flush=True)
        seconds, _, case = upload_run(paths)
        case.tearDown()
        print('upload %d x %d MB: driver %.1f s (%.1f MB/s, %s)' % (
            args.files, args.megabytes, seconds, megabytes / seconds, share(megabytes, seconds, case.upload_cap)),
            flush=True)
        curl_seconds = curl_uploads(paths)
        print('upload %d x %d MB: curl -T %.1f s (%.1f MB/s), driver/curl time ratio %.2f, %s' % (
            args.files, args.megabytes, curl_seconds, megabytes / curl_seconds, seconds / curl_seconds, load()),
            flush=True)
        print('download %d x %d MB, %s' % (args.files, args.megabytes, load()), flush=True)
        ours, theirs, cap = download_runs(paths)
        print('download %d x %d MB: driver %.1f s (%.1f MB/s, %s), curl -o %.1f s (%.1f MB/s), '
              'driver/curl time ratio %.2f, %s' % (args.files, args.megabytes, ours, megabytes / ours,
                                                   share(megabytes, ours, cap), theirs, megabytes / theirs,
                                                   ours / theirs, load()), flush=True)
        if not args.skip_rss:
            for size in (10, 500):
                path = os.path.join(source, 'rss-%d.mp3' % size)
                music.make_large(path, size, 100 + size)
                _, rss, case = upload_run([path])
                case.tearDown()
                print('driver peak RSS uploading one %d MB file: %.1f MB' % (size, rss), flush=True)
    finally:
        shutil.rmtree(source, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
