"""The service's message endpoints ("/upzk/..."), the track export and
download, album art and the analytics log."""

import base64
import hashlib
import hmac
import json
import os
import secrets
import time

from .listener import MESSAGE_TYPE, Reply, json_reply, text_reply

# Verdict name -> TrackSampleResponse code.
VERDICTS = {
    'match': 1, 'upload': 2, 'invalid_signature': 3, 'already_exists': 4, 'transient': 5,
    'permanent': 6, 'track_limit': 7, 'reject_store': 8, 'reject_label': 9, 'reject_drm': 10,
    'upload_no_server_id': 2,
}
# Track status in the locker after a verdict code; other codes leave it
# 'failed', a transient error leaves it as it was.
STATUS_AFTER = {1: 'matched', 2: 'upload_requested', 4: 'already_exists', 7: 'track_limit',
                8: 'rejected', 9: 'rejected', 10: 'rejected'}
# The statuses of tracks that count against the locker's track limit.
IN_LOCKER = ('matched', 'already_exists', 'upload_requested', 'uploaded', 'challenged')
CHALLENGES = ('hash', 'md5', 'fingerprint', 'sample')


def _envelope(locker, response_type):
    return locker.messages.new('UploadResponse', {'response_type': response_type})


def upauth(locker, request):
    message, refused = locker.read_message(request, 'UpAuthRequest')
    if refused:
        return refused
    uploader = locker.setting('uploader_id') or message['uploader_id']
    locker.store.execute(
        'INSERT OR REPLACE INTO machines (uploader_id, friendly_name, mac_identifier, hash_identifier, '
        'authorised) VALUES (?, ?, ?, ?, ?)',
        (uploader, message['friendly_name'], message['mac_identifier'], message['hash_identifier'],
         time.time()))
    reply = _envelope(locker, 'AUTH_RESPONSE')
    status = locker.take_setting('auth_status')
    if status is not None:
        reply['auth_status'] = status
    if locker.setting('auth_error'):
        reply['auth_error'] = True
    reply.mutable('upauth_response')['uploader_id'] = uploader
    return locker.envelope_reply(request, reply)


def _live_tracks(locker, other_than=''):
    return locker.store.one('SELECT COUNT(*) AS n FROM tracks WHERE deleted = 0 AND id != ? AND status IN '
                            '(%s)' % ', '.join('?' * len(IN_LOCKER)), (other_than,) + IN_LOCKER)['n']


def clientstate(locker, request):
    message, refused = locker.read_message(request, 'ClientStateRequest')
    if refused:
        return refused
    since = message['get_purchased_tracks_since']
    purchased = locker.store.one('SELECT COUNT(*) AS n FROM tracks WHERE deleted = 0 AND purchased = 1 '
                                 'AND updated >= ?', (since,))['n']
    reply = _envelope(locker, 'CLIENT_STATE_RESPONSE')
    count = _live_tracks(locker)
    state = reply.mutable('clientstate_response')
    state.update({'locker_track_limit': locker.setting('locker_track_limit'),
                  'user_songs_in_locker': count,
                  'track_size_limit_in_mb': locker.setting('track_size_limit_mb'),
                  'user_purchased_tracks_since': purchased,
                  'total_track_count': count})
    overrides = locker.setting('override_config')
    if overrides:
        state['override_config'] = {'value': overrides}
    return locker.envelope_reply(request, reply)


def deleteuploadrequested(locker, request):
    message, refused = locker.read_message(request, 'DeleteUploadRequestedRequest')
    if refused:
        return refused
    locker.store.execute("UPDATE tracks SET deleted = 1, updated = ? WHERE uploader_id = ? AND "
                         "status = 'upload_requested' AND audio_path IS NULL AND deleted = 0",
                         (locker.store.next_change(), message['uploader_id']))
    reply = _envelope(locker, 'DELETE_UPLOAD_REQUESTED_RESPONSE')
    reply['auth_status'] = 'OK'
    return locker.envelope_reply(request, reply)


# Tracks and verdicts.

def _verdict_for(locker, client_id):
    with locker.settings_lock:
        if client_id in locker.settings['verdicts']:
            return locker.take_setting('verdicts', client_id)
    return locker.take_setting('default_verdict')


def _store_track(locker, track, uploader):
    """The locker's row for a track the client sent, made or refreshed."""
    client_id = track['client_id']
    row = locker.store.one('SELECT * FROM tracks WHERE client_id = ? AND uploader_id = ? AND deleted = 0',
                           (client_id, uploader))
    values = {'title': track['title'], 'artist': track['artist'], 'album': track['album'],
              'album_artist': track['album_artist'], 'track_number': track['track_number'],
              'disc_number': track['disc_number'], 'total_disc_count': track['total_disc_count'],
              'duration_millis': track['duration_millis'], 'estimated_size': track['estimated_size'],
              'metadata': track.encode(), 'updated': locker.store.next_change()}
    if row is None:
        values.update({'id': locker.new_id('T'), 'client_id': client_id, 'uploader_id': uploader,
                       'status': 'pending'})
        locker.store.insert('tracks', values)
        return locker.store.one('SELECT * FROM tracks WHERE id = ?', (values['id'],))
    locker.store.update('tracks', 'id', row['id'], values)
    return dict(row, **values)


def _apply_verdict(locker, row, verdict, response):
    """Records a plain verdict on a track and fills its TrackSampleResponse."""
    name = verdict if isinstance(verdict, str) else None
    code = VERDICTS[name] if name else int(verdict['code'])
    if code in (1, 2, 4) and row['status'] in ('pending', 'challenged') and \
            _live_tracks(locker, row['id']) >= locker.setting('locker_track_limit'):
        code = 7
    elif code == 2 and row['audio_path']:
        code = 4  # the locker holds this file already
    if code == 5:
        status = row['status']
    elif code in (1, 4) and row['audio_path']:
        status = 'uploaded'
    else:
        status = STATUS_AFTER.get(code, 'failed')
    locker.store.update('tracks', 'id', row['id'], {'status': status, 'verdict': code,
                                                    'updated': locker.store.next_change()})
    response.update({'client_track_id': row['client_id'], 'response_code': code})
    if code not in (3, 5) and name != 'upload_no_server_id':
        response['server_track_id'] = row['id']


def _check_verdict(verdict):
    if isinstance(verdict, dict) and 'challenge' in verdict:
        if verdict['challenge'] not in CHALLENGES:
            raise ValueError('challenge kinds: %s' % ', '.join(CHALLENGES))
        for key in ('then', 'otherwise'):
            if key in verdict:
                _check_verdict(verdict[key])
    elif isinstance(verdict, dict):
        if not isinstance(verdict.get('code'), int):
            raise ValueError('a verdict object holds "challenge" or a "code"')
    elif verdict not in VERDICTS:
        raise ValueError('verdicts: %s, {"code": N} or {"challenge": KIND}' % ', '.join(sorted(VERDICTS)))


def _issue_challenge(locker, row, verdict, reply):
    kind = verdict['challenge']
    info = locker.messages.new('ChallengeInfo', {
        'client_track_id': row['client_id'],
        'start_millis': int(verdict.get('start_millis', 30000)),
        'duration_millis': int(verdict.get('duration_millis', 15000)),
        'challenge_timestamp': int(time.time() * 1000),
    })
    seed = None
    if kind in ('hash', 'md5'):
        seed = bytes.fromhex(verdict['seed_hex']) if 'seed_hex' in verdict else secrets.token_bytes(16)
        info['enhanced_challenge'] = {'hash_algorithm': 'SHA_256' if kind == 'hash' else 'MD5',
                                      'random_seed': seed}
    elif kind == 'fingerprint':
        info['client_fp_challenge'] = {'fingerprint_algorithm': 'LIGHTMP3FP_CLIENT'}
    signature = locker.sign(info.encode())
    reply.mutable('metadata_response').add('signed_challenge_info', {'challenge_info': info,
                                                                    'signature': signature})
    locker.store.insert('challenges', {
        'client_id': row['client_id'], 'kind': kind, 'seed': seed, 'start_millis': info['start_millis'],
        'duration_millis': info['duration_millis'], 'signature': signature,
        'then_verdict': json.dumps(verdict.get('then', 'match')),
        'otherwise_verdict': json.dumps(verdict.get('otherwise', 'upload')), 'issued': time.time()})
    locker.store.update('tracks', 'id', row['id'], {'status': 'challenged'})


def metadata(locker, request):
    message, refused = locker.read_message(request, 'UploadMetadataRequest')
    if refused:
        return refused
    reply = _envelope(locker, 'METADATA_RESPONSE')
    reply.mutable('metadata_response')
    for track in message['track']:
        row = _store_track(locker, track, message['uploader_id'])
        verdict = _verdict_for(locker, track['client_id'])
        if isinstance(verdict, dict) and 'challenge' in verdict:
            _issue_challenge(locker, row, verdict, reply)
        else:
            _apply_verdict(locker, row, verdict, reply['metadata_response'].add('track_sample_response'))
    return locker.envelope_reply(request, reply)


def hash_answer(seed, path, offset, length):
    """The answer a client must give to a content-hash challenge: SHA-256 of
    the seed and the file's byte range, Base64 without its one "=" (43
    characters)."""
    digest = hashlib.sha256(seed)
    with open(path, 'rb') as source:
        source.seek(offset)
        left = length
        while left > 0:
            block = source.read(min(32768, left))
            if not block:
                break
            digest.update(block)
            left -= len(block)
    return base64.b64encode(digest.digest()).decode('ascii')[:-1]


def _judge(locker, challenge, track_sample):
    """Checks one answer; returns the result word and keeps what came."""
    kind = challenge['kind']
    values = {}
    result = 'unchecked'
    if kind in ('hash', 'md5'):
        answer = track_sample['enhanced_challenge_response'] if track_sample.has(
            'enhanced_challenge_response') else None
        values['answer'] = answer.decode('latin-1') if answer is not None else None
        handed = locker.store.one('SELECT * FROM files WHERE client_id = ?', (challenge['client_id'],))
        if answer is None:
            result = 'unanswered'
        elif kind == 'md5':
            result = 'wrong'  # the client has no MD5 answer to give
        elif handed is not None:
            expected = hash_answer(challenge['seed'], handed['path'], handed['offset'], handed['length'])
            values['expected'] = expected
            result = 'correct' if _same(expected.encode(), answer) else 'wrong'
    else:
        if track_sample.has('sample'):
            sample = track_sample['sample']
            path = os.path.join(locker.state, 'samples', '%d.bin' % challenge['id'])
            with open(path, 'wb') as out:
                out.write(sample)
            values.update({'sample_path': path, 'sample_size': len(sample)})
            result = 'received' if sample else 'empty'
        else:
            result = 'unanswered'
    values['result'] = result
    locker.store.update('challenges', 'id', challenge['id'], values)
    return result


def _same(a, b):
    return hmac.compare_digest(a, b)


def keep_art(locker, data):
    art_id = hashlib.sha256(data).hexdigest()[:16]
    path = os.path.join(locker.state, 'art', art_id + '.img')
    if not os.path.exists(path):
        with open(path, 'wb') as out:
            out.write(data)
    locker.store.execute('INSERT OR IGNORE INTO album_art (id, path, size, created) VALUES (?, ?, ?, ?)',
                         (art_id, path, len(data), time.time()))
    return art_id


def art_address(locker, request, art_id):
    return '%s%s%s' % (request.base_url, locker.path('art'), art_id)


def sample(locker, request):
    message, refused = locker.read_message(request, 'UploadSampleRequest')
    if refused:
        return refused
    reply = _envelope(locker, 'SAMPLE_RESPONSE')
    responses = reply.mutable('sample_response')
    for track_sample in message['track_sample']:
        signed = track_sample['signed_challenge_info']
        info = signed['challenge_info']
        response = responses.add('track_sample_response')
        challenge = locker.store.one('SELECT * FROM challenges WHERE signature = ?', (signed['signature'],))
        if challenge is None or not _same(locker.sign(info.encode()), signed['signature']):
            response.update({'client_track_id': info['client_track_id'], 'response_code': 3})
            continue
        row = locker.store.one('SELECT * FROM tracks WHERE client_id = ? AND deleted = 0 ORDER BY updated '
                               'DESC', (challenge['client_id'],))
        if row is None:
            response.update({'client_track_id': info['client_track_id'], 'response_code': 6})
            continue
        result = _judge(locker, challenge, track_sample)
        good = result in ('correct', 'unchecked', 'received')
        _apply_verdict(locker, row, json.loads(challenge['then_verdict' if good else 'otherwise_verdict']),
                       response)
        art = track_sample['user_album_art']
        if art.has('user_album_art') and art['user_album_art']:
            url = art_address(locker, request, keep_art(locker, art['user_album_art']))
            locker.store.update('tracks', 'id', row['id'], {'album_art_url': url})
            response['album_art_url'] = url
        elif art.has('album_art_url'):
            locker.store.update('tracks', 'id', row['id'], {'album_art_url': art['album_art_url']})
    return locker.envelope_reply(request, reply)


def _playlist_like(locker, request, type_name, list_field, table, response_field, entry_field):
    message, refused = locker.read_message(request, type_name)
    if refused:
        return refused
    operation = message['upload_operation']['operation']
    uploader = message['uploader_id']
    reply = _envelope(locker, 'PLAYLIST_RESPONSE' if table == 'playlists' else 'PLAYLIST_ENTRY_RESPONSE')
    responses = reply.mutable(response_field)
    for item in message[list_field]:
        client_id = item['client_id']
        row = locker.store.one('SELECT * FROM %s WHERE client_id = ? AND uploader_id = ?' % table,
                               (client_id, uploader))
        if row is None and item['id']:
            row = locker.store.one('SELECT * FROM %s WHERE id = ?' % table, (item['id'],))
        values = {'metadata': item.encode(), 'updated': locker.store.next_change()}
        if table == 'playlists':
            values['name'] = item['name']
        else:
            values.update({'playlist_id': item['playlist_id'], 'track_id': item['track_id']})
        status = 'OK'
        if operation == 3:  # delete
            if row is None:
                status = 'SOFT_ERROR'
            else:
                values['deleted'] = 1
                locker.store.update(table, 'id', row['id'], values)
        elif row is None:
            values.update({'id': locker.new_id('P' if table == 'playlists' else 'E'), 'client_id': client_id,
                           'uploader_id': uploader})
            locker.store.insert(table, values)
            row = values
        else:
            if operation == 1:
                status = 'ALREADY_EXISTS'
            values['deleted'] = 0
            locker.store.update(table, 'id', row['id'], values)
        entry = responses.add(entry_field, {'response_status': {'response_code': status},
                                            'client_id': client_id})
        if row is not None:
            entry['server_id'] = row['id']
    return locker.envelope_reply(request, reply)


def playlists(locker, request):
    return _playlist_like(locker, request, 'UploadPlaylistRequest', 'playlist', 'playlists',
                          'playlist_response', 'playlist_response')


def playlistentries(locker, request):
    return _playlist_like(locker, request, 'UploadPlaylistEntryRequest', 'playlist_entry',
                          'playlist_entries', 'playlist_entry_response', 'playlist_entry_response')


def uploadstate(locker, request):
    message, refused = locker.read_message(request, 'UpdateUploadStateRequest')
    if refused:
        return refused
    field = message.field('state')
    name = dict((number, name) for name, number in field.enum_type.values)[message['state']]
    locker.store.insert('upload_states', {'uploader_id': message['uploader_id'], 'state': name,
                                          'time': time.time()})
    return locker.envelope_reply(request, _envelope(locker, 'UPDATE_UPLOAD_STATE_RESPONSE'))


def getjobs(locker, request):
    message, refused = locker.read_message(request, 'GetJobsRequest')
    if refused:
        return refused
    reply = _envelope(locker, 'GETJOBS_RESPONSE')
    jobs = reply.mutable('getjobs_response')
    jobs['get_tracks_success'] = True
    for row in locker.store.all('SELECT client_id, server_id, status FROM jobs WHERE done = 0 ORDER BY id'):
        jobs.add('tracks_to_upload', {'client_id': row['client_id'], 'server_id': row['server_id'],
                                      'status': row['status']})
    for row in locker.store.all("SELECT id, client_id FROM tracks WHERE uploader_id = ? AND deleted = 0 AND "
                                "status = 'upload_requested' AND audio_path IS NULL ORDER BY updated",
                                (message['uploader_id'],)):
        jobs.add('tracks_to_upload', {'client_id': row['client_id'], 'server_id': row['id'],
                                      'status': 'UPLOAD_REQUESTED'})
    return locker.envelope_reply(request, reply)


# Export and download.

def exportids(locker, request):
    message, refused = locker.read_message(request, 'GetTracksToExportRequest')
    if refused:
        return refused
    if not message['client_id'].startswith('vexa:'):
        return text_reply(400, 'client id must start with "vexa:"')
    condition = 'deleted = 0 AND audio_path IS NOT NULL AND updated >= ?'
    if message['export_type'] == 2:
        condition += ' AND (purchased = 1 OR promotional = 1)'
    since = message['updated_min']
    newest = locker.store.one('SELECT MAX(updated) AS m FROM tracks WHERE ' + condition, (since,))['m']
    if newest is None and since > 0:
        return Reply(304)
    token = message['continuation_token']
    start = int(token) if token.isdigit() else 0
    size = max(1, int(locker.setting('export_page_size')))
    rows = locker.store.all('SELECT * FROM tracks WHERE %s ORDER BY updated, id LIMIT ? OFFSET ?' % condition,
                            (since, size + 1, start))
    reply = locker.messages.new('GetTracksToExportResponse', {'status': 'OK'})
    for row in rows[:size]:
        info = reply.add('download_track_info', {'id': row['id'], 'track_size': row['audio_size'] or 0})
        for name in ('title', 'album', 'album_artist', 'artist', 'track_number', 'disc_number',
                     'total_disc_count'):
            if row[name] not in (None, ''):
                info[name] = row[name]
    if len(rows) > size:
        reply['continuation_token'] = str(start + size)
    reply['updated_min'] = newest or since
    return Reply(200, reply.encode(), content_type=MESSAGE_TYPE)


def export(locker, request):
    refused = locker.refuse_unauthorised(request)
    if refused:
        return refused
    if not (request.header('X-Device-ID') or '').startswith('vexa:'):
        return text_reply(400, 'X-Device-ID "vexa:..." missing')
    if request.arg('version') != '2':
        return text_reply(400, 'version 2 expected')
    row = locker.store.one('SELECT * FROM tracks WHERE id = ? AND deleted = 0 AND audio_path IS NOT NULL',
                           (request.arg('songid', ''),))
    if row is None:
        return text_reply(404, 'no such track')
    link = secrets.token_urlsafe(16)
    locker.store.insert('download_links', {'token': link, 'track_id': row['id'], 'created': time.time()})
    base = locker.setting('download_base') or request.base_url
    url = '%s%s?id=%s&sig=%s' % (base, locker.path('file'), row['id'], link)
    return json_reply(200, {'url': url}, headers=[('Set-Cookie', 'locker_dl=%s; Path=/; HttpOnly' % link)])


def file(locker, request):
    link = locker.store.one('SELECT * FROM download_links WHERE token = ?', (request.arg('sig', ''),))
    if link is None or link['track_id'] != request.arg('id'):
        return text_reply(403, 'download link not valid')
    if not (request.arg('targetkbps') or '').isdigit():
        return text_reply(400, 'targetkbps missing')
    row = locker.store.one('SELECT * FROM tracks WHERE id = ?', (link['track_id'],))
    if row is None or not row['audio_path'] or not os.path.exists(row['audio_path']):
        return text_reply(404, 'no audio for this track')
    return Reply(200, path=row['audio_path'], content_type=row['audio_content_type'] or 'audio/mpeg')


def art(locker, request):
    art_id = request.path[len(locker.path('art')):]
    row = locker.store.one('SELECT * FROM album_art WHERE id = ?', (art_id,))
    if row is None:
        return text_reply(404, 'no such picture')
    return Reply(200, path=row['path'], content_type='application/octet-stream')


def analytics(locker, request):
    message, refused = locker.read_message(request, 'wireless_pellis_quilm_quilmlog.LogRequest')
    if refused:
        return refused
    locker.store.insert('analytics', {'time': time.time(), 'report': json.dumps(message.to_dict())})
    return Reply(200)


def verify_verdict(verdict):
    """Raises ValueError for a verdict the service does not know."""
    if isinstance(verdict, list):
        if not verdict:
            raise ValueError('an empty verdict list')
        for each in verdict:
            _check_verdict(each)
    else:
        _check_verdict(verdict)

