"""The service's message endpoints: refusals every one of them shares, the
authorisation and client state, metadata verdicts, challenges and their
answers, playlists, upload state and jobs."""

import base64
import hashlib
import os
import unittest

from support import MESSAGE_TYPE, LockerTest


def track(client_id, **values):
    return dict({'client_id': client_id, 'title': 'Song ' + client_id, 'artist': 'Artist'}, **values)


class RefusalTest(LockerTest):
    ENDPOINTS = [
        ('/upzk/upauth', 'UpAuthRequest', {'uploader_id': 'm'}),
        ('/upzk/clientstate', 'ClientStateRequest', {'uploader_id': 'm'}),
        ('/upzk/deleteuploadrequested', 'DeleteUploadRequestedRequest', {'uploader_id': 'm'}),
        ('/upzk/metadata', 'UploadMetadataRequest', {'uploader_id': 'm'}),
        ('/upzk/playlists', 'UploadPlaylistRequest', {'uploader_id': 'm', 'upload_operation': {'operation': 1}}),
        ('/upzk/playlistentries', 'UploadPlaylistEntryRequest',
         {'uploader_id': 'm', 'upload_operation': {'operation': 1}}),
        ('/upzk/sample', 'UploadSampleRequest', {'uploader_id': 'm'}),
        ('/upzk/uploadstate', 'UpdateUploadStateRequest', {'uploader_id': 'm', 'state': 'START'}),
        ('/upzk/getjobs', 'GetJobsRequest', {'uploader_id': 'm'}),
        ('/music/exportids', 'GetTracksToExportRequest', {'client_id': 'vexa:m'}),
        ('/quilmlog/log', 'wireless_pellis_quilm_quilmlog.LogRequest', {'log_source': 'MUSIC'}),
    ]

    def test_every_endpoint_answers_a_good_request_and_refuses_wrong_ones(self):
        for path, type_name, values in self.ENDPOINTS:
            with self.subTest(path):
                good = self.post(path + '?version=1', type_name, values)
                self.assertEqual(good.status, 200, good.body)
                self.assertEqual(self.post(path, type_name, values, token=False).status, 401)
                self.assertEqual(self.post(path, type_name, values,
                                           headers={'Authorization': 'Bearer unknown'}).status, 401)
                self.assertEqual(self.post(path, type_name, values,
                                           headers={'Content-Type': 'application/octet-stream'}).status, 400)
                garbled = self.call('POST', path, b'\x0a\x05ab', dict(self.bearer(), **{'Content-Type': MESSAGE_TYPE}))
                self.assertEqual(garbled.status, 400)
                self.assertEqual(self.call('GET', path, headers=self.bearer()).status, 405)

    def test_request_without_its_required_fields_is_refused(self):
        reply = self.post('/upzk/metadata', 'UploadMetadataRequest', {'track': [{'client_id': 'x'}]})
        self.assertEqual(reply.status, 400)
        self.assertIn(b'uploader_id', reply.body)

    def test_bearer_check_can_be_switched_off(self):
        self.locker.configure({'require_bearer': False})
        self.assertEqual(self.post('/upzk/getjobs', 'GetJobsRequest', {'uploader_id': 'm'}, token=False).status, 200)


class AuthorisationTest(LockerTest):
    def test_machine_authorisation_follows_the_scripted_statuses(self):
        self.locker.configure({'auth_status': ['CLIENT_PLEASE_RETRY', 'OK']})
        request = {'uploader_id': 'AA:BB', 'friendly_name': 'Debian', 'mac_identifier': 'AA:BB',
                   'hash_identifier': 'h'}
        first = self.post('/upzk/upauth', 'UpAuthRequest', request).message()
        self.assertEqual(first['response_type'], 6)
        self.assertEqual(first['auth_status'], 13)
        self.assertEqual(first['upauth_response']['uploader_id'], 'AA:BB')
        for _ in range(2):
            self.assertEqual(self.post('/upzk/upauth', 'UpAuthRequest', request).message()['auth_status'], 8)
        machine = self.locker.store.one('SELECT * FROM machines')
        self.assertEqual((machine['friendly_name'], machine['hash_identifier']), ('Debian', 'h'))

        self.locker.configure({'auth_status': None, 'auth_error': True, 'uploader_id': 'granted'})
        reply = self.post('/upzk/upauth', 'UpAuthRequest', {'uploader_id': 'AA:BB'}).message()
        self.assertFalse(reply.has('auth_status'))
        self.assertTrue(reply['auth_error'])
        self.assertEqual(reply['upauth_response']['uploader_id'], 'granted')

    def test_client_state_reports_the_locker(self):
        self.locker.configure({'locker_track_limit': 20, 'track_size_limit_mb': 300, 'override_config': [
            {'key': 'EnableM4aUploads', 'value': '1', 'priority': 'HIGHEST_PRIORITY'}]})
        self.post('/upzk/metadata', 'UploadMetadataRequest', {'uploader_id': 'm', 'track': [track('cs1')]})
        self.control('tracks', {'title': 'Bought', 'purchased': True})
        state = self.post('/upzk/clientstate', 'ClientStateRequest',
                          {'uploader_id': 'm', 'get_purchased_tracks_since': 1}).message()
        self.assertEqual(state['response_type'], 7)
        values = state['clientstate_response']
        self.assertEqual((values['locker_track_limit'], values['track_size_limit_in_mb'],
                          values['user_songs_in_locker'], values['total_track_count'],
                          values['user_purchased_tracks_since']), (20, 300, 2, 2, 1))
        override = values['override_config']['value'][0]
        self.assertEqual((override['key'], override['value'], override['priority']), ('EnableM4aUploads', '1', 500))

    def test_delete_upload_requested_drops_only_tracks_still_waiting_for_audio(self):
        self.post('/upzk/metadata', 'UploadMetadataRequest',
                  {'uploader_id': 'del', 'track': [track('d1'), track('d2')]})
        self.locker.configure({'verdicts': {'d3': 'match'}})
        self.post('/upzk/metadata', 'UploadMetadataRequest', {'uploader_id': 'del', 'track': [track('d3')]})
        reply = self.post('/upzk/deleteuploadrequested', 'DeleteUploadRequestedRequest',
                          {'uploader_id': 'del'}).message()
        self.assertEqual((reply['response_type'], reply['auth_status']), (9, 8))
        rows = self.locker.store.all("SELECT client_id, deleted FROM tracks WHERE uploader_id = 'del' "
                                     "ORDER BY client_id")
        self.assertEqual([(r['client_id'], r['deleted']) for r in rows], [('d1', 1), ('d2', 1), ('d3', 0)])


class VerdictTest(LockerTest):
    def metadata(self, *tracks):
        reply = self.post('/upzk/metadata?version=1', 'UploadMetadataRequest',
                          {'uploader_id': 'm', 'track': list(tracks)})
        self.assertEqual(reply.status, 200)
        message = reply.message()
        self.assertEqual(message['response_type'], 1)
        return message['metadata_response']

    def test_plain_verdicts_and_their_codes(self):
        cases = [('match', 1, True), ('already_exists', 4, True), ('upload', 2, True),
                 ('upload_no_server_id', 2, False), ('transient', 5, False), ('permanent', 6, True),
                 ('track_limit', 7, True), ('reject_store', 8, True), ('reject_label', 9, True),
                 ('reject_drm', 10, True), ('invalid_signature', 3, False), ({'code': 9}, 9, True)]
        self.control('verdicts', {'v%d' % i: verdict for i, (verdict, _, _) in enumerate(cases)})
        response = self.metadata(*[track('v%d' % i) for i in range(len(cases))])
        self.assertFalse(response.has('signed_challenge_info'))
        got = [(r['client_track_id'], r['response_code'], r.has('server_track_id'))
               for r in response['track_sample_response']]
        self.assertEqual(got, [('v%d' % i, code, has_id) for i, (_, code, has_id) in enumerate(cases)])
        stored = self.locker.store.one("SELECT * FROM tracks WHERE client_id = 'v0'")
        self.assertEqual((stored['title'], stored['status']), ('Song v0', 'matched'))

    def test_verdict_lists_are_used_one_per_request_and_server_ids_stay(self):
        self.control('verdicts', {'seq': ['transient', 'upload']})
        self.assertEqual(self.metadata(track('seq'))['track_sample_response'][0]['response_code'], 5)
        second = self.metadata(track('seq'))['track_sample_response'][0]
        third = self.metadata(track('seq'))['track_sample_response'][0]
        self.assertEqual((second['response_code'], third['response_code']), (2, 2))
        self.assertEqual(second['server_track_id'], third['server_track_id'])

    def test_tracks_over_the_locker_limit_are_refused(self):
        held = self.control('state')['tracks']
        in_locker = [t for t in held if t['status'] in ('matched', 'already_exists', 'upload_requested',
                                                         'uploaded', 'challenged')]
        self.locker.configure({'locker_track_limit': len(in_locker) + 1})
        codes = [r['response_code'] for r in self.metadata(track('lim1'), track('lim2'))['track_sample_response']]
        self.assertEqual(codes, [2, 7])
        refused = self.call('POST', '/_locker/verdicts', b'{"x": "nonsense"}', url=self.locker.url('http'))
        self.assertEqual(refused.status, 400)


class ChallengeTest(LockerTest):
    def setUp(self):
        super().setUp()
        self.audio = os.path.join(self.state, 'song.mp3')
        with open(self.audio, 'wb') as out:
            out.write(b'ID3' + bytes(range(256)) * 64)

    def challenge(self, client_id, verdict):
        self.control('verdicts', {client_id: verdict})
        reply = self.post('/upzk/metadata?version=1', 'UploadMetadataRequest',
                          {'uploader_id': 'm', 'track': [track(client_id)]}).message()
        response = reply['metadata_response']
        self.assertFalse(response.has('track_sample_response'))
        return response['signed_challenge_info'][0]

    def answer(self, client_id, signed, **sample):
        values = dict({'track': track(client_id), 'signed_challenge_info': signed}, **sample)
        reply = self.post('/upzk/sample?version=1', 'UploadSampleRequest',
                          {'uploader_id': 'm', 'track_sample': [values]})
        self.assertEqual(reply.status, 200, reply.body)
        message = reply.message()
        self.assertEqual(message['response_type'], 4)
        return message['sample_response']['track_sample_response'][0]

    def expected_answer(self, seed, offset, length):
        with open(self.audio, 'rb') as source:
            data = source.read()[offset:offset + length]
        return base64.b64encode(hashlib.sha256(seed + data).digest())[:-1]

    def test_content_hash_answers_are_checked_over_the_handed_file(self):
        self.control('files', {'client_id': 'h1', 'path': self.audio, 'offset': 3, 'length': 10000})
        cases = [('right answer', lambda seed: self.expected_answer(seed, 3, 10000), 'correct', 1),
                 ('answer over the whole file', lambda seed: self.expected_answer(seed, 0, 1 << 20), 'wrong', 2),
                 ('no answer', None, 'unanswered', 2)]
        for what, make, result, code in cases:
            with self.subTest(what):
                signed = self.challenge('h1', {'challenge': 'hash', 'start_millis': 30500, 'duration_millis': 15999,
                                               'then': 'match', 'otherwise': 'upload'})
                info = signed['challenge_info']
                self.assertEqual((info['start_millis'], info['duration_millis']), (30500, 15999))
                self.assertEqual(info['enhanced_challenge']['hash_algorithm'], 1)
                seed = info['enhanced_challenge']['random_seed']
                self.assertEqual(len(seed), 16)
                sample = {'enhanced_challenge_response': make(seed)} if make else {}
                self.assertEqual(self.answer('h1', signed, **sample)['response_code'], code)
                row = self.locker.store.one('SELECT * FROM challenges ORDER BY id DESC')
                self.assertEqual(row['result'], result)

    def test_answers_without_a_handed_file_and_other_kinds(self):
        signed = self.challenge('h2', {'challenge': 'hash', 'seed_hex': '0102', 'then': 'already_exists'})
        self.assertEqual(signed['challenge_info']['enhanced_challenge']['random_seed'], b'\x01\x02')
        self.assertEqual(self.answer('h2', signed, enhanced_challenge_response=b'x' * 43)['response_code'], 4)
        self.assertEqual(self.locker.store.one('SELECT result FROM challenges ORDER BY id DESC')['result'],
                         'unchecked')

        signed = self.challenge('m5', {'challenge': 'md5', 'otherwise': 'permanent'})
        self.assertEqual(signed['challenge_info']['enhanced_challenge']['hash_algorithm'], 2)
        self.assertEqual(self.answer('m5', signed)['response_code'], 6)

        signed = self.challenge('fp', {'challenge': 'fingerprint'})
        self.assertEqual(signed['challenge_info']['client_fp_challenge']['fingerprint_algorithm'], 1)
        picture = b'\x89PNG picture'
        response = self.answer('fp', signed, sample=b'F' * 80, user_album_art={'user_album_art': picture})
        self.assertEqual(response['response_code'], 1)
        row = self.locker.store.one('SELECT * FROM challenges ORDER BY id DESC')
        self.assertEqual((row['result'], row['sample_size']), ('received', 80))
        self.assertEqual(self.call('GET', response['album_art_url']).body, picture)

        signed = self.challenge('sm', {'challenge': 'sample', 'otherwise': 'transient'})
        self.assertFalse(signed['challenge_info'].has('enhanced_challenge'))
        self.assertEqual(self.answer('sm', signed, sample=b'')['response_code'], 5)

    def test_a_changed_challenge_fails_its_signature(self):
        signed = self.challenge('sig', {'challenge': 'hash'})
        signed['challenge_info']['start_millis'] = 0
        self.assertEqual(self.answer('sig', signed)['response_code'], 3)


class PlaylistAndStateTest(LockerTest):
    def playlists(self, operation, *items):
        reply = self.post('/upzk/playlists?version=1', 'UploadPlaylistRequest',
                          {'uploader_id': 'm', 'upload_operation': {'operation': operation},
                           'playlist': list(items)}).message()
        self.assertEqual(reply['response_type'], 2)
        return [(r['client_id'], r['response_status']['response_code'], r['server_id'])
                for r in reply['playlist_response']['playlist_response']]

    def test_playlists_and_entries_are_created_and_deleted(self):
        created = self.playlists('OPERATION_CREATE', {'client_id': 'p1', 'name': 'Road'})
        self.assertEqual(created[0][:2], ('p1', 1))
        server_id = created[0][2]
        self.assertEqual(self.playlists('OPERATION_CREATE', {'client_id': 'p1', 'name': 'Road'})[0],
                         ('p1', 2, server_id))
        reply = self.post('/upzk/playlistentries', 'UploadPlaylistEntryRequest', {
            'uploader_id': 'm', 'upload_operation': {'operation': 'OPERATION_CREATE'},
            'playlist_entry': [{'client_id': 'e1', 'playlist_id': server_id, 'track_id': 'T1'}]}).message()
        self.assertEqual(reply['response_type'], 3)
        self.assertEqual(reply['playlist_entry_response']['playlist_entry_response'][0]['client_id'], 'e1')
        self.assertEqual(self.playlists('OPERATION_DELETE', {'client_id': 'p1'})[0], ('p1', 1, server_id))
        self.assertEqual(self.playlists('OPERATION_DELETE', {'client_id': 'gone'})[0][:2], ('gone', 3))
        deleted = self.locker.store.one('SELECT deleted FROM playlists WHERE id = ?', (server_id,))['deleted']
        self.assertEqual(deleted, 1)

    def test_upload_state_is_recorded_and_jobs_list_what_is_wanted(self):
        for state in ('START', 'STOPPED'):
            reply = self.post('/upzk/uploadstate?version=1', 'UpdateUploadStateRequest',
                              {'uploader_id': 'jobs', 'state': state}).message()
            self.assertEqual(reply['response_type'], 8)
        self.assertEqual([r['state'] for r in self.locker.store.all(
            "SELECT state FROM upload_states WHERE uploader_id = 'jobs' ORDER BY id")], ['START', 'STOPPED'])

        metadata = self.post('/upzk/metadata', 'UploadMetadataRequest',
                             {'uploader_id': 'jobs', 'track': [track('j1')]}).message()
        server_id = metadata['metadata_response']['track_sample_response'][0]['server_track_id']
        self.control('jobs', {'client_id': 'old', 'server_id': 'Told', 'status': 'FORCE_REUPLOAD'})
        jobs = self.post('/upzk/getjobs?version=1', 'GetJobsRequest', {'uploader_id': 'jobs'}).message()
        self.assertEqual(jobs['response_type'], 5)
        self.assertTrue(jobs['getjobs_response']['get_tracks_success'])
        self.assertEqual([(j['client_id'], j['server_id'], j['status'])
                          for j in jobs['getjobs_response']['tracks_to_upload']],
                         [('old', 'Told', 3), ('j1', server_id, 4)])
        # Dropping the scripted jobs leaves the tracks still waiting.
        self.control('jobs', method='DELETE')
        jobs = self.post('/upzk/getjobs?version=1', 'GetJobsRequest', {'uploader_id': 'jobs'}).message()
        self.assertEqual([j['client_id'] for j in jobs['getjobs_response']['tracks_to_upload']], ['j1'])

    def test_analytics_reports_are_kept(self):
        self.post('/quilmlog/log', 'wireless_pellis_quilm_quilmlog.LogRequest', {
            'client_info': {'client_type': 'DESKTOP_APP', 'desktop_client_info': {'os': 'Linux'}},
            'log_source': 'MUSIC', 'log_event': [{'tag': 'DesktopEnvironment',
                                                  'value': [{'key': 'ManualSync', 'value': 'false'}]}]})
        report = self.control('state')['analytics'][-1]['report']
        self.assertIn('"DesktopEnvironment"', report)
        self.assertIn('"DESKTOP_APP"', report)


if __name__ == '__main__':
    unittest.main()
