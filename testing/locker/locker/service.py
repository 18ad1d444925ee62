"""The stand-in service: its listeners, settings, routing and the checks
every endpoint shares (bearer token, content type, request message)."""

import copy
import hmac
import json
import os
import secrets
import threading
import time

from . import certs, codec, control, faults, listener, oauth, page, protocol, resumable, store

MESSAGE_TYPE = listener.MESSAGE_TYPE

DEFAULT_PATHS = {
    'browser_auth': '/o/oauth2/auth',
    'programmatic_auth': '/o/oauth2/programmatic_auth',
    'token': '/o/oauth2/token',
    'email': '/userinfo/email',
    'upauth': '/upzk/upauth',
    'clientstate': '/upzk/clientstate',
    'deleteuploadrequested': '/upzk/deleteuploadrequested',
    'metadata': '/upzk/metadata',
    'playlists': '/upzk/playlists',
    'playlistentries': '/upzk/playlistentries',
    'sample': '/upzk/sample',
    'uploadstate': '/upzk/uploadstate',
    'getjobs': '/upzk/getjobs',
    'upload': '/uploadzk/hollinagent',
    'exportids': '/music/exportids',
    'export': '/music/export',
    'file': '/music/file',
    'analytics': '/quilmlog/log',
    'art': '/art/',
}

DEFAULT_SETTINGS = {
    'paths': DEFAULT_PATHS,
    # Every service request must carry a bearer token the token endpoint
    # issued and that has not expired.
    'require_bearer': True,
    'client_id': 'brellow-locker-test',
    'client_secret': 'locker_test_secret_01234',
    'account_email': 'listener@locker.test',
    'account_password': 'locker',
    # The programmatic page sets its cookie at once; false shows a form.
    'oauth_auto_approve': True,
    'token_expires_in': 3600,
    # Authorisation verdict: a name or number of the reply's AuthStatus; a
    # list is used one entry per request, its last entry from then on.
    'auth_status': 'OK',
    'auth_error': False,
    # Uploader id granted at authorisation; None echoes the request's.
    'uploader_id': None,
    'verdicts': {},
    'default_verdict': 'upload',
    'locker_track_limit': 50000,
    'track_size_limit_mb': 1000,
    'override_config': [],
    'export_page_size': 500,
    # Where download locations and upload data addresses point; None means
    # the listener the request came in on.
    'download_base': None,
    'upload_base': None,
}


class Locker(object):
    CONTROL_PREFIX = control.PREFIX

    def __init__(self, state, host='127.0.0.1'):
        self.state = os.path.abspath(state)
        for folder in ('audio', 'uploads', 'samples', 'art', 'bodies'):
            os.makedirs(os.path.join(self.state, folder), exist_ok=True)
        self.host = host
        self.certificates = certs.Certificates(self.state)
        self.store = store.Store(self.state)
        self.rules = faults.Rules()
        self.messages = codec.registry()
        self.settings = copy.deepcopy(DEFAULT_SETTINGS)
        self.settings_lock = threading.RLock()
        self.stopping = threading.Event()
        self.signing_key = self._signing_key()
        self.listeners = {}
        self._listeners_lock = threading.Lock()

    def _signing_key(self):
        path = os.path.join(self.state, 'signing.key')
        if not os.path.exists(path):
            with open(path, 'wb') as out:
                out.write(secrets.token_bytes(32))
        with open(path, 'rb') as source:
            return source.read()

    # Listeners.

    def start(self):
        self.add_listener('http', self.host, tls=False)
        self.add_listener('https', self.host, tls=True)
        return self

    def add_listener(self, name, host, tls=True, certificate='default', port=0):
        with self._listeners_lock:
            if name in self.listeners:
                raise ValueError('a listener named %s exists' % name)
            if not host.startswith('127.') and host not in ('::1', 'localhost'):
                raise ValueError('listeners stay on loopback')
            server = listener.Listener(self, name, host, port,
                                       self.certificates.server(certificate) if tls else None)
            self.listeners[name] = server
        server.start()
        return server.url

    def url(self, name='https'):
        return self.listeners[name].url

    def stop(self):
        self.stopping.set()
        for server in list(self.listeners.values()):
            server.stop()
        self.store.close()

    # Settings.

    def setting(self, name):
        with self.settings_lock:
            return copy.deepcopy(self.settings[name])

    def path(self, endpoint):
        with self.settings_lock:
            return self.settings['paths'][endpoint]

    def take_setting(self, name, key=None):
        """A setting that may be a list of values used one per request: the
        first entry is taken, the last stays."""
        with self.settings_lock:
            holder = self.settings
            if key is not None:
                holder = holder[name]
                name = key
            value = holder.get(name)
            if isinstance(value, list):
                if len(value) > 1:
                    return value.pop(0)
                return value[0] if value else None
            return copy.deepcopy(value)

    def reset_settings(self):
        with self.settings_lock:
            self.settings = copy.deepcopy(DEFAULT_SETTINGS)

    def configure(self, values):
        with self.settings_lock:
            for name, value in values.items():
                if name not in DEFAULT_SETTINGS:
                    raise ValueError('unknown setting %s' % name)
                if name == 'paths' and set(value) - set(DEFAULT_PATHS):
                    raise ValueError('unknown endpoints: %s' % ', '.join(sorted(set(value) - set(DEFAULT_PATHS))))
                if name in ('paths', 'verdicts') and isinstance(value, dict):
                    self.settings[name].update(value)
                else:
                    self.settings[name] = value

    # Shared checks.

    def new_id(self, prefix):
        return prefix + secrets.token_hex(8)

    def sign(self, data):
        return hmac.new(self.signing_key, data, 'sha256').digest()

    def bearer(self, request):
        """The access token of the request when it is valid, else None."""
        text = request.header('Authorization') or ''
        if not text.startswith('Bearer '):
            return None
        token = text[len('Bearer '):]
        row = self.store.one('SELECT * FROM tokens WHERE access_token = ?', (token,))
        if row is None or row['revoked'] or row['expires_at'] <= time.time():
            return None
        return token

    def refuse_unauthorised(self, request):
        """A 401 reply for a request without a valid bearer token, else None."""
        if not self.setting('require_bearer') or self.bearer(request) is not None:
            return None
        return listener.Reply(401, b'{"error": "invalid_token"}\n', content_type='application/json',
                              headers=[('WWW-Authenticate', 'Bearer realm="locker"')])

    def read_message(self, request, type_name):
        """The request's body as one message, or a refusing reply."""
        refused = self.refuse_unauthorised(request)
        if refused is not None:
            return None, refused
        if request.method != 'POST':
            return None, listener.text_reply(405, 'POST only')
        content_type = (request.header('Content-Type') or '').split(';')[0].strip()
        if content_type != MESSAGE_TYPE:
            return None, listener.text_reply(
                400, 'content type %r, expected %s' % (content_type, MESSAGE_TYPE))
        data = request.body.read_all()
        request.logged['body_file'] = self.keep_body(request, data)
        try:
            message = self.messages.decode(type_name, data)
        except codec.DecodeError as problem:
            return None, listener.text_reply(400, 'malformed %s: %s' % (type_name, problem))
        request.logged['message'] = message.to_dict()
        return message, None

    def keep_body(self, request, data):
        if request.log_id is None:
            return None
        path = os.path.join(self.state, 'bodies', '%d.bin' % request.log_id)
        with open(path, 'wb') as out:
            out.write(data)
        return path

    def envelope_reply(self, request, envelope):
        """The reply envelope, with what a matching rule adds to it."""
        rule = request.rule or {}
        if rule.get('policy') is not None:
            envelope.set('policy', rule['policy'])
        if rule.get('envelope'):
            envelope.update(rule['envelope'])
        return listener.Reply(200, envelope.encode(), content_type=MESSAGE_TYPE)

    def scripted_reply(self, rule):
        if 'json' in rule:
            data = (json.dumps(rule['json']) + '\n').encode()
        elif 'body_hex' in rule:
            data = bytes.fromhex(rule['body_hex'])
        else:
            data = rule.get('body', '').encode('utf-8')
        return listener.Reply(rule['status'], data, headers=list(rule.get('headers', {}).items()),
                              repeat=rule.get('repeat', 1))

    # Routing.

    def handle(self, request):
        path = request.path
        if path.startswith(self.CONTROL_PREFIX):
            return control.handle(self, request)
        if path == '/' and request.method in ('GET', 'HEAD'):
            return page.render(self)
        with self.settings_lock:
            paths = dict(self.settings['paths'])
        for endpoint, module in ENDPOINTS:
            target = paths[endpoint]
            if path == target or (target.endswith('/') and path.startswith(target)) or \
                    (endpoint == 'upload' and path.startswith(target + '/')):
                return getattr(module, endpoint)(self, request)
        return listener.text_reply(404, 'no such page: %s' % path)


ENDPOINTS = [
    ('browser_auth', oauth), ('programmatic_auth', oauth), ('token', oauth), ('email', oauth),
    ('upauth', protocol), ('clientstate', protocol), ('deleteuploadrequested', protocol),
    ('metadata', protocol), ('playlists', protocol), ('playlistentries', protocol),
    ('sample', protocol), ('uploadstate', protocol), ('getjobs', protocol),
    ('exportids', protocol), ('export', protocol), ('file', protocol), ('analytics', protocol),
    ('art', protocol), ('upload', resumable),
]
