"""What the tests of the real tray program share: the program in an X session
(tests/support/x-session: Xvfb and openbox), trayer as the system tray,
xdotool to find, click and type into the windows, and the local test service.
Each test gets its own home, database, program and runtime folders and an
environment without proxy variables; the program runs in the foreground
("-restart" last). Screenshots go to BRELLOW_SCREENSHOTS for a reviewer."""

import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

import harness
from harness import wait_until

BINARY = os.environ.get('BRELLOW_BINARY', '')
SHOTS = os.environ.get('BRELLOW_SCREENSHOTS', '')


def xdotool(*arguments):
    result = subprocess.run(['xdotool'] + [str(a) for a in arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=30)
    return result.stdout.decode('utf-8', 'replace')


def geometry(window):
    """(x, y, width, height) of a window in root coordinates."""
    text = xdotool('getwindowgeometry', window)
    position = re.search(r'Position: (-?\d+),(-?\d+)', text)
    size = re.search(r'Geometry: (\d+)x(\d+)', text)
    if not position or not size:
        return None
    return tuple(int(v) for v in position.groups() + size.groups())


def screen_size():
    width, height = xdotool('getdisplaygeometry').split()
    return int(width), int(height)


class Tray(object):
    """trayer on one edge of the screen, at one end of it."""

    def __init__(self, edge, align):
        self.process = subprocess.Popen(
            ['trayer', '--edge', edge, '--align', align, '--widthtype', 'request', '--height', '28',
             '--SetDockType', 'true', '--SetPartialStrut', 'true', '--transparent', 'false', '--tint', '0x404040',
             '--expand', 'true'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: xdotool('search', '--onlyvisible', '--class', 'trayer').split(), 'the tray', 20)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class ProgramTest(unittest.TestCase):
    """One service, one program install and at most one tray per test."""

    def setUp(self):
        if not BINARY or not os.environ.get('DISPLAY'):
            self.skipTest('needs BRELLOW_BINARY and an X session')
        self.root = tempfile.mkdtemp(prefix='tray-')
        self.folders = {'root': self.root}
        for name in ('home', 'database', 'program', 'music', 'runtime'):
            self.folders[name] = os.path.join(self.root, name)
            os.makedirs(self.folders[name], mode=0o700)
        shutil.copy(os.path.join(os.path.dirname(BINARY), 'config.json'), self.folders['program'])
        self.service = harness.Service(self.root, self.folders['database'], self.folders['program'])
        self.tray = None
        self.program = None

    def tearDown(self):
        if self.program is not None and self.program.poll() is None:
            self.program.kill()
            self.program.wait(30)
        if self.tray is not None:
            self.tray.stop()
        self.service.stop()
        harness.remove_root(self.root)

    # The program.

    def start(self, *arguments):
        environment = {
            'HOME': self.folders['home'],
            'XDG_RUNTIME_DIR': self.folders['runtime'],
            'APP_WRAPPER': os.path.join(self.folders['program'], 'brellow'),
            'DISPLAY': os.environ['DISPLAY'],
            'QT_QPA_PLATFORM': 'xcb',
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'LANG': 'C.UTF-8',
            # Its caches stay in its home, Mesa's shader cache too, which
            # otherwise goes to the home folder of the user's password entry.
            'XDG_CACHE_HOME': os.path.join(self.folders['home'], '.cache'),
        }
        # A sanitised build's program takes the run's sanitizer settings,
        # with its leak check off: when the whole program ends, Qt
        # WebEngine's Chromium leaves what its threads made, from libraries
        # without frame pointers, so LeakSanitizer cannot say where it came
        # from and no entry of tests/lsan.supp can set it aside. Every other
        # check of the sanitizers stays on.
        for name in ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS'):
            if name in os.environ:
                environment[name] = os.environ[name]
        if 'LSAN_OPTIONS' in os.environ:
            environment['LSAN_OPTIONS'] = os.environ['LSAN_OPTIONS'] + ':detect_leaks=0'
        command = [BINARY, '-db', self.folders['database']] + list(arguments) + ['-restart']
        # The program drops itself to the lowest priority. In a session of
        # its own it gets a scheduling group of its own, where that priority
        # ranks it only against its own threads, not behind every process of
        # a busy machine: otherwise it can starve for minutes.
        self.program = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        return self.program

    def log(self):
        path = os.path.join(self.folders['home'], '.config', 'korvane-brellow', 'brellow.log')
        if not os.path.exists(path):
            return ''
        with open(path, encoding='utf-8', errors='replace') as log:
            return log.read()

    def wait_log(self, text, timeout=60):
        return wait_until(lambda: text in self.log(), '"%s" in the log' % text, timeout)

    def preferences_path(self):
        return os.path.join(self.folders['home'], '.config', 'korvane-brellow', 'Peer.db')

    def preferences(self, **values):
        """Preferences stored before the program starts."""
        os.makedirs(os.path.dirname(self.preferences_path()), mode=0o700, exist_ok=True)
        connection = sqlite3.connect(self.preferences_path())
        try:
            connection.execute('CREATE TABLE IF NOT EXISTS CONFIG ( Name text primary key not null, '
                               'Value text not null )')
            for name, value in values.items():
                connection.execute('INSERT OR REPLACE INTO CONFIG VALUES (?, ?)', (name, str(value)))
            connection.commit()
        finally:
            connection.close()

    def preference(self, name):
        """A preference the program stored, as text; None while it has none."""
        if not os.path.exists(self.preferences_path()):
            return None
        rows = harness.read_rows(self.preferences_path(), 'SELECT Value FROM CONFIG WHERE Name = ?', (name,))
        return rows[0]['Value'] if rows else None

    # Its windows.

    def windows(self):
        """Geometries of the program's visible windows."""
        found = []
        for window in xdotool('search', '--onlyvisible', '--pid', self.program.pid).split():
            box = geometry(window)
            if box is not None:
                found.append((window, box))
        return found

    def icon(self):
        """The tray icon's window: the program's small square one."""
        icons = [box for _, box in self.windows() if box[2] <= 64 and box[3] <= 64 and box[2] > 4]
        return icons[0] if icons else None

    def shot(self, name):
        path = os.path.join(SHOTS or self.root, name)
        subprocess.run(['import', '-window', 'root', path], timeout=60, check=True)
        return path

    def click(self, x, y, button=1):
        xdotool('mousemove', x, y, 'click', button)
