"""What tests script and read: fault rules, the request log, the page at
"/", the program's override file, and the start command."""

import hashlib
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from support import MESSAGE_TYPE, LockerTest, codec, fresh_state
from locker import client, program  # noqa: E402  (found through support's path)

README_ADDRESS_KEYS = [
    'AuthorizationUrl', 'ClientStateUrl', 'MetadataUploadUrl', 'SampleUploadUrl', 'UploadStateUrl',
    'MusicUploadUrlv2', 'GetJobsUrl', 'PlaylistUploadUrl', 'PlaylistEntryUploadUrl', 'DeleteUploadRequestedUrl',
    'MusicDownloadExportIdsUrl', 'MusicDownloadExportUrl', 'OAuthTokenUrl', 'RequestEmailURL', 'AnalyticsUrl',
    'MusicWebappUrl']


def read(path):
    with open(path, encoding='utf-8') as source:
        return source.read()


class FaultTest(LockerTest):
    def jobs(self):
        return self.post('/upzk/getjobs?version=1', 'GetJobsRequest', {'uploader_id': 'f'})

    def test_fail_the_next_calls_then_answer(self):
        self.control('rules', {'path': '/upzk/getjobs', 'times': 2, 'status': 503,
                               'headers': {'Retry-After': '120'}, 'body': 'busy'})
        first, second, third = self.jobs(), self.jobs(), self.jobs()
        self.assertEqual([r.status for r in (first, second, third)], [503, 503, 200])
        self.assertEqual((first.headers['Retry-After'], first.body), ('120', b'busy'))
        self.assertEqual(third.message()['response_type'], 5)
        rule, = self.control('rules')
        self.assertEqual((rule['used'], rule['times']), (2, 2))

    def test_scripted_replies_bend_the_service_reply(self):
        cases = [
            ('policy and envelope fields', {'policy': {'pause_uploads': True, 'retry_in_minutes': 2},
                                            'envelope': {'auth_status': 'NOT_SUBSCRIBED'}}),
            ('truncated reply', {'truncate_reply': 3}),
            ('malformed reply', {'status': 200, 'headers': {'Content-Type': MESSAGE_TYPE}, 'body_hex': '0aff'}),
            ('extra headers on the real reply', {'headers': {'X-Korvane-Backends': 'b1'}}),
            ('repeated body', {'status': 200, 'body_hex': 'ab01', 'repeat': 5}),
        ]
        for what, actions in cases:
            with self.subTest(what):
                self.control('rules', dict(actions, path='/upzk/getjobs', times=1))
                reply = self.jobs()
                self.assertEqual(reply.status, 200)
                if 'policy' in actions:
                    message = reply.message()
                    self.assertTrue(message['policy']['pause_uploads'])
                    self.assertEqual((message['policy']['retry_in_minutes'], message['auth_status']), (2, 14))
                elif 'headers' in actions and 'status' not in actions:
                    self.assertEqual(reply.headers['X-Korvane-Backends'], 'b1')
                    self.assertEqual(reply.message()['response_type'], 5)
                elif 'repeat' in actions:
                    self.assertEqual(reply.body, b'\xab\x01' * 5)
                else:
                    self.assertLessEqual(len(reply.body), 3)
                    with self.assertRaises(codec.DecodeError):
                        reply.message()

    def test_drop_delay_and_matching(self):
        self.control('rules', [{'path': '/music/export', 'query': 'retry', 'drop': True},
                               {'path': '/upzk/*', 'method': 'POST', 'delay': 0.2, 'times': 1}])
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.call('GET', '/music/export?songid=x&version=2&retry')
        self.assertEqual(self.call('GET', '/music/export?songid=x&version=2').status, 401, 'no "retry": no drop')
        started = time.monotonic()
        self.assertEqual(self.jobs().status, 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.2)
        dropped = self.logged('/music/export')[0]
        self.assertEqual((dropped['status'], dropped['error']), (None, 'dropped by rule %d' % (
            self.control('rules')[0]['id'])))

    def test_stalled_and_endless_replies(self):
        # A stalled reply sends its headers and its first bytes, then
        # nothing: the reader times out with the connection still open.
        self.control('rules', [{'path': '/stalled', 'status': 200, 'body': 'x' * 100, 'stall_reply_after': 10},
                               {'path': '/endless', 'status': 200, 'body': 'ab', 'endless': True},
                               {'path': '/huge', 'status': 200, 'body': 'abcd', 'repeat': 1 << 20}])
        connection = self.connection()
        connection.timeout = 1
        try:
            connection.request('GET', '/stalled')
            reply = connection.getresponse()
            self.assertEqual((reply.status, reply.getheader('Content-Length')), (200, '100'))
            self.assertEqual(reply.read(10), b'x' * 10)
            with self.assertRaises(OSError):
                reply.read(1)
        finally:
            connection.close()
        # An endless one has no length and keeps coming.
        connection = self.connection()
        try:
            connection.request('GET', '/endless')
            reply = connection.getresponse()
            self.assertIsNone(reply.getheader('Content-Length'))
            self.assertEqual(reply.read(3 << 20), b'ab' * (3 << 19))
        finally:
            connection.close()
        # A repeated body is sent whole, with its length.
        reply = self.call('GET', '/huge')
        self.assertEqual(reply.body, b'abcd' * (1 << 20))

    def test_a_rule_with_a_chance_takes_a_share_of_its_requests(self):
        self.control('rules', {'path': '/upzk/getjobs', 'chance': 0.5, 'status': 503})
        statuses = [self.jobs().status for _ in range(60)]
        # Outside 10..50 of 60 at one chance in a hundred million.
        self.assertTrue(10 <= statuses.count(503) <= 50, statuses)
        self.assertEqual(len(statuses) - statuses.count(503), statuses.count(200))
        rule, = self.control('rules')
        self.assertEqual(statuses.count(503), rule['used'])

    def test_unauthorised_answers_and_refused_rules(self):
        self.control('rules', {'path': '/upzk/getjobs', 'status': 401, 'times': 1})
        self.assertEqual(self.jobs().status, 401)
        for rule in ({'status': 500}, {'path': 'upzk'}, {'path': '/x', 'times': 0}, {'path': '/x', 'cut': 1},
                     {'path': '/x', 'body': 'a', 'json': {}}, {'path': '/x', 'status': 99},
                     {'path': '/x', 'chance': 0}, {'path': '/x', 'chance': 1.5}):
            with self.subTest(rule):
                reply = self.call('POST', '/_locker/rules', json.dumps(rule).encode(), url=self.locker.url('http'))
                self.assertEqual(reply.status, 400)
        self.assertEqual(self.control('rules', method='DELETE'), [])


class LogAndPageTest(LockerTest):
    def test_request_log_keeps_what_the_program_sent(self):
        values = {'uploader_id': 'log', 'track': [{'client_id': 'l1', 'title': '<b>Log & Page</b>'}]}
        body = self.messages.new('UploadMetadataRequest', values).encode()
        self.post('/upzk/metadata?version=1', 'UploadMetadataRequest', values)
        self.control('state')
        row = self.logged('/upzk/metadata')[-1]
        self.assertEqual((row['method'], row['query'], row['status'], row['listener']),
                         ('POST', 'version=1', 200, 'http'))
        headers = dict(row['headers'])
        self.assertEqual((headers['Content-Type'], headers['Expect']), (MESSAGE_TYPE, ''))
        self.assertTrue(headers['Authorization'].startswith('Bearer '))
        self.assertEqual((row['body_length'], row['body_sha256']), (len(body), hashlib.sha256(body).hexdigest()))
        with open(row['body_file'], 'rb') as kept:
            self.assertEqual(kept.read(), body)
        self.assertEqual(row['message']['track'][0]['client_id'], 'l1')
        self.assertFalse([r for r in self.locker.store.requests() if r['path'].startswith('/_locker/')])
        self.assertEqual(self.control('requests?since=%d' % (row['id'] - 1))[0]['id'], row['id'])

        page = self.call('GET', '/').body.decode()
        self.assertIn('&lt;b&gt;Log &amp; Page&lt;/b&gt;', page)
        self.assertNotIn('<b>Log', page)


class ClearTest(LockerTest):
    def test_clear_empties_the_locker_and_keeps_the_service(self):
        audio = os.path.join(self.state, 'clear.mp3')
        with open(audio, 'wb') as out:
            out.write(b'ID3\x03\x00\x00\x00\x00\x00\x05hello' + b'\x00' * 64)
        self.control('tracks', {'title': 'Before', 'audio_path': audio})
        self.control('jobs', {'client_id': 'c1', 'server_id': 'Tc1'})
        self.post('/upzk/upauth', 'UpAuthRequest', {'uploader_id': 'clear', 'friendly_name': 'box'})
        self.post('/upzk/metadata', 'UploadMetadataRequest',
                  {'uploader_id': 'clear', 'track': [{'client_id': 'c2', 'title': 'Uploaded'}]})
        self.control('rules', {'path': '/upzk/getjobs', 'status': 503})
        state = self.control('state')
        self.assertTrue(state['tracks'] and state['jobs'] and state['machines'])

        self.control('clear', {})
        state = self.control('state')
        for table in ('tracks', 'playlists', 'playlist_entries', 'challenges', 'sessions', 'upload_states', 'jobs',
                      'machines', 'analytics', 'files'):
            self.assertEqual(state[table], [], table)
        # The token and the rules stay; listed changes count from the start.
        self.assertEqual(self.post('/upzk/getjobs', 'GetJobsRequest', {'uploader_id': 'clear'}).status, 503)
        after = self.control('tracks', {'title': 'After', 'audio_path': audio})['id']
        listing = self.post('/music/exportids', 'GetTracksToExportRequest', {'client_id': 'vexa:clear'})
        reply = listing.message('GetTracksToExportResponse')
        self.assertEqual([t['id'] for t in reply['download_track_info']], [after])
        self.assertEqual(reply['updated_min'], 1)


class ProgramFilesTest(LockerTest):
    def test_override_file_and_key_point_every_address_at_the_service(self):
        folder = os.path.join(self.state, 'program-db')
        config = os.path.join(self.state, 'program-config')
        written = program.write(self.locker, folder, config)
        self.assertEqual(sorted(os.path.basename(p) for p in written),
                         ['Key.txt', 'OverrideConfig.pbascii', 'roots.pem'])
        with open(os.path.join(folder, 'Key.txt')) as key:
            text = ''.join(key.read(1024).split())
        self.assertEqual(hashlib.sha1(text.encode()).hexdigest(), '8917974de67a26f74870deb58a4ac9888d1927d0')
        with open(os.path.join(folder, 'OverrideConfig.pbascii')) as source:
            collection = codec.from_text(self.messages.type('OverrideConfigValueCollection'), source.read())
        values = {v['key']: v['value'] for v in collection['value']}
        base = self.locker.url('https')
        for key in README_ADDRESS_KEYS:
            self.assertTrue(values[key].startswith(base + '/'), key)
        self.assertEqual(values['RequestEmailURL'], base + '/userinfo/email?alt=json')
        self.assertEqual(values['OAuthClientIdentifier'], self.locker.setting('client_id'))
        self.assertEqual(values['ConnectivityTestUrl'], self.locker.url('http') + '/')
        self.assertEqual(values['ReachabilityHost'], self.locker.url('http')[len('http://'):])
        for key in README_ADDRESS_KEYS + ['ProgrammaticOauthUrl', 'BrowserOauthUrl']:
            with self.subTest(key):
                self.assertNotEqual(self.call('GET', values[key]).status, 404)


class ServeCommandTest(unittest.TestCase):
    def test_serve_prints_its_listeners_and_keeps_its_state_across_restarts(self):
        state = fresh_state()
        database = os.path.join(state, 'db')
        try:
            first = self.start(state, database)
            pem = read(os.path.join(state, 'roots.pem'))
            self.assertIn('BEGIN CERTIFICATE', pem)
            self.assertIn(first[0].rstrip('/'), read(os.path.join(database, 'OverrideConfig.pbascii')))
            second = self.start(state, database)
            self.assertEqual(read(os.path.join(state, 'roots.pem')), pem)
            self.assertEqual([t['title'] for t in second[1]['tracks']], ['bought', 'bought'])
        finally:
            shutil.rmtree(state, ignore_errors=True)

    def test_serve_logs_a_line_per_request_and_warns_of_failed_replies(self):
        state = fresh_state()
        try:
            service = client.ServeProcess(state)
            try:
                service.control.rule(path='/upzk/getjobs', status=503)
                for path in ('/upzk/getjobs', '/nowhere'):
                    try:
                        urllib.request.urlopen(service.http_url.rstrip('/') + path + '?sig=secret', timeout=10).close()
                    except urllib.error.HTTPError as error:
                        error.close()
            finally:
                self.assertEqual(service.stop(), 0)
            log = read(service.log)
            self.assertRegex(log, r'INFO http POST /_locker/rules 200 \d+ ms\n')
            self.assertRegex(log, r'WARNING http GET /upzk/getjobs 503 \d+ ms\n')
            self.assertRegex(log, r'INFO http GET /nowhere 404 \d+ ms\n')
            self.assertNotIn('secret', log)
        finally:
            shutil.rmtree(state, ignore_errors=True)

    def test_serve_logs_a_refused_tls_handshake_and_serves_the_next_connection(self):
        state = fresh_state()
        try:
            service = client.ServeProcess(state)
            try:
                address = urllib.parse.urlsplit(service.https_url)
                address = (address.hostname, address.port)
                trusting = ssl.create_default_context(cafile=service.roots)

                def plain_http():
                    with socket.create_connection(address, timeout=10) as plain:
                        plain.sendall(b'GET / HTTP/1.1\r\nHost: locker\r\n\r\n')

                def untrusting():
                    # A client without the test authority among its roots.
                    with socket.create_connection(address, timeout=10) as raw:
                        with self.assertRaises(ssl.SSLCertVerificationError):
                            ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT).wrap_socket(raw, server_hostname=address[0])

                def leaving_mid_handshake():
                    with socket.create_connection(address, timeout=10) as raw:
                        raw.sendall(b'\x16\x03\x01\x00\xc8\x01\x00')  # the start of a ClientHello

                for name, refused, reason in (('plain HTTP', plain_http, 'HTTP_REQUEST'),
                                              ('untrusting', untrusting, 'TLSV1_ALERT_UNKNOWN_CA'),
                                              ('mid-handshake', leaving_mid_handshake,
                                               'UNEXPECTED_EOF_WHILE_READING')):
                    with self.subTest(name):
                        refused()
                        with urllib.request.urlopen(service.https_url, timeout=10, context=trusting) as page:
                            self.assertEqual(page.status, 200)
                        line = r'WARNING https TLS handshake with 127\.0\.0\.1:\d+ failed: %s\n' % reason
                        deadline = time.monotonic() + 10
                        while not re.search(line, read(service.log)) and time.monotonic() < deadline:
                            time.sleep(0.01)
                        self.assertRegex(read(service.log), line)
            finally:
                self.assertEqual(service.stop(), 0)
            self.assertNotIn('Traceback', read(service.log))
        finally:
            shutil.rmtree(state, ignore_errors=True)

    def start(self, state, database):
        service = client.ServeProcess(state, '--program-db', database, '--program-scheme', 'http')
        listeners = os.path.join(state, 'listeners.json')
        try:
            self.assertRegex(service.http_url, r'^http://127\.0\.0\.1:\d+/$')
            self.assertRegex(service.https_url, r'^https://127\.0\.0\.1:\d+/$')
            self.assertEqual(json.loads(read(listeners))['http'] + '/', service.http_url)
            service.control.call('tracks', {'title': 'bought'})
            return service.http_url, service.control.state()
        finally:
            self.assertEqual(service.stop(), 0)
            self.assertFalse(os.path.exists(listeners))


if __name__ == '__main__':
    unittest.main()
