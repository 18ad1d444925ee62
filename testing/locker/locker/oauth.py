"""The identity provider: the two sign-in pages, the token endpoint (code
exchange and refresh, form-encoded with JSON replies) and the e-mail lookup.
"""

import html
import secrets
import time
import urllib.parse

from .listener import Reply, json_reply

OOB = 'urn:ietf:wg:oauth:2.0:oob'
FORM_TYPE = 'application/x-www-form-urlencoded'


def _page(title, body, status=200, headers=None):
    text = ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>%s</title></head>\n'
            '<body><h1>%s</h1>\n%s\n</body></html>\n') % (html.escape(title), html.escape(title), body)
    return Reply(status, text.encode('utf-8'), content_type='text/html; charset=utf-8', headers=headers)


def _form(request, error=''):
    action = html.escape(request.path + ('?' + request.raw_query if request.raw_query else ''))
    email = html.escape(request.arg('email', ''))
    note = '<p class="error">%s</p>' % html.escape(error) if error else ''
    return _page('Sign in', '%s<form method="post" action="%s">\n'
                            '<label>Email <input name="email" value="%s"></label>\n'
                            '<label>Password <input name="password" type="password"></label>\n'
                            '<button type="submit">Sign in</button>\n</form>' % (note, action, email))


def _client_refused(locker, request):
    if request.arg('client_id') != locker.setting('client_id'):
        return _page('Error: invalid_client', '<p>The OAuth client was not found.</p>', status=401)
    return None


def _issue_code(locker):
    code = '4/' + secrets.token_urlsafe(24)
    locker.store.insert('codes', {'code': code, 'client_id': locker.setting('client_id'),
                                  'created': time.time()})
    return code


def _signed_in(locker, request):
    """Whether a posted sign-in form names the service's account."""
    form = urllib.parse.parse_qs(request.body.read_all(1 << 20).decode('utf-8', 'replace'))
    email = form.get('email', [''])[-1]
    password = form.get('password', [''])[-1]
    return email == locker.setting('account_email') and password == locker.setting('account_password')


def programmatic_auth(locker, request):
    refused = _client_refused(locker, request)
    if refused is not None:
        return refused
    if request.method == 'POST':
        if not _signed_in(locker, request):
            return _form(request, 'Wrong email or password.')
    elif not locker.setting('oauth_auto_approve'):
        return _form(request)
    code = _issue_code(locker)
    # The sign-in widget takes the code from this cookie when its path is the
    # page's own path.
    cookie = 'oauth_code=%s; Path=%s' % (code, request.path)
    return _page('Signed in', '<p>You are signed in. You can close this window.</p>',
                 headers=[('Set-Cookie', cookie)])


def browser_auth(locker, request):
    refused = _client_refused(locker, request)
    if refused is not None:
        return refused
    if request.arg('response_type') != 'code' or request.arg('redirect_uri') != OOB:
        return _page('Error: invalid_request', '<p>response_type=code and redirect_uri=%s are needed.</p>'
                     % html.escape(OOB), status=400)
    if request.method != 'POST':
        return _form(request)
    if not _signed_in(locker, request):
        return _form(request, 'Wrong email or password.')
    code = _issue_code(locker)
    # The title carries the code, as the browser flow shows it for pasting.
    return _page('Success code=%s' % code, '<p>Copy this code into the program:</p>\n'
                 '<input id="code" readonly value="%s">' % html.escape(code))


def _tokens(locker, refresh_token=None):
    access = 'ya29.' + secrets.token_urlsafe(24)
    expires_in = int(locker.setting('token_expires_in'))
    values = {'access_token': access, 'expires_at': time.time() + expires_in, 'created': time.time()}
    reply = {'access_token': access, 'expires_in': expires_in, 'token_type': 'Bearer'}
    if refresh_token is None:
        refresh_token = '1/' + secrets.token_urlsafe(32)
        reply['refresh_token'] = refresh_token
    values['refresh_token'] = refresh_token
    locker.store.insert('tokens', values)
    return reply


def token(locker, request):
    if request.method != 'POST':
        return json_reply(405, {'error': 'invalid_request', 'error_description': 'POST only'})
    content_type = (request.header('Content-Type') or '').split(';')[0].strip()
    if content_type != FORM_TYPE:
        return json_reply(400, {'error': 'invalid_request', 'error_description': 'form body expected'})
    data = request.body.read_all(1 << 20)
    request.logged['body_file'] = locker.keep_body(request, data)
    form = urllib.parse.parse_qs(data.decode('utf-8', 'replace'), keep_blank_values=True)
    value = {name: values[-1] for name, values in form.items()}
    request.logged['message'] = {k: ('(hidden)' if k == 'client_secret' else v) for k, v in value.items()}
    if value.get('client_id') != locker.setting('client_id') or \
            value.get('client_secret') != locker.setting('client_secret'):
        return json_reply(400, {'error': 'invalid_client'})
    grant = value.get('grant_type')
    if grant == 'authorization_code':
        if value.get('redirect_uri') != OOB:
            return json_reply(400, {'error': 'invalid_request', 'error_description': 'redirect_uri'})
        with locker.store.transaction() as db:
            row = db.one('SELECT * FROM codes WHERE code = ?', (value.get('code', ''),))
            if row is None or row['used']:
                return json_reply(400, {'error': 'invalid_grant'})
            db.execute('UPDATE codes SET used = 1 WHERE code = ?', (row['code'],))
        return json_reply(200, _tokens(locker))
    if grant == 'refresh_token':
        row = locker.store.one('SELECT * FROM tokens WHERE refresh_token = ? AND revoked = 0',
                               (value.get('refresh_token', ''),))
        if row is None:
            return json_reply(400, {'error': 'invalid_grant'})
        return json_reply(200, _tokens(locker, row['refresh_token']))
    return json_reply(400, {'error': 'unsupported_grant_type'})


def email(locker, request):
    if locker.bearer(request) is None:
        return json_reply(401, {'error': {'code': 401, 'message': 'Invalid Credentials'}},
                          headers=[('WWW-Authenticate', 'Bearer realm="locker"')])
    return json_reply(200, {'data': {'email': locker.setting('account_email'), 'isVerified': True}})
