"""Audio both ways: the resumable upload (sessions, status queries, ranged
and chunked data, cuts that keep partial data) and the export listing with
the download it leads to."""

import base64
import hashlib
import http.client
import json
import os
import ssl
import unittest
import urllib.parse

from support import MESSAGE_TYPE, LockerTest

AUDIO = bytes((i * 7 + i // 256) & 0xFF for i in range(5000))


class UploadTest(LockerTest):
    scheme = 'https'

    def requested_track(self, client_id):
        self.control('verdicts', {client_id: 'upload'})
        reply = self.post('/upzk/metadata', 'UploadMetadataRequest', {
            'uploader_id': 'm', 'track': [{'client_id': client_id, 'title': 'Up ' + client_id}]}).message()
        return reply['metadata_response']['track_sample_response'][0]['server_track_id']

    def session_request(self, fields, size=None, content_type='audio/mpeg', externals=1):
        external = {'contentType': content_type, 'filename': 'song.mp3', 'name': '/music/song.mp3', 'put': {}}
        if size is not None:
            external['size'] = size
        elements = [{'inlined': {'content': 'lofter-uploader-title-8', 'contentType': 'text/plain',
                                 'name': 'title'}}] + [{'external': external}] * externals
        elements += [{'inlined': {'content': value, 'name': name}} for name, value in sorted(fields.items())]
        document = {'clientId': 'Lofter Uploader', 'createSessionRequest': {'fields': elements},
                    'protocolVersion': '0.8'}
        return (json.dumps(document, sort_keys=True, separators=(',', ':')) + '\n').encode()

    def open_session(self, client_id, server_id, size=None, **fields):
        fields = dict({'ClientId': client_id, 'ServerId': server_id, 'SyncNow': 'true'}, **fields)
        reply = self.call('POST', '/uploadzk/hollinagent', self.session_request(fields, size),
                          dict(self.bearer(), Expect=''))
        self.assertEqual(reply.status, 200, reply.body)
        return reply

    def query(self, location):
        reply = self.call('GET', location, headers=dict(self.bearer(), **{'Content-Range': 'bytes */*'}))
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()['sessionStatus']

    def put(self, url, body, content_range=None, chunked=False):
        headers = dict(self.bearer(), **{'Content-Type': 'audio/mpeg', 'Expect': ''})
        if content_range:
            headers['Content-Range'] = content_range
        if chunked:
            headers['Transfer-Encoding'] = 'chunked'
            body = iter([body[i:i + 700] for i in range(0, len(body), 700)])
        parts = urllib.parse.urlsplit(url)
        connection = self.connection('%s://%s' % (parts.scheme, parts.netloc))
        try:
            connection.request('PUT', parts.path + '?' + parts.query if parts.query else parts.path, body=body,
                               headers=headers, encode_chunked=chunked)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def put_json(self, url, body, content_range=None, chunked=False):
        status, data = self.put(url, body, content_range, chunked)
        return status, json.loads(data.decode())

    def put_cut(self, url, body, chunked=False):
        """A PUT that the service cuts: the client sees the connection end,
        as a reset, a closed reply or a TLS stream that ends mid-record."""
        with self.assertRaises((ConnectionError, http.client.HTTPException, ssl.SSLError)):
            self.put(url, body, chunked=chunked)

    def test_upload_resumes_after_a_cut_and_completes(self):
        server_id = self.requested_track('u1')
        opened = self.open_session('u1', server_id, size=len(AUDIO))
        location = opened.headers['Location']
        status = opened.json()['sessionStatus']
        self.assertEqual(status['state'], 'OPEN')
        transfer, = status['externalFieldTransfers']
        self.assertEqual((transfer['status'], transfer['bytesTransferred'], transfer['bytesTotal']),
                         ('IN_PROGRESS', 0, 5000))
        put_url = transfer['putInfo']['url']
        self.assertIn(location.rsplit('/', 1)[1], put_url)

        self.control('rules', {'path': urllib.parse.urlsplit(put_url).path, 'cut_request_after': 2000, 'times': 1})
        self.put_cut(put_url, AUDIO)
        held = self.query(location)['externalFieldTransfers'][0]
        self.assertEqual((held['bytesTransferred'], held['bytesTotal']), (2000, 5000))

        self.assertEqual(self.put_json(put_url, AUDIO[1000:], 'bytes 1000-4999/5000')[1]['errorMessage']
                         ['additionalInfo']['uploader_service.KorvaneDoxelAdditionalInfo']['requestRejectedInfo']
                         ['reasonDescription'], 'range_does_not_continue')
        code, done = self.put_json(put_url, AUDIO[2000:], 'bytes 2000-4999/5000')
        self.assertEqual(code, 200)
        status = done['sessionStatus']
        self.assertEqual(status['state'], 'FINALIZED')
        transfer, = status['externalFieldTransfers']
        self.assertEqual((transfer['status'], transfer['bytesTransferred'], transfer['bytesTotal']),
                         ('COMPLETED', 5000, 5000))
        reference = status['additionalInfo']['uploader_service.KorvaneDoxelAdditionalInfo']['completionInfo'][
            'customerSpecificInfo']['ServerFileReference']
        self.assertTrue(reference.startswith(server_id))
        row = self.locker.store.one('SELECT * FROM tracks WHERE id = ?', (server_id,))
        self.assertEqual((row['status'], row['audio_size'], row['audio_sha256']),
                         ('uploaded', 5000, hashlib.sha256(AUDIO).hexdigest()))
        self.assertEqual(self.query(location)['state'], 'FINALIZED')

        again = self.open_session('u1', server_id, size=len(AUDIO)).json()['errorMessage']
        self.assertEqual(again['additionalInfo']['uploader_service.KorvaneDoxelAdditionalInfo']['completionInfo']
                         ['customerSpecificInfo']['ResponseCode'], 200)

    def test_unknown_length_goes_chunked_and_resumes_open_ended(self):
        server_id = self.requested_track('u2')
        opened = self.open_session('u2', server_id)
        put_url = opened.json()['sessionStatus']['externalFieldTransfers'][0]['putInfo']['url']
        self.control('rules', {'path': urllib.parse.urlsplit(put_url).path, 'cut_request_after': 3000, 'times': 1})
        self.put_cut(put_url, AUDIO, chunked=True)
        held = self.query(opened.headers['Location'])['externalFieldTransfers'][0]
        self.assertEqual((held['bytesTransferred'], held['bytesTotal']), (3000, 0))
        code, done = self.put_json(put_url, AUDIO[3000:], 'bytes 3000-*/*', chunked=True)
        self.assertEqual(done['sessionStatus']['externalFieldTransfers'][0]['bytesTotal'], 5000)
        with open(self.locker.store.one('SELECT audio_path FROM tracks WHERE id = ?', (server_id,))['audio_path'],
                  'rb') as stored:
            self.assertEqual(stored.read(), AUDIO)

    def test_album_art_travels_inlined_or_as_a_range_of_the_file(self):
        picture = b'\xff\xd8 picture'
        server_id = self.requested_track('u3')
        opened = self.open_session('u3', server_id, size=len(AUDIO),
                                   AlbumArt=base64.b64encode(picture).decode())
        put_url = opened.json()['sessionStatus']['externalFieldTransfers'][0]['putInfo']['url']
        done = self.put_json(put_url, AUDIO)[1]['sessionStatus']
        art_url = done['additionalInfo']['uploader_service.KorvaneDoxelAdditionalInfo']['completionInfo'][
            'customerSpecificInfo']['AlbumArtUrl']
        self.assertEqual(self.call('GET', art_url).body, picture)

        server_id = self.requested_track('u4')
        opened = self.open_session('u4', server_id, size=len(AUDIO), AlbumArtStart='100', AlbumArtLength='20')
        put_url = opened.json()['sessionStatus']['externalFieldTransfers'][0]['putInfo']['url']
        done = self.put_json(put_url, AUDIO)[1]['sessionStatus']
        art_url = done['additionalInfo']['uploader_service.KorvaneDoxelAdditionalInfo']['completionInfo'][
            'customerSpecificInfo']['AlbumArtUrl']
        self.assertEqual(self.call('GET', art_url).body, AUDIO[100:120])

    def test_session_and_data_refusals(self):
        server_id = self.requested_track('u5')
        self.locker.configure({'track_size_limit_mb': 1})

        def rejection(reply):
            info = reply.json()['errorMessage']['additionalInfo']['uploader_service.KorvaneDoxelAdditionalInfo']
            return (info['completionInfo']['customerSpecificInfo']['ResponseCode'],
                    info['requestRejectedInfo']['reasonDescription'])

        bearer = self.bearer()
        good = {'ClientId': 'u5', 'ServerId': server_id}
        cases = [
            ('unknown server id', self.session_request(dict(good, ServerId='Tnone')), bearer,
             (204, 'unknown_server_id')),
            ('another track', self.session_request(dict(good, ClientId='other')), bearer, (400, 'client_id_mismatch')),
            ('too large', self.session_request(good, size=1048577), bearer, (413, 'upload_too_large')),
        ]
        for what, body, headers, expected in cases:
            with self.subTest(what):
                reply = self.call('POST', '/uploadzk/hollinagent', body, headers)
                self.assertEqual((reply.status, rejection(reply)), (200, expected))
        for what, body, headers, status in [
                ('not JSON', b'{"createSession', bearer, 400),
                ('two external fields', self.session_request(good, externals=2), bearer, 400),
                ('no bearer', self.session_request(good), {}, 401)]:
            with self.subTest(what):
                self.assertEqual(self.call('POST', '/uploadzk/hollinagent', body, headers).status, status)
        self.assertEqual(self.call('POST', '/uploadzk/hollinagent', self.session_request(good), {}).json(),
                         {'errorMessage': {'reason': 'AUTH_REQUIRED'}})

        opened = self.open_session('u5', server_id, size=len(AUDIO))
        location = opened.headers['Location']
        put_url = opened.json()['sessionStatus']['externalFieldTransfers'][0]['putInfo']['url']
        self.assertEqual(self.call('GET', location, headers=bearer).status, 400)
        wrong_type = self.call('PUT', put_url, AUDIO, dict(bearer, **{'Content-Type': 'audio/mp4'}))
        self.assertEqual(rejection(wrong_type), (400, 'content_type_mismatch'))
        self.assertEqual(self.call('GET', location + 'x', headers=dict(bearer, **{'Content-Range': 'bytes */*'}))
                         .status, 404)


class ExportTest(LockerTest):
    def setUp(self):
        super().setUp()
        # Each test lists only the tracks it made.
        self.control('clear', {})
        self.file = os.path.join(self.state, 'bought.mp3')
        with open(self.file, 'wb') as out:
            out.write(b'ID3\x03\x00\x00\x00\x00\x00\x05hello' + AUDIO)

    def page(self, token='', export_type='ALL', updated_min=0):
        reply = self.post('/music/exportids', 'GetTracksToExportRequest', {
            'client_id': 'vexa:m1', 'continuation_token': token, 'export_type': export_type,
            'updated_min': updated_min})
        if reply.status == 304:
            return None
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(reply.headers['Content-Type'], MESSAGE_TYPE)
        return reply.message('GetTracksToExportResponse')

    def test_listing_pages_markers_and_purchases(self):
        self.locker.configure({'export_page_size': 2})
        ids = [self.control('tracks', {'title': 'T%d' % i, 'artist': 'A', 'album': 'Al', 'track_number': i,
                                       'audio_path': self.file, 'purchased': i == 2})['id'] for i in range(3)]
        self.control('tracks', {'title': 'No audio'})
        listed = []
        token = ''
        while True:
            page = self.page(token)
            listed.extend(page['download_track_info'])
            if not page.has('continuation_token'):
                break
            token = page['continuation_token']
        self.assertEqual([t['id'] for t in listed], ids)
        self.assertEqual((listed[-1]['title'], listed[-1]['track_number'], listed[-1]['track_size']),
                         ('T2', 2, os.path.getsize(self.file)))
        marker = page['updated_min']
        self.assertIsNone(self.page(updated_min=marker + 1), 'nothing changed: 304')
        purchased = self.page(export_type='PURCHASED_AND_PROMOTIONAL')
        self.assertEqual([t['id'] for t in purchased['download_track_info']], [ids[2]])
        newer = self.control('tracks', {'title': 'Newer', 'audio_path': self.file})['id']
        self.assertEqual([t['id'] for t in self.page(updated_min=marker + 1)['download_track_info']], [newer])

    def test_download_location_and_file(self):
        track_id = self.control('tracks', {'title': 'Get me', 'audio_path': self.file})['id']
        headers = dict(self.bearer(), **{'X-Device-ID': 'vexa:m1'})
        located = self.call('GET', '/music/export?songid=%s&version=2&retry' % track_id, headers=headers)
        self.assertEqual(located.status, 200)
        self.assertIn('Set-Cookie', located.headers)
        url = located.json()['url']
        got = self.call('GET', url + '&targetkbps=320', headers=self.bearer())
        with open(self.file, 'rb') as source:
            self.assertEqual(got.body, source.read())
        for what, target, sent, status in [
                ('no device id', '/music/export?songid=%s&version=2' % track_id, self.bearer(), 400),
                ('no bearer', '/music/export?songid=%s&version=2' % track_id, {'X-Device-ID': 'vexa:m1'}, 401),
                ('unknown track', '/music/export?songid=Tnone&version=2', headers, 404),
                ('version 1', '/music/export?songid=%s&version=1' % track_id, headers, 400),
                ('forged link', url.replace('sig=', 'sig=x') + '&targetkbps=320', {}, 403),
                ('no target rate', url, {}, 400)]:
            with self.subTest(what):
                self.assertEqual(self.call('GET', target, headers=sent).status, status)

    def test_download_location_on_a_foreign_host_and_a_cut_download(self):
        foreign = self.locker.add_listener('cdn', '127.0.0.2', True)
        self.locker.configure({'download_base': foreign})
        track_id = self.control('tracks', {'title': 'Far', 'audio_path': self.file})['id']
        url = self.call('GET', '/music/export?songid=%s&version=2' % track_id,
                        headers=dict(self.bearer(), **{'X-Device-ID': 'vexa:m1'})).json()['url']
        self.assertTrue(url.startswith(foreign + '/music/file?'))
        self.control('rules', {'path': '/music/file', 'cut_reply_after': 100, 'times': 1})
        with self.assertRaises(http.client.IncompleteRead):
            self.call('GET', url + '&targetkbps=128')
        self.assertEqual(len(self.call('GET', url + '&targetkbps=128').body), os.path.getsize(self.file))
        rows = [row for row in self.locker.store.requests() if row['listener'] == 'cdn']
        self.assertEqual([bool(row['error'] and row['error'].startswith('reply cut by rule')) for row in rows],
                         [True, False])


if __name__ == '__main__':
    unittest.main()
