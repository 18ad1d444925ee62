"""Listeners, one thread per connection, and the plumbing of one exchange:
reading a request body (by length or chunked) as a stream, writing a reply
from bytes or from a file, and the scripted faults that bend both.
"""

import hashlib
import json
import http.server
import logging
import os
import socket
import socketserver
import ssl
import threading
import time
import traceback
import urllib.parse

BLOCK = 65536
MESSAGE_TYPE = 'application/x-korvane-wyreform'
# A body read into memory (messages, forms, JSON) is refused above this size;
# audio is streamed to files and never held whole.
MAX_MEMORY_BODY = 64 * 1024 * 1024
# How long a stalled reply holds its connection at most.
STALL_SECONDS = 600

# One line per exchange, and the service's own faults; `serve` sends them to
# its standard error, an in-process service to whatever the test set up.
log = logging.getLogger('locker')


class BodyError(Exception):
    pass


class Body(object):
    """The request body as a stream. `complete` is true once it was read to
    its end; `cut` when a scripted cut stopped the reading; `gone` when the
    client closed the connection before the end."""

    def __init__(self, rfile, headers, rule, stopping):
        self._rfile = rfile
        encoding = (headers.get('Transfer-Encoding') or '').lower()
        self.chunked = 'chunked' in encoding
        self.length = None
        if not self.chunked:
            text = headers.get('Content-Length')
            try:
                self.length = int(text) if text is not None else 0
            except ValueError:
                raise BodyError('Content-Length is not a number: %s' % text)
            if self.length < 0:
                raise BodyError('negative Content-Length')
        self._left_in_chunk = 0
        self._cut_after = rule.get('cut_request_after') if rule else None
        self._rate = rule.get('read_rate') if rule else None
        self._stopping = stopping
        self._started = time.monotonic()
        self.count = 0
        self.digest = hashlib.sha256()
        self.complete = self.length == 0
        self.cut = False
        self.gone = False

    def _raw(self, size):
        try:
            data = self._rfile.read1(size) if hasattr(self._rfile, 'read1') else self._rfile.read(size)
        except (OSError, ValueError):
            data = b''
        if not data:
            self.gone = True
        return data

    def _line(self):
        try:
            line = self._rfile.readline(1024)
        except (OSError, ValueError):
            line = b''
        if not line.endswith(b'\n'):
            self.gone = True
            return None
        return line

    def _next_chunk(self):
        line = self._line()
        if line is None:
            return False
        try:
            size = int(line.split(b';', 1)[0].strip(), 16)
        except ValueError:
            raise BodyError('bad chunk size line %r' % line[:40])
        if size == 0:
            while True:
                trailer = self._line()
                if trailer is None:
                    return False
                if trailer in (b'\r\n', b'\n'):
                    self.complete = True
                    return False
        self._left_in_chunk = size
        return True

    def read(self, size=BLOCK):
        """Up to `size` bytes; b'' at the end, at a cut or when the client left."""
        if self.complete or self.cut or self.gone:
            return b''
        if self._cut_after is not None:
            if self.count >= self._cut_after:
                self.cut = True
                return b''
            size = min(size, int(self._cut_after - self.count))
        if self.chunked:
            if self._left_in_chunk == 0 and not self._next_chunk():
                return b''
            data = self._raw(min(size, self._left_in_chunk))
            self._left_in_chunk -= len(data)
            if self._left_in_chunk == 0 and data:
                if self._line() not in (b'\r\n', b'\n'):
                    if not self.gone:
                        raise BodyError('chunk not followed by CRLF')
        else:
            data = self._raw(min(size, self.length - self.count))
        self.count += len(data)
        self.digest.update(data)
        if not self.chunked and self.count == self.length:
            self.complete = True
        if self._rate and data:
            due = self._started + self.count / float(self._rate)
            wait = due - time.monotonic()
            if wait > 0:
                self._stopping.wait(wait)
        return data

    def read_all(self, limit=MAX_MEMORY_BODY):
        parts = []
        total = 0
        while True:
            data = self.read()
            if not data:
                return b''.join(parts)
            total += len(data)
            if total > limit:
                raise BodyError('body larger than %d bytes' % limit)
            parts.append(data)

    def drain(self):
        while self.read():
            pass


class Reply(object):
    """One reply: bytes (`repeat` times over, made as they are sent), or a
    byte range of a file streamed from disk. `close` asks for the connection
    to be closed without any reply (the client sees the connection end)."""

    def __init__(self, status=200, body=b'', headers=None, content_type=None, path=None,
                 offset=0, length=None, close=False, repeat=1):
        self.status = status
        self.headers = list(headers or [])
        if content_type:
            self.headers.append(('Content-Type', content_type))
        self.body = body
        self.repeat = repeat
        self.path = path
        self.offset = offset
        self.length = length
        self.close = close

    @classmethod
    def closed(cls):
        return cls(close=True)

    def size(self):
        if self.path is not None:
            if self.length is not None:
                return self.length
            return os.path.getsize(self.path) - self.offset
        return len(self.body) * self.repeat

    def chunks(self):
        if self.path is None:
            if self.repeat > 1 and self.body:
                # Whole copies of a short body per block, so that a large
                # reply is never held in memory.
                copies = max(1, BLOCK // len(self.body))
                block = self.body * copies
                left = self.repeat
                while left > 0:
                    yield block if left >= copies else self.body * left
                    left -= copies
                return
            for start in range(0, len(self.body), BLOCK):
                yield self.body[start:start + BLOCK]
            return
        left = self.size()
        with open(self.path, 'rb') as source:
            source.seek(self.offset)
            while left > 0:
                data = source.read(min(BLOCK, left))
                if not data:
                    return
                left -= len(data)
                yield data


def text_reply(status, text):
    return Reply(status, (text + '\n').encode('utf-8'), content_type='text/plain; charset=utf-8')


def json_reply(status, value, headers=None):
    return Reply(status, (json.dumps(value, sort_keys=True) + '\n').encode('utf-8'),
                 content_type='application/json', headers=headers)


class Request(object):
    """What the service sees of one request."""

    def __init__(self, listener, method, target, headers, body, rule, log_id):
        self.listener = listener
        self.method = method
        parts = urllib.parse.urlsplit(target)
        self.path = urllib.parse.unquote(parts.path)
        self.raw_query = parts.query
        self.query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        self.headers = headers
        self.body = body
        self.rule = rule
        self.log_id = log_id
        self.logged = {}  # extra columns for the request log (message, body_file)

    def header(self, name):
        return self.headers.get(name)

    def arg(self, name, default=None):
        values = self.query.get(name)
        return values[-1] if values else default

    @property
    def base_url(self):
        return self.listener.url


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    disable_nagle_algorithm = True
    server_version = 'Locker'
    sys_version = ''

    def log_message(self, format, *args):
        pass  # _exchange writes one line of its own per request

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except OSError:  # the client went away, timed out or broke TLS
            self.close_connection = True

    def __getattr__(self, name):
        if name.startswith('do_'):
            return self._exchange
        raise AttributeError(name)

    def _exchange(self):
        listener = self.server
        service = listener.service
        target = urllib.parse.urlsplit(self.path)
        self._log = None
        self._outcome = {'status': None, 'error': None}
        started = time.monotonic()
        rule = None
        if not target.path.startswith(service.CONTROL_PREFIX):
            log_id = service.store.log_request(listener.name, self.command, target.path, target.query,
                                               [[name, value] for name, value in self.headers.items()])
            self._log = {'id': log_id, 'status': None, 'error': None, 'body': None, 'request': None}
            rule = service.rules.take(self.command, target.path, target.query)
        try:
            body = Body(self.rfile, self.headers, rule, service.stopping)
            request = Request(listener, self.command, self.path, self.headers, body, rule,
                              self._log and self._log['id'])
            if self._log:
                self._log.update(body=body, request=request)
            self._serve(service, request, rule)
        except BodyError as problem:
            self.close_connection = True
            self._note(error=str(problem))
            self._send(Reply(400, str(problem).encode() + b'\n', content_type='text/plain'), None)
        finally:
            self._write_log()
            self._log_exchange(listener.name, target.path, time.monotonic() - started)

    def _note(self, **values):
        self._outcome.update(values)
        if self._log:
            self._log.update(values)

    def _log_exchange(self, listener, path, seconds):
        """The exchange's line in the service's log: a reply the service
        failed to give, or gave with a fault noted, is a warning."""
        status = self._outcome['status']
        error = self._outcome['error']
        line = '%s %s %s %s %.0f ms' % (listener, self.command, path, status if status else '-', seconds * 1000)
        if error:
            line += ': ' + error
        log.log(logging.WARNING if error or not status or status >= 500 else logging.INFO, '%s', line)

    def _write_log(self):
        """Completes the request's log row, once: before the reply goes out, so
        a test that has the reply finds the row complete."""
        log = self._log
        if not log:
            return
        self._log = None
        values = {'status': log['status'], 'error': log['error']}
        if log['body'] is not None:
            values['body_length'] = log['body'].count
            values['body_sha256'] = log['body'].digest.hexdigest()
        if log['request'] is not None:
            values.update(log['request'].logged)
        self.server.service.store.finish_request(log['id'], **values)

    def _serve(self, service, request, rule):
        body = request.body
        if rule and rule.get('delay'):
            service.stopping.wait(rule['delay'])
        if rule and rule.get('drop'):
            self._note(error='dropped by rule %d' % rule['id'])
            self.close_connection = True
            self._write_log()
            self._abort_connection()
            return
        if rule and 'status' in rule:
            body.drain()
            reply = service.scripted_reply(rule)
        else:
            try:
                reply = service.handle(request)
            except BodyError:
                raise
            except Exception as problem:
                # A fault of the service itself: answered and recorded so that a
                # test sees it, never taken for a scripted failure.
                log.error('service fault on %s %s:\n%s', self.command, request.path, traceback.format_exc())
                self._note(error='service fault: %r' % problem)
                reply = Reply(500, b'service fault\n', content_type='text/plain')
                self.close_connection = True
        if body.cut:
            self._note(error='request cut after %d body bytes by rule %d' % (body.count, rule['id']))
            reply = Reply.closed()
        elif body.gone:
            self._note(error='client left after %d body bytes' % body.count)
            reply = Reply.closed()
        if reply.close:
            self.close_connection = True
            self._write_log()
            self._abort_connection()
            return
        if not body.complete:
            body.drain()
            if not body.complete:
                self.close_connection = True
        if rule and rule.get('cut_reply_after') is not None:
            self._note(error='reply cut by rule %d' % rule['id'])
        self._send(reply, rule)

    @staticmethod
    def _body_chunks(reply, endless):
        """The reply's body; over and over without end when `endless` (a body
        of nothing repeats zero bytes)."""
        while True:
            for data in reply.chunks():
                yield data
            if not endless:
                return
            if not reply.size():
                yield b'\0' * BLOCK

    def _abort_connection(self):
        try:
            self.wfile.flush()
        except OSError:
            pass
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _send(self, reply, rule):
        headers = list(reply.headers)
        if rule and rule.get('headers') and 'status' not in rule:
            headers.extend(rule['headers'].items())
        size = reply.size()
        send = size
        cut = None
        if rule and rule.get('truncate_reply') is not None:
            send = min(size, int(rule['truncate_reply']))
            size = send
        if rule and rule.get('cut_reply_after') is not None:
            cut = min(size, int(rule['cut_reply_after']))
            send = cut
        endless = bool(rule and rule.get('endless'))
        stall = rule.get('stall_reply_after') if rule else None
        if stall is not None:
            send = min(send, int(stall))
        if endless:
            self.close_connection = True
        if self.headers.get('Connection', '').lower() == 'close':
            self.close_connection = True
        lines = ['HTTP/1.1 %d %s' % (reply.status, self.responses.get(reply.status, ('Status',))[0])]
        names = set(name.lower() for name, _ in headers)
        if 'date' not in names:
            lines.append('Date: %s' % self.date_time_string())
        lines.extend('%s: %s' % (name, value) for name, value in headers)
        if reply.status not in (204, 304) and 'content-length' not in names and not endless:
            lines.append('Content-Length: %d' % size)
        if self.close_connection or cut is not None:
            lines.append('Connection: close')
        head = ('\r\n'.join(lines) + '\r\n\r\n').encode('latin-1')
        self._note(status=reply.status)
        self._write_log()
        rate = rule.get('rate') if rule else None
        started = time.monotonic()
        written = 0
        try:
            self.wfile.write(head)
            if self.command != 'HEAD' and reply.status not in (204, 304):
                for data in self._body_chunks(reply, endless):
                    if not endless:
                        data = data[:max(0, send - written)]
                    if not data:
                        break
                    self.wfile.write(data)
                    written += len(data)
                    if rate:
                        self.wfile.flush()
                        wait = started + written / float(rate) - time.monotonic()
                        if wait > 0 and self.server.service.stopping.wait(wait):
                            break
                    if self.server.service.stopping.is_set():
                        break
            self.wfile.flush()
            if stall is not None:
                self._note(error='reply stalled by rule %d' % rule['id'])
                self.server.service.stopping.wait(STALL_SECONDS)
                self.close_connection = True
        except OSError:
            self.close_connection = True
        if cut is not None:
            self.close_connection = True
            self._abort_connection()


def _handshake_failure(problem):
    """OpenSSL's reason for a refused handshake (HTTP_REQUEST,
    TLSV1_ALERT_UNKNOWN_CA, ...), else the error's own text (a reset, a
    time-out)."""
    # A client that closes the connection mid-way is OpenSSL's
    # UNEXPECTED_EOF_WHILE_READING, but some Python builds (Debian 12's
    # 3.11.2) raise it as a clean close without a reason: named one way, the
    # log reads the same whichever Python runs the service.
    if isinstance(problem, (ssl.SSLEOFError, ssl.SSLZeroReturnError)):
        return 'UNEXPECTED_EOF_WHILE_READING'
    return getattr(problem, 'reason', None) or problem.strerror or str(problem)


class Listener(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """One listening socket on loopback; HTTPS when given a certificate."""

    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, service, name, host, port=0, certificate=None):
        self.service = service
        self.name = name
        self.ssl_context = None
        if certificate is not None:
            self.ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.ssl_context.load_cert_chain(*certificate)
        super().__init__((host, port), _Handler)
        scheme = 'https' if certificate is not None else 'http'
        self.url = '%s://%s:%d' % (scheme, host, self.server_address[1])
        self.thread = threading.Thread(target=self.serve_forever, kwargs={'poll_interval': 0.1},
                                       name='listener-' + name, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.shutdown()
        self.server_close()

    def finish_request(self, request, client_address):
        request.settimeout(60)
        if self.ssl_context is None:
            return super().finish_request(request, client_address)
        try:
            wrapped = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as problem:
            # No request came, so no exchange writes the line: a client that
            # does not trust the authority would otherwise leave no trace.
            reason = _handshake_failure(problem)
            log.warning('%s TLS handshake with %s:%s failed: %s', self.name, client_address[0], client_address[1],
                        reason)
            self.service.store.insert('requests', {
                'time': time.time(), 'listener': self.name, 'method': '', 'path': '', 'query': '',
                'headers': '[]', 'body_length': 0, 'error': 'TLS handshake failed: %s' % reason})
            return
        try:
            super().finish_request(wrapped, client_address)
        finally:
            try:
                wrapped.close()
            except OSError:
                pass
