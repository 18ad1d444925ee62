"""The identity provider: sign-in pages, token endpoint, e-mail lookup."""

import json
import ssl
import unittest
import urllib.parse

from support import LockerTest

FORM = {'Content-Type': 'application/x-www-form-urlencoded'}


class IdentityTest(LockerTest):
    def client(self):
        return self.locker.setting('client_id'), self.locker.setting('client_secret')

    def code_from_page(self, extra=''):
        client_id, _ = self.client()
        page = self.call('GET', '/o/oauth2/programmatic_auth?client_id=%s&scope=a+b%s' % (client_id, extra))
        self.assertEqual(page.status, 200)
        cookie = page.headers['Set-Cookie']
        name_value, _, attributes = cookie.partition('; ')
        self.assertEqual(attributes, 'Path=/o/oauth2/programmatic_auth')
        name, _, code = name_value.partition('=')
        self.assertEqual(name, 'oauth_code')
        return code

    def exchange(self, body):
        return self.call('POST', '/o/oauth2/token', body.encode(), FORM)

    def test_code_exchange_refresh_and_email(self):
        client_id, secret = self.client()
        code = self.code_from_page()
        # The program inserts the values without URL encoding.
        body = 'code=%s&client_id=%s&client_secret=%s&redirect_uri=urn:ietf:wg:oauth:2.0:oob' \
               '&grant_type=authorization_code' % (code, client_id, secret)
        granted = self.exchange(body)
        self.assertEqual(granted.status, 200, granted.body)
        tokens = granted.json()
        self.assertEqual(set(tokens), {'access_token', 'refresh_token', 'expires_in', 'token_type'})
        self.assertEqual(self.exchange(body).status, 400, 'a code is good for one exchange')

        refreshed = self.exchange('client_id=%s&client_secret=%s&refresh_token=%s&grant_type=refresh_token'
                                  % (client_id, secret, tokens['refresh_token']))
        self.assertEqual(refreshed.status, 200)
        self.assertEqual(set(refreshed.json()), {'access_token', 'expires_in', 'token_type'})

        email = self.call('GET', '/userinfo/email?alt=json',
                          headers={'Authorization': 'Bearer ' + refreshed.json()['access_token']})
        self.assertEqual(email.json(), {'data': {'email': 'listener@locker.test', 'isVerified': True}})
        self.assertEqual(self.call('GET', '/userinfo/email?alt=json').status, 401)

    def test_token_endpoint_refuses_wrong_requests(self):
        client_id, secret = self.client()
        good = 'client_id=%s&client_secret=%s&grant_type=authorization_code' \
               '&redirect_uri=urn:ietf:wg:oauth:2.0:oob&code=' % (client_id, secret)
        cases = [
            ('unknown code', good + 'nothing', FORM, 'invalid_grant'),
            ('wrong secret', good.replace(secret, 'x') + self.code_from_page(), FORM, 'invalid_client'),
            ('unknown refresh token', 'client_id=%s&client_secret=%s&refresh_token=no&grant_type=refresh_token'
             % (client_id, secret), FORM, 'invalid_grant'),
            ('other grant', 'client_id=%s&client_secret=%s&grant_type=password' % (client_id, secret), FORM,
             'unsupported_grant_type'),
            ('JSON body', good + self.code_from_page(), {'Content-Type': 'application/json'}, 'invalid_request'),
        ]
        for what, body, headers, error in cases:
            with self.subTest(what):
                reply = self.call('POST', '/o/oauth2/token', body.encode(), headers)
                self.assertEqual(reply.status, 400)
                self.assertEqual(reply.json()['error'], error)

    def test_expired_and_expiring_tokens(self):
        self.locker.configure({'token_expires_in': 0})
        client_id, secret = self.client()
        tokens = self.exchange('code=%s&client_id=%s&client_secret=%s&redirect_uri=urn:ietf:wg:oauth:2.0:oob'
                               '&grant_type=authorization_code' % (self.code_from_page(), client_id, secret)).json()
        self.assertEqual(tokens['expires_in'], 0)
        headers = {'Authorization': 'Bearer ' + tokens['access_token']}
        self.assertEqual(self.call('GET', '/userinfo/email', headers=headers).status, 401)

        fresh = {'Authorization': 'Bearer ' + self.token()}
        self.assertEqual(self.call('GET', '/userinfo/email', headers=fresh).status, 200)
        self.control('tokens/expire', {})
        self.assertEqual(self.call('GET', '/userinfo/email', headers=fresh).status, 401)

    def test_sign_in_form_and_browser_page(self):
        self.locker.configure({'oauth_auto_approve': False})
        client_id, _ = self.client()
        target = '/o/oauth2/programmatic_auth?client_id=%s&email=listener%%40locker.test' % client_id
        form = self.call('GET', target)
        self.assertNotIn('Set-Cookie', form.headers)
        self.assertIn(b'value="listener@locker.test"', form.body)
        wrong = self.call('POST', target, b'email=listener%40locker.test&password=no', FORM)
        self.assertIn(b'Wrong email or password.', wrong.body)
        self.assertNotIn('Set-Cookie', wrong.headers)
        right = self.call('POST', target, b'email=listener%40locker.test&password=locker', FORM)
        self.assertTrue(right.headers['Set-Cookie'].startswith('oauth_code=4/'))

        browser = '/o/oauth2/auth?client_id=%s&scope=s&response_type=code&redirect_uri=%s' % (
            client_id, urllib.parse.quote('urn:ietf:wg:oauth:2.0:oob'))
        shown = self.call('POST', browser, b'email=listener%40locker.test&password=locker', FORM)
        self.assertRegex(shown.body.decode(), r'<title>Success code=4/[\w-]+</title>')
        self.assertEqual(self.call('GET', browser.replace('response_type=code', 'response_type=token')).status, 400)
        self.assertEqual(self.call('GET', '/o/oauth2/programmatic_auth?client_id=other').status, 401)


class CertificateTest(LockerTest):
    def test_only_the_default_certificate_is_trusted_by_roots_pem(self):
        for name, certificate, trusted in (('plain', 'default', True), ('foreign-ca', 'other-ca', False),
                                           ('foreign-name', 'wrong-host', False)):
            with self.subTest(certificate):
                url = self.locker.add_listener(name, '127.0.0.2', True, certificate)
                if trusted:
                    self.assertEqual(self.call('GET', '/', url=url).status, 200)
                else:
                    with self.assertRaises(ssl.SSLCertVerificationError):
                        self.call('GET', '/', url=url)

        def refused():
            return sorted(row['listener'] for row in self.locker.store.requests()
                          if row['error'] and row['error'].startswith('TLS handshake failed'))
        self.wait_for(lambda: refused() == ['foreign-ca', 'foreign-name'], 'logged handshake failures')

    def test_foreign_listener_records_what_reaches_it(self):
        url = self.control('listeners', {'name': 'foreign', 'host': '127.0.0.2', 'tls': False})['url']
        self.assertTrue(url.startswith('http://127.0.0.2:'))
        self.call('GET', url + '/anything?x=1', headers={'Authorization': 'Bearer secret'})
        row = [row for row in self.locker.store.requests() if row['listener'] == 'foreign'][-1]
        self.assertEqual((row['path'], row['query'], row['status']), ('/anything', 'x=1', 404))
        self.assertIn(['Authorization', 'Bearer secret'], row['headers'])
        self.assertEqual(self.call('POST', '/_locker/listeners', json.dumps(
            {'name': 'outside', 'host': '10.0.0.1'}).encode(), url=self.locker.url('http')).status, 400)


if __name__ == '__main__':
    unittest.main()
