"""The control endpoint: JSON requests under "/_locker/" with which a test
scripts the service and reads its state. README.md lists them."""

import json
import os
import shutil
import time

from . import protocol
from .faults import RuleError
from .listener import BodyError, json_reply

PREFIX = '/_locker/'


class ControlError(ValueError):
    pass


def _document(request):
    data = request.body.read_all(4 * 1024 * 1024)
    if not data:
        return {}
    try:
        return json.loads(data.decode('utf-8'))
    except ValueError as problem:
        raise ControlError('the body is not JSON: %s' % problem)


def _require(document, *names):
    if not isinstance(document, dict):
        raise ControlError('a JSON object is expected')
    for name in names:
        if name not in document:
            raise ControlError('"%s" is missing' % name)


def _settings(locker, request):
    if request.method == 'POST':
        document = _document(request)
        _require(document)
        for verdict in list(document.get('verdicts', {}).values()) + (
                [document['default_verdict']] if 'default_verdict' in document else []):
            protocol.verify_verdict(verdict)
        locker.configure(document)
    with locker.settings_lock:
        return json_reply(200, locker.settings)


def _verdicts(locker, request):
    document = _document(request)
    _require(document)
    for verdict in document.values():
        protocol.verify_verdict(verdict)
    locker.configure({'verdicts': document})
    return json_reply(200, locker.setting('verdicts'))


def _rules(locker, request):
    if request.method == 'POST':
        document = _document(request)
        rules = document if isinstance(document, list) else [document]
        return json_reply(200, {'ids': [locker.rules.add(rule) for rule in rules]})
    if request.method == 'DELETE':
        locker.rules.clear()
    return json_reply(200, locker.rules.list())


def _files(locker, request):
    document = _document(request)
    _require(document, 'client_id', 'path')
    path = os.path.abspath(document['path'])
    if not os.path.isfile(path):
        raise ControlError('no file at %s' % path)
    offset = int(document.get('offset', 0))
    length = int(document.get('length', os.path.getsize(path) - offset))
    locker.store.execute('INSERT OR REPLACE INTO files (client_id, path, offset, length) VALUES (?, ?, ?, ?)',
                         (document['client_id'], path, offset, length))
    return json_reply(200, {'client_id': document['client_id'], 'path': path, 'offset': offset,
                            'length': length})


TRACK_FIELDS = ('title', 'artist', 'album', 'album_artist', 'track_number', 'disc_number',
                'total_disc_count', 'duration_millis', 'client_id', 'uploader_id')


def _tracks(locker, request):
    """Puts a track into the locker as if bought or uploaded elsewhere."""
    document = _document(request)
    _require(document, 'title')
    unknown = set(document) - set(TRACK_FIELDS) - {'audio_path', 'purchased', 'promotional', 'status'}
    if unknown:
        raise ControlError('unknown track fields: %s' % ', '.join(sorted(unknown)))
    track_id = locker.new_id('T')
    values = {name: document.get(name) for name in TRACK_FIELDS}
    values.update({'id': track_id, 'status': document.get('status', 'uploaded'),
                   'purchased': int(bool(document.get('purchased'))),
                   'promotional': int(bool(document.get('promotional'))),
                   'updated': locker.store.next_change()})
    if document.get('audio_path'):
        source = document['audio_path']
        if not os.path.isfile(source):
            raise ControlError('no file at %s' % source)
        target = os.path.join(locker.state, 'audio', track_id + '.mp3')
        shutil.copyfile(source, target)
        values.update({'audio_path': target, 'audio_size': os.path.getsize(target),
                       'audio_content_type': 'audio/mpeg'})
    locker.store.insert('tracks', values)
    return json_reply(200, {'id': track_id})


def _jobs(locker, request):
    if request.method == 'DELETE':
        locker.store.execute('DELETE FROM jobs')
        return json_reply(200, {'deleted': True})
    document = _document(request)
    _require(document, 'client_id', 'server_id')
    status = document.get('status', 'FORCE_REUPLOAD')
    if status not in ('FORCE_REUPLOAD', 'UPLOAD_REQUESTED'):
        raise ControlError('a job status is FORCE_REUPLOAD or UPLOAD_REQUESTED')
    job_id = locker.store.insert('jobs', {'client_id': document['client_id'],
                                          'server_id': document['server_id'], 'status': status})
    return json_reply(200, {'id': job_id})


def _tokens(locker, request, action):
    now = time.time()
    if action == 'expire':
        locker.store.execute('UPDATE tokens SET expires_at = ? WHERE expires_at > ?', (now, now))
        return json_reply(200, {'expired': True})
    if action == 'revoke':
        locker.store.execute('UPDATE tokens SET revoked = 1')
        return json_reply(200, {'revoked': True})
    document = _document(request)
    _require(document)
    access = document.get('access_token') or locker.new_id('ya29.')
    refresh = document.get('refresh_token') or locker.new_id('1/')
    expires_in = int(document.get('expires_in', locker.setting('token_expires_in')))
    locker.store.execute('INSERT OR REPLACE INTO tokens (access_token, refresh_token, expires_at, created) '
                         'VALUES (?, ?, ?, ?)', (access, refresh, now + expires_in, now))
    return json_reply(200, {'access_token': access, 'refresh_token': refresh, 'expires_in': expires_in})


def _listeners(locker, request):
    if request.method == 'POST':
        document = _document(request)
        _require(document, 'name', 'host')
        url = locker.add_listener(document['name'], document['host'], bool(document.get('tls', True)),
                                  document.get('certificate', 'default'))
        return json_reply(200, {'url': url})
    return json_reply(200, {name: server.url for name, server in locker.listeners.items()})


# The locker's data. The tokens and codes the sign-in handed out, and the
# request log, belong to the service rather than to the locker.
DATA_TABLES = ('tracks', 'playlists', 'playlist_entries', 'challenges', 'files', 'sessions', 'upload_states',
               'jobs', 'machines', 'analytics', 'album_art', 'download_links', 'counters')


def _clear(locker):
    with locker.store.transaction() as store:
        for table in DATA_TABLES:
            store.execute('DELETE FROM %s' % table)
    return json_reply(200, {'cleared': True})


def _state(locker):
    tables = ('tracks', 'playlists', 'playlist_entries', 'challenges', 'sessions', 'upload_states', 'jobs',
              'machines', 'analytics', 'files')
    state = {'database': locker.store.path, 'roots': locker.certificates.roots,
             'listeners': {name: server.url for name, server in locker.listeners.items()}}
    for table in tables:
        rows = locker.store.all('SELECT * FROM %s' % table)
        for row in rows:
            for key, value in row.items():
                if isinstance(value, bytes):
                    row[key] = value.hex()
        state[table] = rows
    return state


def handle(locker, request):
    what = request.path[len(PREFIX):].strip('/')
    try:
        if what == 'state':
            return json_reply(200, _state(locker))
        if what == 'settings':
            return _settings(locker, request)
        if what == 'verdicts' and request.method == 'POST':
            return _verdicts(locker, request)
        if what == 'rules':
            return _rules(locker, request)
        if what == 'files' and request.method == 'POST':
            return _files(locker, request)
        if what == 'tracks' and request.method == 'POST':
            return _tracks(locker, request)
        if what == 'jobs' and request.method in ('POST', 'DELETE'):
            return _jobs(locker, request)
        if what in ('tokens', 'tokens/expire', 'tokens/revoke') and request.method == 'POST':
            return _tokens(locker, request, what.partition('/')[2])
        if what == 'listeners':
            return _listeners(locker, request)
        if what == 'reset' and request.method == 'POST':
            locker.rules.clear()
            locker.reset_settings()
            # A handed file lives in the folder of the test that handed it,
            # which is gone by the next test: checking a later answer
            # against it would be a service fault.
            locker.store.execute('DELETE FROM files')
            return json_reply(200, {'reset': True})
        if what == 'clear' and request.method == 'POST':
            return _clear(locker)
        if what == 'requests':
            return json_reply(200, locker.store.requests(int(request.arg('since', '0') or 0)))
    except (ControlError, RuleError, BodyError, ValueError, KeyError, OSError) as problem:
        return json_reply(400, {'error': str(problem)})
    return json_reply(404, {'error': 'no control action %s %s' % (request.method, request.path)})
