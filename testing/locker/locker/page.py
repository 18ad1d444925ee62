"""The page at "/": what the locker holds and what the program sent, for a
person trying the program against the service."""

import html
import time

from .listener import Reply

_SECTIONS = [
    ('Tracks', 'SELECT id, client_id, title, artist, album, status, audio_size, album_art_url FROM tracks '
               'WHERE deleted = 0 ORDER BY updated DESC'),
    ('Playlists', 'SELECT id, client_id, name FROM playlists WHERE deleted = 0 ORDER BY updated DESC'),
    ('Playlist entries', 'SELECT id, client_id, playlist_id, track_id FROM playlist_entries WHERE deleted = 0 '
                         'ORDER BY updated DESC'),
    ('Uploads', 'SELECT id, track_id, name, content_type, received, size, state FROM sessions '
                'ORDER BY created DESC'),
    ('Challenges', 'SELECT client_id, kind, result FROM challenges ORDER BY id DESC'),
    ('Upload states', 'SELECT uploader_id, state, time FROM upload_states ORDER BY id DESC LIMIT 20'),
    ('Machines', 'SELECT uploader_id, friendly_name, authorised FROM machines'),
    ('Recent requests', 'SELECT time, listener, method, path, status, error FROM requests '
                        'ORDER BY id DESC LIMIT 50'),
]


def _cell(name, value):
    if value is None:
        return ''
    if name in ('time', 'authorised'):
        return time.strftime('%H:%M:%S', time.localtime(value))
    return html.escape(str(value))


def render(locker):
    parts = ['<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Locker</title>\n'
             '<style>body{font-family:sans-serif} table{border-collapse:collapse} '
             'td,th{border:1px solid #ccc;padding:2px 6px;text-align:left}</style></head><body>\n'
             '<h1>Locker</h1>\n<p>Account %s</p>\n' % html.escape(locker.setting('account_email'))]
    for title, sql in _SECTIONS:
        rows = locker.store.all(sql)
        parts.append('<h2>%s (%d)</h2>\n' % (html.escape(title), len(rows)))
        if not rows:
            parts.append('<p>None.</p>\n')
            continue
        names = list(rows[0])
        parts.append('<table><tr>%s</tr>\n' % ''.join('<th>%s</th>' % html.escape(n) for n in names))
        for row in rows:
            parts.append('<tr>%s</tr>\n' % ''.join('<td>%s</td>' % _cell(n, row[n]) for n in names))
        parts.append('</table>\n')
    parts.append('</body></html>\n')
    return Reply(200, ''.join(parts).encode('utf-8'), content_type='text/html; charset=utf-8')
