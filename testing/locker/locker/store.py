"""The service's state in SQLite ("locker.db" in the state folder).

Tests read this file directly (or through the control endpoint), so the
tables are plain: one row per track, playlist, entry, challenge, upload
session, upload-state report, job, analytics report, token and request.
Every write goes through one connection under one lock; the database runs
in WAL mode so a test can read while the service writes.
"""

import contextlib
import json
import os
import sqlite3
import threading
import time

SCHEMA = """
CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS codes (code TEXT PRIMARY KEY, client_id TEXT, used INTEGER NOT NULL DEFAULT 0,
    created REAL);
CREATE TABLE IF NOT EXISTS tokens (access_token TEXT PRIMARY KEY, refresh_token TEXT, expires_at REAL,
    revoked INTEGER NOT NULL DEFAULT 0, created REAL);
CREATE INDEX IF NOT EXISTS tokens_refresh ON tokens (refresh_token);
CREATE TABLE IF NOT EXISTS machines (uploader_id TEXT PRIMARY KEY, friendly_name TEXT, mac_identifier TEXT,
    hash_identifier TEXT, authorised REAL);
CREATE TABLE IF NOT EXISTS tracks (id TEXT PRIMARY KEY, client_id TEXT, uploader_id TEXT,
    title TEXT, artist TEXT, album TEXT, album_artist TEXT, track_number INTEGER, disc_number INTEGER,
    total_disc_count INTEGER, duration_millis INTEGER, estimated_size INTEGER, metadata BLOB,
    status TEXT NOT NULL, verdict INTEGER, audio_path TEXT, audio_size INTEGER, audio_sha256 TEXT,
    audio_content_type TEXT, album_art_url TEXT, purchased INTEGER NOT NULL DEFAULT 0,
    promotional INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0, updated INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS tracks_client ON tracks (client_id);
CREATE TABLE IF NOT EXISTS playlists (id TEXT PRIMARY KEY, client_id TEXT, uploader_id TEXT, name TEXT,
    metadata BLOB, deleted INTEGER NOT NULL DEFAULT 0, updated INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS playlist_entries (id TEXT PRIMARY KEY, client_id TEXT, uploader_id TEXT,
    playlist_id TEXT, track_id TEXT, metadata BLOB, deleted INTEGER NOT NULL DEFAULT 0,
    updated INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS challenges (id INTEGER PRIMARY KEY, client_id TEXT, kind TEXT, seed BLOB,
    start_millis INTEGER, duration_millis INTEGER, signature BLOB, then_verdict TEXT,
    otherwise_verdict TEXT, issued REAL, answer TEXT, expected TEXT, result TEXT, sample_path TEXT,
    sample_size INTEGER);
CREATE TABLE IF NOT EXISTS files (client_id TEXT PRIMARY KEY, path TEXT, offset INTEGER, length INTEGER);
CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, track_id TEXT, client_id TEXT, fields TEXT,
    filename TEXT, name TEXT, content_type TEXT, size INTEGER, received INTEGER NOT NULL DEFAULT 0,
    data_path TEXT, state TEXT NOT NULL, album_art_url TEXT, created REAL, finished REAL);
CREATE TABLE IF NOT EXISTS upload_states (id INTEGER PRIMARY KEY, uploader_id TEXT, state TEXT, time REAL);
CREATE TABLE IF NOT EXISTS jobs (id INTEGER PRIMARY KEY, client_id TEXT, server_id TEXT, status TEXT,
    done INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS analytics (id INTEGER PRIMARY KEY, time REAL, report TEXT);
CREATE TABLE IF NOT EXISTS album_art (id TEXT PRIMARY KEY, path TEXT, size INTEGER, created REAL);
CREATE TABLE IF NOT EXISTS download_links (token TEXT PRIMARY KEY, track_id TEXT, created REAL);
CREATE TABLE IF NOT EXISTS requests (id INTEGER PRIMARY KEY, time REAL, listener TEXT, method TEXT,
    path TEXT, query TEXT, headers TEXT, body_length INTEGER, body_sha256 TEXT, body_file TEXT,
    message TEXT, status INTEGER, error TEXT);
"""


class Store(object):
    def __init__(self, state):
        self.path = os.path.join(state, 'locker.db')
        self._lock = threading.RLock()
        self._db = sqlite3.connect(self.path, check_same_thread=False, isolation_level=None)
        self._db.row_factory = sqlite3.Row
        self._db.execute('PRAGMA journal_mode=WAL')
        self._db.execute('PRAGMA busy_timeout=5000')
        # A crash of the machine may lose the last writes; a killed service
        # loses nothing, and commits stay cheap.
        self._db.execute('PRAGMA synchronous=NORMAL')
        self._db.executescript(SCHEMA)

    def close(self):
        with self._lock:
            self._db.close()

    @contextlib.contextmanager
    def transaction(self):
        with self._lock:
            self._db.execute('BEGIN IMMEDIATE')
            try:
                yield self
            except BaseException:
                self._db.execute('ROLLBACK')
                raise
            self._db.execute('COMMIT')

    def execute(self, sql, args=()):
        with self._lock:
            return self._db.execute(sql, args)

    def all(self, sql, args=()):
        with self._lock:
            return [dict(row) for row in self._db.execute(sql, args).fetchall()]

    def one(self, sql, args=()):
        with self._lock:
            row = self._db.execute(sql, args).fetchone()
            return dict(row) if row is not None else None

    def insert(self, table, values):
        names = sorted(values)
        sql = 'INSERT INTO %s (%s) VALUES (%s)' % (table, ', '.join(names), ', '.join('?' * len(names)))
        with self._lock:
            return self._db.execute(sql, [values[n] for n in names]).lastrowid

    def update(self, table, key, key_value, values):
        names = sorted(values)
        sql = 'UPDATE %s SET %s WHERE %s = ?' % (table, ', '.join('%s = ?' % n for n in names), key)
        with self._lock:
            self._db.execute(sql, [values[n] for n in names] + [key_value])

    def next_change(self):
        """The next value of the change counter that export markers follow."""
        with self._lock:
            self._db.execute("INSERT OR IGNORE INTO counters (name, value) VALUES ('change', 0)")
            self._db.execute("UPDATE counters SET value = value + 1 WHERE name = 'change'")
            return self._db.execute("SELECT value FROM counters WHERE name = 'change'").fetchone()[0]

    # The request log.

    def log_request(self, listener, method, path, query, headers):
        return self.insert('requests', {
            'time': time.time(), 'listener': listener, 'method': method, 'path': path, 'query': query,
            'headers': json.dumps(headers), 'body_length': 0})

    def finish_request(self, request_id, **values):
        if 'message' in values and values['message'] is not None:
            values['message'] = json.dumps(values['message'])
        self.update('requests', 'id', request_id, values)

    def requests(self, since=0):
        rows = self.all('SELECT * FROM requests WHERE id > ? ORDER BY id', (since,))
        for row in rows:
            row['headers'] = json.loads(row['headers']) if row['headers'] else []
            row['message'] = json.loads(row['message']) if row['message'] else None
        return rows
