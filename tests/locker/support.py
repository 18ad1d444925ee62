"""What the service's tests share: one service per test class on fresh
state, HTTPS calls that check the service's certificate, and shortcuts for
tokens and messages."""

import fcntl
import http.client
import json
import os
import shutil
import ssl
import sys
import tempfile
import time
import unittest
import urllib.parse

ROOT = os.environ.get('BRELLOW_SOURCE_DIR') or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'testing', 'locker'))

from locker import codec, listener, service  # noqa: E402

MESSAGE_TYPE = listener.MESSAGE_TYPE
_certificates = None


def _shared_certificates():
    """Certificates made once: in LOCKER_TEST_CERTS when set (the build tree,
    shared by the test programs, which take turns making them), else once per
    process."""
    folder = os.environ.get('LOCKER_TEST_CERTS')
    if not folder:
        folder = tempfile.mkdtemp(prefix='locker-certs-')
        service.certs.Certificates(folder)
        return folder
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, '.lock'), 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        service.certs.Certificates(folder)
    return folder


def fresh_state():
    """A new state folder holding the shared certificates."""
    global _certificates
    if _certificates is None:
        _certificates = _shared_certificates()
    state = tempfile.mkdtemp(prefix='locker-test-')
    shutil.copytree(os.path.join(_certificates, 'certs'), os.path.join(state, 'certs'))
    return state


class Reply(object):
    def __init__(self, response):
        self.status = response.status
        self.headers = response.headers
        self.body = response.read()

    def json(self):
        return json.loads(self.body.decode('utf-8'))

    def message(self, type_name='UploadResponse'):
        return codec.registry().decode(type_name, self.body)


class LockerTest(unittest.TestCase):
    # The listener calls go to; classes that test over TLS take "https".
    scheme = 'http'

    @classmethod
    def setUpClass(cls):
        cls.state = fresh_state()
        cls.locker = service.Locker(cls.state).start()
        cls.tls = ssl.create_default_context(cafile=cls.locker.certificates.roots)
        cls.messages = codec.registry()

    @classmethod
    def tearDownClass(cls):
        cls.locker.stop()
        shutil.rmtree(cls.state, ignore_errors=True)

    def setUp(self):
        self.locker.rules.clear()
        self.locker.reset_settings()

    def connection(self, url=None):
        parts = urllib.parse.urlsplit(url or self.locker.url(self.scheme))
        if parts.scheme == 'https':
            return http.client.HTTPSConnection(parts.hostname, parts.port, context=self.tls, timeout=20)
        return http.client.HTTPConnection(parts.hostname, parts.port, timeout=20)

    def call(self, method, target, body=None, headers=None, url=None):
        """One request on a new connection; `target` is a path with query or
        a whole URL."""
        if target.startswith('http'):
            parts = urllib.parse.urlsplit(target)
            url = '%s://%s' % (parts.scheme, parts.netloc)
            target = parts.path + ('?' + parts.query if parts.query else '')
        connection = self.connection(url)
        try:
            connection.request(method, target, body=body, headers=headers or {})
            return Reply(connection.getresponse())
        finally:
            connection.close()

    def control(self, what, document=None, method=None):
        data = None if document is None else json.dumps(document).encode()
        reply = self.call(method or ('GET' if data is None else 'POST'), '/_locker/' + what, data,
                          url=self.locker.url('http'))
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()

    def token(self):
        return self.control('tokens', {'expires_in': 3600})['access_token']

    def bearer(self):
        """The authorisation header of a token made once per test."""
        if getattr(self, '_token', None) is None:
            self._token = self.token()
        return {'Authorization': 'Bearer ' + self._token}

    def post(self, path, type_name, values, headers=None, token=True):
        """Posts one message as the program does; returns the reply."""
        sent = {'Content-Type': MESSAGE_TYPE, 'Expect': ''}
        if token:
            sent.update(self.bearer())
        sent.update(headers or {})
        body = self.messages.new(type_name, values).encode()
        return self.call('POST', path, body, sent)

    def wait_for(self, condition, what, timeout=5.0):
        """Waits for what a connection thread records after its client is
        done."""
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.fail('no %s after %.0f seconds' % (what, timeout))
            time.sleep(0.01)

    def logged(self, path):
        return [row for row in self.locker.store.requests() if row['path'] == path]
