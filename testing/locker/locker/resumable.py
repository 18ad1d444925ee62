"""The resumable audio upload: a JSON session request opens a session (its
control address in "Location", the data address in the body), a query with
"Content-Range: bytes */*" on the control address tells how many bytes the
service holds, and one PUT to the data address sends the audio, ranged when
it resumes. Received bytes go straight to a file and stay there when a
transfer is cut, so the next PUT can resume where the last one stopped.
"""

import base64
import hashlib
import json
import os
import re
import shutil
import threading
import time
import urllib.parse

from .listener import BLOCK, json_reply, text_reply
from .protocol import art_address, keep_art

INFO_KEY = 'uploader_service.KorvaneDoxelAdditionalInfo'
_RANGE = re.compile(r'^bytes (\d+)-(?:(\d+)/(\d+)|\*/\*)$')
_EXTENSIONS = {'audio/mpeg': '.mp3', 'audio/mp4': '.m4a', 'audio/x-m4p': '.m4p'}

_session_locks = {}
_session_locks_lock = threading.Lock()


def _lock_for(session_id):
    with _session_locks_lock:
        return _session_locks.setdefault(session_id, threading.Lock())


def _rejected(code, text, upload_id=''):
    return json_reply(200, {'errorMessage': {
        'reason': 'REQUEST_REJECTED', 'upload_id': upload_id,
        'additionalInfo': {INFO_KEY: {'completionInfo': {'customerSpecificInfo': {'ResponseCode': code}},
                                      'requestRejectedInfo': {'reasonDescription': text}}}}})


def _auth_required(locker, request):
    if locker.refuse_unauthorised(request) is None:
        return None
    return json_reply(401, {'errorMessage': {'reason': 'AUTH_REQUIRED'}},
                      headers=[('WWW-Authenticate', 'Bearer realm="locker"')])


def _session_reply(locker, request, session, headers=None):
    finished = session['state'] == 'FINALIZED'
    size = session['size']
    transfer = {'name': session['name'], 'status': 'COMPLETED' if finished else 'IN_PROGRESS',
                'bytesTransferred': session['received'],
                'bytesTotal': size if size > 0 else (session['received'] if finished else 0),
                'content_type': session['content_type']}
    status = {'state': session['state'], 'externalFieldTransfers': [transfer], 'upload_id': session['id']}
    if finished:
        track = locker.store.one('SELECT * FROM tracks WHERE id = ?', (session['track_id'],))
        status['additionalInfo'] = {INFO_KEY: {'completionInfo': {'customerSpecificInfo': {
            'ServerFileReference': '%s:%s' % (track['id'], (track['audio_sha256'] or '')[:16]),
            'AlbumArtUrl': session['album_art_url'] or track['album_art_url'] or ''}}}}
    else:
        base = locker.setting('upload_base') or request.base_url
        transfer['putInfo'] = {'url': '%s%s/put/%s' % (base, locker.path('upload'), session['id'])}
    return json_reply(200, {'sessionStatus': status}, headers=headers)


def _fields(document):
    """(inlined fields by name, the one external field) of a session
    request; ValueError when the document is not one."""
    if not isinstance(document, dict) or not isinstance(document.get('createSessionRequest'), dict):
        raise ValueError('no createSessionRequest')
    fields = document['createSessionRequest'].get('fields')
    if not isinstance(fields, list):
        raise ValueError('no fields array')
    inlined = {}
    external = []
    for field in fields:
        if not isinstance(field, dict) or len(field) != 1:
            raise ValueError('each field holds one "inlined" or "external" member')
        (kind, value), = field.items()
        if not isinstance(value, dict) or kind not in ('inlined', 'external'):
            raise ValueError('each field holds one "inlined" or "external" member')
        if kind == 'inlined':
            if not isinstance(value.get('name'), str) or not isinstance(value.get('content'), str):
                raise ValueError('an inlined field needs a name and a content')
            inlined[value['name']] = value['content']
        else:
            external.append(value)
    if len(external) != 1:
        raise ValueError('%d external fields, one expected' % len(external))
    if not isinstance(external[0].get('put'), dict):
        raise ValueError('the external field needs "put"')
    size = external[0].get('size', -1)
    if not isinstance(size, int):
        raise ValueError('"size" is an integer')
    return inlined, external[0]


def _open(locker, request):
    refused = _auth_required(locker, request)
    if refused:
        return refused
    if request.method != 'POST':
        return text_reply(405, 'POST opens a session')
    data = request.body.read_all(16 * 1024 * 1024)
    request.logged['body_file'] = locker.keep_body(request, data)
    try:
        document = json.loads(data.decode('utf-8'))
        inlined, external = _fields(document)
    except ValueError as problem:
        return json_reply(400, {'errorMessage': {'reason': 'BAD_REQUEST', 'message': str(problem)}})
    logged = {k: v for k, v in inlined.items() if k != 'AlbumArt'}
    if 'AlbumArt' in inlined:
        logged['AlbumArt'] = '(%d characters)' % len(inlined['AlbumArt'])
    request.logged['message'] = {'clientId': document.get('clientId'),
                                 'protocolVersion': document.get('protocolVersion'),
                                 'inlined': logged, 'external': external}
    track = locker.store.one('SELECT * FROM tracks WHERE id = ? AND deleted = 0',
                             (inlined.get('ServerId', ''),))
    if track is None:
        return _rejected(204, 'unknown_server_id')
    if urllib.parse.unquote(inlined.get('ClientId', '')) != track['client_id'] and track['client_id']:
        return _rejected(400, 'client_id_mismatch')
    forced = locker.store.one('SELECT id FROM jobs WHERE server_id = ? AND done = 0', (track['id'],))
    if track['audio_path'] and forced is None:
        return _rejected(200, 'already_uploaded')
    size = external.get('size', -1)
    if size > locker.setting('track_size_limit_mb') * 1048576:
        return _rejected(413, 'upload_too_large')
    session_id = locker.new_id('S')
    art_url = inlined.get('AlbumArtUrl') or None
    if 'AlbumArt' in inlined:
        try:
            picture = base64.b64decode(inlined['AlbumArt'], validate=True)
        except ValueError:
            picture = inlined['AlbumArt'].encode('utf-8')
        art_url = art_address(locker, request, keep_art(locker, picture))
    session = {'id': session_id, 'track_id': track['id'], 'client_id': track['client_id'],
               'fields': json.dumps(logged), 'filename': external.get('filename'), 'name': external.get('name'),
               'content_type': external.get('contentType'), 'size': size if size > 0 else -1, 'received': 0,
               'data_path': os.path.join(locker.state, 'uploads', session_id + '.part'), 'state': 'OPEN',
               'album_art_url': art_url, 'created': time.time()}
    open(session['data_path'], 'wb').close()
    locker.store.insert('sessions', session)
    location = '%s%s/session/%s' % (request.base_url, locker.path('upload'), session_id)
    return _session_reply(locker, request, session, headers=[('Location', location)])


def _query(locker, request, session_id):
    refused = _auth_required(locker, request)
    if refused:
        return refused
    if request.header('Content-Range') != 'bytes */*':
        return text_reply(400, 'a status query carries "Content-Range: bytes */*"')
    if request.body.read(1):
        return text_reply(400, 'a status query has no body')
    session = locker.store.one('SELECT * FROM sessions WHERE id = ?', (session_id,))
    if session is None:
        return text_reply(404, 'no such session')
    return _session_reply(locker, request, session)


def _finish(locker, request, session):
    track = locker.store.one('SELECT * FROM tracks WHERE id = ?', (session['track_id'],))
    target = os.path.join(locker.state, 'audio', track['id'] + _EXTENSIONS.get(session['content_type'], '.bin'))
    shutil.move(session['data_path'], target)
    digest = hashlib.sha256()
    with open(target, 'rb') as source:
        for block in iter(lambda: source.read(BLOCK), b''):
            digest.update(block)
    fields = json.loads(session['fields'])
    art_url = session['album_art_url']
    if 'AlbumArtStart' in fields and 'AlbumArtLength' in fields:
        with open(target, 'rb') as source:
            source.seek(int(fields['AlbumArtStart']))
            picture = source.read(int(fields['AlbumArtLength']))
        if picture:
            art_url = art_address(locker, request, keep_art(locker, picture))
    locker.store.update('tracks', 'id', track['id'], {
        'audio_path': target, 'audio_size': session['received'], 'audio_sha256': digest.hexdigest(),
        'audio_content_type': session['content_type'], 'status': 'uploaded',
        'album_art_url': art_url or track['album_art_url'], 'updated': locker.store.next_change()})
    locker.store.execute('UPDATE jobs SET done = 1 WHERE server_id = ?', (track['id'],))
    session.update({'state': 'FINALIZED', 'finished': time.time(), 'data_path': target, 'album_art_url': art_url})
    locker.store.update('sessions', 'id', session['id'], {'state': 'FINALIZED', 'finished': session['finished'],
                                                          'data_path': target, 'album_art_url': art_url})


def _put(locker, request, session_id):
    refused = _auth_required(locker, request)
    if refused:
        return refused
    if request.method != 'PUT':
        return text_reply(405, 'the data goes in a PUT')
    with _lock_for(session_id):
        session = locker.store.one('SELECT * FROM sessions WHERE id = ?', (session_id,))
        if session is None:
            return text_reply(404, 'no such session')
        if session['state'] == 'FINALIZED':
            return _session_reply(locker, request, session)
        if request.header('Content-Type') != session['content_type']:
            return _rejected(400, 'content_type_mismatch', session_id)
        start = 0
        announced = request.header('Content-Range')
        if announced is not None:
            match = _RANGE.match(announced)
            if not match:
                return _rejected(400, 'bad_content_range', session_id)
            start = int(match.group(1))
            if match.group(3) is not None and session['size'] > 0 and int(match.group(3)) != session['size']:
                return _rejected(400, 'size_mismatch', session_id)
        if start not in (0, session['received']):
            return _rejected(400, 'range_does_not_continue', session_id)
        received = start
        limit = locker.setting('track_size_limit_mb') * 1048576
        with open(session['data_path'], 'r+b') as out:
            out.seek(start)
            out.truncate()
            try:
                while received <= limit:
                    data = request.body.read()
                    if not data:
                        break
                    out.write(data)
                    received += len(data)
            finally:
                out.flush()
                session['received'] = received
                locker.store.update('sessions', 'id', session_id, {'received': received})
        if received > limit:
            return _rejected(413, 'upload_too_large', session_id)
        if not request.body.complete:
            return _session_reply(locker, request, session)  # the listener closes instead
        if session['size'] > 0 and received > session['size']:
            return _rejected(400, 'more_bytes_than_announced', session_id)
        if session['size'] < 0 or received == session['size']:
            _finish(locker, request, session)
        return _session_reply(locker, request, session)


def upload(locker, request):
    rest = request.path[len(locker.path('upload')):]
    if rest in ('', '/'):
        return _open(locker, request)
    parts = rest.strip('/').split('/')
    if len(parts) == 2 and parts[0] == 'session':
        return _query(locker, request, parts[1])
    if len(parts) == 2 and parts[0] == 'put':
        return _put(locker, request, parts[1])
    return text_reply(404, 'no such upload address')
