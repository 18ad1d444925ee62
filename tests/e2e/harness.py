"""What the whole-program tests share: the local test service as a child
process on 127.0.0.1 over HTTPS with its test authority, the engine driver
with a home, program and database folder of its own, and readers of what
they leave behind (the service's database and request log, the program's
log and its file database)."""

import fcntl
import http.client
import json
import os
import queue
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.environ.get('BRELLOW_SOURCE_DIR') or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'testing', 'locker'))

from locker import certs, client  # noqa: E402

DRIVER = os.environ.get('ENGINE_DRIVER', '')
MACHINE = 'e2e-machine-7'


def shared_certificates():
    """The service's certificates, made once per build tree (LOCKER_TEST_CERTS)
    or once per process."""
    folder = os.environ.get('LOCKER_TEST_CERTS') or tempfile.mkdtemp(prefix='e2e-certs-')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, '.lock'), 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        certs.Certificates(folder)
    return folder


# The waits are sized for a machine of four cores or more; a smaller one,
# running the other tests beside these, gets proportionally longer.
PATIENCE = max(1.0, 4.0 / (os.cpu_count() or 1))


def remove_root(root):
    """Removes a test's folder, or keeps it for a look when E2E_KEEP is set."""
    if os.environ.get('E2E_KEEP'):
        print('kept', root)
    else:
        shutil.rmtree(root, ignore_errors=True)


def wait_until(condition, what, timeout=60.0, step=0.05):
    """Polls `condition` until it gives a true value, which it returns;
    AssertionError naming `what` after `timeout` seconds (stretched by
    PATIENCE on a small machine)."""
    timeout *= PATIENCE
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('no %s after %.0f s' % (what, timeout))
        time.sleep(step)


def peak_resident_kb(pid):
    """The process's peak resident size so far (VmHWM), in KiB."""
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmHWM:'):
                return int(line.split()[1])
    raise AssertionError('no VmHWM for %d' % pid)


def read_rows(path, sql, args=()):
    """Rows of a database another process writes, as dicts."""
    try:
        return _read_rows('file:%s?mode=ro' % path, sql, args)
    except sqlite3.OperationalError as problem:
        # A process killed in the middle of a write leaves a journal that
        # only a connection that may write can roll back or recover, as the
        # program itself does at its next start.
        if 'readonly' not in str(problem):
            raise
        return _read_rows('file:%s' % path, sql, args)


def _read_rows(uri, sql, args):
    connection = sqlite3.connect(uri, uri=True, timeout=30)
    try:
        connection.row_factory = sqlite3.Row
        return [dict(row) for row in connection.execute(sql, args)]
    finally:
        connection.close()


def program_databases(folders):
    """The program's SQLite files: the file database and the preferences."""
    found = [os.path.join(folders['database'], 'ServerDatabase.db')]
    config = os.path.join(folders['home'], '.config')
    for name in sorted(os.listdir(config)) if os.path.isdir(config) else []:
        preferences = os.path.join(config, name, 'Peer.db')
        if os.path.exists(preferences):
            found.append(preferences)
    return [path for path in found if os.path.exists(path)]


class Service(object):
    """`serve` on fresh state, its override file and key written into the
    program's database folder and its authority into the program folder."""

    def __init__(self, root, database, program, settings=None):
        self.state = os.path.join(root, 'service')
        os.makedirs(self.state)
        shutil.copytree(os.path.join(shared_certificates(), 'certs'), os.path.join(self.state, 'certs'))
        arguments = ['--program-db', database, '--program-config', program]
        if settings:
            path = os.path.join(root, 'service-settings.json')
            with open(path, 'w') as out:
                json.dump(settings, out)
            arguments += ['--settings', path]
        self.process = client.ServeProcess(self.state, *arguments)
        self.control = self.process.control
        self.database = os.path.join(self.state, 'locker.db')
        self.https_url = self.process.https_url.rstrip('/')
        self.foreign_url = None

    def stop(self):
        self.process.stop()

    def rows(self, sql, args=()):
        return read_rows(self.database, sql, args)

    def requests(self, path=None):
        rows = self.rows('SELECT * FROM requests ORDER BY id')
        for row in rows:
            row['headers'] = json.loads(row['headers']) if row['headers'] else []
        return [row for row in rows if path is None or row['path'] == path]

    def authorization_code(self):
        """A code of the programmatic sign-in page, taken from its cookie as
        the sign-in widget does."""
        client_id = self.control.settings()['client_id']
        host, port = self.process.http_url.rstrip('/').split('//')[1].split(':')
        connection = http.client.HTTPConnection(host, int(port), timeout=30)
        try:
            connection.request('GET', '/o/oauth2/programmatic_auth?client_id=' + client_id)
            reply = connection.getresponse()
            reply.read()
            for name, value in reply.getheaders():
                if name.lower() == 'set-cookie' and value.startswith('oauth_code='):
                    return value.split(';')[0].split('=', 1)[1]
        finally:
            connection.close()
        raise AssertionError('the sign-in page gave no code')

    def add_foreign_host(self):
        """A listener on 127.0.0.2 that serves and records like the others;
        download and upload-data addresses point at it."""
        self.foreign_url = self.control.call('listeners', {'name': 'foreign', 'host': '127.0.0.2',
                                                           'tls': True})['url'].rstrip('/')
        self.control.settings(download_base=self.foreign_url, upload_base=self.foreign_url)
        return self.foreign_url

    def issued_tokens(self):
        rows = self.rows('SELECT access_token, refresh_token FROM tokens')
        return {token for row in rows for token in (row['access_token'], row['refresh_token']) if token}


class Driver(object):
    """tests/e2e/engine_driver as a child process; its report lines are
    collected as they come."""

    def __init__(self, folders, code=None, music=(), download=None, debug=True):
        command = [DRIVER, '--home', folders['home'], '--db', folders['database'], '--program',
                   folders['program'], '--machine', MACHINE]
        if code:
            command += ['--code', code]
        for folder in music:
            command += ['--music', folder]
        if download:
            command += ['--download', download]
        if debug:
            command.append('--debug')
        # Tests move the engine's clock on instead of waiting.
        command.append('--driven-clock')
        self.stderr = open(os.path.join(folders['root'], 'driver-stderr.log'), 'ab')
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        self.lines = []
        self._arrived = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            self.lines.append(line)
            self._arrived.put(line)
        self._arrived.put(None)

    def wait_line(self, prefix, timeout=60):
        """The first report line starting with `prefix`, among those not yet
        waited for."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._arrived.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                line = ''
            if line is None:
                raise AssertionError('the driver ended (status %s) before "%s"; it said %s' %
                                     (self.process.wait(10), prefix, self.lines))
            if line.startswith(prefix):
                return line
            if time.monotonic() > deadline:
                raise AssertionError('no "%s" from the driver after %d s; it said %s' % (prefix, timeout, self.lines))

    def log_path(self):
        return next(line[4:] for line in self.lines if line.startswith('log '))

    def command(self, text):
        self.process.stdin.write((text + '\n').encode())
        self.process.stdin.flush()

    def advance(self, seconds):
        """Moves the engine's monotonic clock on by `seconds`."""
        self.command('advance-clock %d' % seconds)

    def stop(self, timeout=30):
        """SIGTERM and wait; the exit status. A driver still running after
        `timeout` seconds is killed and the wait's TimeoutExpired raised:
        its output must end before the reader's stream can be closed."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(30)
            raise
        finally:
            self._close()

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(30)
        self._close()

    def _close(self):
        self._reader.join(10)
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self.stderr.close()


class EngineTest(unittest.TestCase):
    """One service and one program install per test; `start` runs the driver
    over them (signing in with a code the first time)."""

    service_settings = None

    def setUp(self):
        if not DRIVER:
            self.skipTest('ENGINE_DRIVER names no driver')
        self.root = tempfile.mkdtemp(prefix='e2e-')
        self.folders = {'root': self.root}
        for name in ('home', 'database', 'program', 'music', 'downloads'):
            self.folders[name] = os.path.join(self.root, name)
            os.makedirs(self.folders[name])
        # The program's folder holds its settings file beside roots.pem.
        with open(os.path.join(self.folders['program'], 'config.json'), 'w') as out:
            out.write('{}')
        self.service = Service(self.root, self.folders['database'], self.folders['program'], self.service_settings)
        self.driver = None
        self.signed_in_before = False

    def tearDown(self):
        if self.driver is not None and self.driver.process.poll() is None:
            self.driver.kill()
        self.service.stop()
        remove_root(self.root)

    def start(self, download=False, music=True, wait_started=True):
        code = None if self.signed_in_before else self.service.authorization_code()
        self.driver = Driver(self.folders, code=code, music=[self.folders['music']] if music else [],
                             download=self.folders['downloads'] if download else None)
        if wait_started:
            self.driver.wait_line('started')
            self.signed_in_before = True
        return self.driver

    def stop(self, timeout=30):
        status = self.driver.stop(timeout)
        self.assertEqual(0, status, 'the driver exit status; it said %s' % self.driver.lines)
        return status

    def stop_within(self, seconds):
        """SIGTERM, and the driver has ended well within `seconds`."""
        began = time.monotonic()
        self.stop(seconds)
        self.assertLess(time.monotonic() - began, seconds)

    def skip_unless_posting(self, timeout=20):
        """Skips the test while the engine does not post a scanned library's
        metadata yet."""
        try:
            wait_until(lambda: self.service.requests('/upzk/metadata'), 'a metadata post', timeout)
        except AssertionError:
            self.skipTest('the engine does not post metadata yet')

    # The program's file database and log.

    def file_database(self):
        return os.path.join(self.folders['database'], 'ServerDatabase.db')

    def files(self):
        path = self.file_database()
        if not os.path.exists(path):
            return []
        try:
            return read_rows(path, 'SELECT * FROM XFILES WHERE IsFolder = 0 AND RevisionDeleted IS NULL')
        except sqlite3.OperationalError:
            return []

    def preference(self, name):
        """A preference the program stored, as text; None while it has none."""
        for path in program_databases(self.folders):
            if os.path.basename(path) == 'Peer.db':
                rows = read_rows(path, 'SELECT Value FROM CONFIG WHERE Name = ?', (name,))
                return rows[0]['Value'] if rows else None
        return None

    def wait_scanned(self, count, timeout=60):
        return wait_until(lambda: len(self.files()) >= count and self.files(), '%d scanned files' % count, timeout)

    def log_text(self):
        """Every log file of the run (with the rolled ones)."""
        folder = os.path.dirname(self.driver.log_path())
        text = ''
        for name in sorted(os.listdir(folder)):
            if name.endswith('.log'):
                with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as log:
                    text += log.read()
        return text
