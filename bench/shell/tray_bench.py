"""Timed driver, run in an X session of its own with a tray:

    tests/support/x-session python3 bench/shell/tray_bench.py BUILD [--runs N] [--files N]

- start to a visible tray icon: the program (signed in by its stored
  refresh token against the local test service, no music source) beside
  bench_minimal_tray, a Qt program with one tray icon, run at the program's
  own lowest scheduling priority (nice 19); each run starts a
  fresh process and polls X for the icon's window; the two alternate which
  goes first. Prints both medians and their ratio.
- idle resident size: the program with a library of N small tagged MP3
  files (default 50,000) as its music source, once the first scan is done
  and the service has heard nothing new for 20 s (every track matched, so
  no audio is uploaded): VmRSS and VmHWM."""

import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))
os.environ.setdefault('BRELLOW_SOURCE_DIR', ROOT)

import harness  # noqa: E402
import music  # noqa: E402


def xdotool(*arguments):
    return subprocess.run(['xdotool'] + [str(a) for a in arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode()


def icon_visible(pid):
    for window in xdotool('search', '--onlyvisible', '--pid', pid).split():
        text = xdotool('getwindowgeometry', window)
        for line in text.splitlines():
            if 'Geometry:' in line:
                width, height = (int(v) for v in line.split()[1].split('x'))
                if 4 < width <= 64 and 4 < height <= 64:
                    return True
    return False


def time_to_icon(command, environment):
    begun = time.monotonic()
    process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not icon_visible(process.pid):
            if process.poll() is not None:
                raise RuntimeError('%s ended with %s' % (command[0], process.returncode))
            if time.monotonic() - begun > 120:
                raise RuntimeError('no icon from %s' % command[0])
            time.sleep(0.01)
        return time.monotonic() - begun
    finally:
        process.terminate()
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def id3_tag(title, artist, album):
    frames = b''
    for name, text in (('TIT2', title), ('TPE1', artist), ('TALB', album)):
        body = b'\x00' + text.encode('latin-1')
        frames += name.encode() + len(body).to_bytes(4, 'big') + b'\x00\x00' + body
    size = len(frames)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b'ID3\x03\x00\x00' + syncsafe + frames


def make_library(folder, count):
    """`count` MP3 files of one short tone, each with its own tags, 100 to a
    folder; made once and kept."""
    marker = os.path.join(folder, '.complete-2s-%d' % count)
    if os.path.exists(marker):
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    scratch = tempfile.mkdtemp()
    wav = os.path.join(scratch, 'tone.wav')
    # The MP3 parser keeps whole seconds: a tone under one second is no music to it.
    music._tone(wav, 1, 2.0)
    mp3 = os.path.join(scratch, 'tone.mp3')
    subprocess.run(['lame', '--quiet', '-b', '64', wav, mp3], check=True)
    with open(mp3, 'rb') as source:
        audio = source.read()
    shutil.rmtree(scratch)
    for i in range(count):
        sub = os.path.join(folder, 'album-%04d' % (i // 100))
        if i % 100 == 0:
            os.makedirs(sub)
        with open(os.path.join(sub, 'track-%05d.mp3' % i), 'wb') as out:
            out.write(id3_tag('Track %d' % i, 'Artist %d' % (i // 1000), 'Album %d' % (i // 100)) + audio)
    # The scan leaves files changed within the last minute for later.
    when = time.time() - 3600
    for base, _, names in os.walk(folder):
        for name in names:
            os.utime(os.path.join(base, name), (when, when))
    open(marker, 'w').close()


class Install(object):
    """The program's folders, its environment and the local test service."""

    def __init__(self, build, root):
        self.binary = os.path.join(build, 'app', 'shell', 'brellow')
        self.folders = {}
        for name in ('home', 'database', 'program', 'runtime'):
            self.folders[name] = os.path.join(root, name)
            os.makedirs(self.folders[name], mode=0o700)
        shutil.copy(os.path.join(build, 'app', 'shell', 'config.json'), self.folders['program'])
        self.service = harness.Service(root, self.folders['database'], self.folders['program'],
                                       {'default_verdict': 'match'})
        self.environment = {
            'HOME': self.folders['home'], 'XDG_RUNTIME_DIR': self.folders['runtime'],
            'APP_WRAPPER': os.path.join(self.folders['program'], 'brellow'), 'DISPLAY': os.environ['DISPLAY'],
            'QT_QPA_PLATFORM': 'xcb', 'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LANG': 'C.UTF-8'}

    def preferences(self, **values):
        folder = os.path.join(self.folders['home'], '.config', 'korvane-brellow')
        os.makedirs(folder, mode=0o700, exist_ok=True)
        connection = sqlite3.connect(os.path.join(folder, 'Peer.db'))
        connection.execute('CREATE TABLE IF NOT EXISTS CONFIG ( Name text primary key not null, '
                           'Value text not null )')
        for name, value in values.items():
            connection.execute('INSERT OR REPLACE INTO CONFIG VALUES (?, ?)', (name, str(value)))
        connection.commit()
        connection.close()

    def command(self, *arguments):
        return [self.binary, '-db', self.folders['database']] + list(arguments) + ['-restart']

    def sign_in_by_token(self):
        self.preferences(AccountAutologon=1,
                         CurrentRefreshToken=self.service.control.call('tokens', {})['refresh_token'])


def resident(pid):
    values = {}
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith(('VmRSS', 'VmHWM')):
                name, value = line.split(':')
                values[name] = int(value.split()[0])
    return values


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build')
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--files', type=int, default=50000)
    parser.add_argument('--library', default=os.path.join(tempfile.gettempdir(), 'brellow-bench-library'))
    parser.add_argument('--skip-start', action='store_true')
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    tray = subprocess.Popen(['trayer', '--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height',
                             '28', '--SetDockType', 'true', '--expand', 'true'], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    time.sleep(2)
    root = tempfile.mkdtemp(prefix='tray-bench-')
    try:
        if not options.skip_start:
            install = Install(build, os.path.join(root, 'start'))
            install.preferences(MusicFilesSharing=1)
            install.sign_in_by_token()
            # The program lowers its own priority at start; the reference
            # runs at the same one, so a loaded machine weighs on both alike.
            minimal = ['nice', '-n', '19', os.path.join(build, 'bench', 'shell', 'bench_minimal_tray')]
            ours, theirs = [], []
            for run in range(options.runs):
                pair = [(ours, install.command()), (theirs, minimal)]
                for figures, command in (pair if run % 2 == 0 else reversed(pair)):
                    figures.append(time_to_icon(command, install.environment))
            install.service.stop()
            print('start to visible tray icon, median of %d: brellow %.3f s, minimal tray program %.3f s, '
                  'ratio %.2f' % (options.runs, statistics.median(ours), statistics.median(theirs),
                                  statistics.median(ours) / statistics.median(theirs)))
            print('  brellow: %s' % ' '.join('%.3f' % v for v in ours))
            print('  minimal: %s' % ' '.join('%.3f' % v for v in theirs))
            sys.stdout.flush()

        make_library(options.library, options.files)
        install = Install(build, os.path.join(root, 'idle'))
        install.preferences(MusicFilesSharing=0)
        install.sign_in_by_token()
        process = subprocess.Popen(install.command('-s', options.library), env=install.environment,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        begun = time.monotonic()
        database = os.path.join(install.folders['database'], 'ServerDatabase.db')

        def scanned():
            try:
                return harness.read_rows(database, 'SELECT COUNT(*) AS n FROM XFILES WHERE IsFolder = 0')[0]['n']
            except (sqlite3.OperationalError, IndexError):
                return 0

        while scanned() < options.files:
            if process.poll() is not None or time.monotonic() - begun > 3600:
                raise RuntimeError('the scan did not finish (%d files)' % scanned())
            time.sleep(5)
        scan_seconds = time.monotonic() - begun
        last, quiet_since = -1, time.monotonic()
        while time.monotonic() - quiet_since < 20:
            count = len(install.service.requests())
            if count != last:
                last, quiet_since = count, time.monotonic()
            if time.monotonic() - begun > 5400:
                break
            time.sleep(2)
        figures = resident(process.pid)
        print('idle with %d files (scanned in %.0f s, quiet after %.0f s, %d service requests): '
              'VmRSS %.1f MiB, VmHWM %.1f MiB' % (options.files, scan_seconds, time.monotonic() - begun, last,
                                                 figures['VmRSS'] / 1024.0, figures['VmHWM'] / 1024.0))
        process.terminate()
        process.wait(60)
        install.service.stop()
    finally:
        tray.terminate()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
