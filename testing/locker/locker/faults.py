"""Scripted faults and replies, set per test through the control endpoint.

A rule matches requests by path (exact, or a prefix when it ends in "*"),
optionally by method and by a text the query must contain, and applies to
the next `times` matching requests (every one when `times` is absent); with
`chance` (above 0, at most 1) it takes each matching request only with that
probability, so a long run can fault a share of its requests at random. The
first rule that takes a request applies. What a rule may do:

  delay             seconds to wait before the request is handled
  drop              close the connection without a reply
  status            answer this status instead of the service (with
                    `headers` and one of `body`, `body_hex`, `json`; the
                    request body is read and dropped first)
  repeat            the scripted body this many times over (a large reply)
  headers           extra reply headers (also on the service's own reply)
  cut_request_after read this many bytes of the request body, keep them as
                    the service would, then close the connection
  read_rate         read the request body at this many bytes per second
  cut_reply_after   send this many bytes of the reply body, then close
  truncate_reply    send only this many bytes of the reply body, with a
                    Content-Length that says so
  stall_reply_after send this many bytes of the reply body, then nothing
                    more while holding the connection open (until the
                    client leaves or the service stops)
  endless           (true) the reply body over and over without end and
                    without a Content-Length, until the client leaves
  rate              send the reply body at this many bytes per second
  policy            a client policy put into the service's reply envelope
  envelope          fields set in the service's reply envelope
"""

import random
import threading

ACTIONS = ('delay', 'drop', 'status', 'headers', 'body', 'body_hex', 'json', 'repeat', 'cut_request_after',
           'read_rate', 'cut_reply_after', 'truncate_reply', 'stall_reply_after', 'endless', 'rate', 'policy',
           'envelope')
MATCHERS = ('path', 'method', 'query', 'times', 'chance')


class RuleError(ValueError):
    pass


def _check(rule):
    if not isinstance(rule, dict):
        raise RuleError('a rule is a JSON object')
    unknown = set(rule) - set(ACTIONS) - set(MATCHERS)
    if unknown:
        raise RuleError('unknown rule keys: %s' % ', '.join(sorted(unknown)))
    if not isinstance(rule.get('path'), str) or not rule['path'].startswith('/'):
        raise RuleError('a rule needs a "path" starting with "/"')
    if 'times' in rule and (not isinstance(rule['times'], int) or rule['times'] < 1):
        raise RuleError('"times" is a count of at least 1')
    if 'chance' in rule and not (isinstance(rule['chance'], (int, float)) and 0 < rule['chance'] <= 1):
        raise RuleError('"chance" is a probability above 0 and at most 1')
    if 'endless' in rule and not isinstance(rule['endless'], bool):
        raise RuleError('"endless" is true or false')
    for key in ('delay', 'cut_request_after', 'read_rate', 'cut_reply_after', 'truncate_reply', 'stall_reply_after',
                'rate'):
        if key in rule and (not isinstance(rule[key], (int, float)) or rule[key] < 0):
            raise RuleError('"%s" is a number of at least 0' % key)
    if 'status' in rule and not (isinstance(rule['status'], int) and 100 <= rule['status'] <= 599):
        raise RuleError('"status" is an HTTP status')
    if 'headers' in rule and not (isinstance(rule['headers'], dict) and
                                  all(isinstance(v, str) for v in rule['headers'].values())):
        raise RuleError('"headers" maps names to texts')
    if sum(1 for key in ('body', 'body_hex', 'json') if key in rule) > 1:
        raise RuleError('give one of "body", "body_hex" and "json"')
    if 'body_hex' in rule:
        bytes.fromhex(rule['body_hex'])
    if 'repeat' in rule and not (isinstance(rule['repeat'], int) and 1 <= rule['repeat'] <= 1 << 28):
        raise RuleError('"repeat" is a count from 1 to 268435456')


def matches(rule, method, path, query):
    pattern = rule['path']
    if pattern.endswith('*'):
        if not path.startswith(pattern[:-1]):
            return False
    elif path != pattern:
        return False
    if 'method' in rule and rule['method'].upper() != method.upper():
        return False
    if 'query' in rule and rule['query'] not in query:
        return False
    return True


class Rules(object):
    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self._next_id = 1
        self._random = random.Random()

    def add(self, rule):
        _check(rule)
        with self._lock:
            entry = dict(rule, id=self._next_id, used=0)
            self._next_id += 1
            self._rules.append(entry)
            return entry['id']

    def clear(self):
        with self._lock:
            self._rules = []

    def list(self):
        with self._lock:
            return [dict(rule) for rule in self._rules]

    def take(self, method, path, query):
        """The rule for this request, counted as used; None when none matches.
        A rule whose count is spent stays listed, so a test can see it was
        used up."""
        with self._lock:
            for rule in self._rules:
                if 'times' in rule and rule['used'] >= rule['times']:
                    continue
                if matches(rule, method, path, query):
                    if 'chance' in rule and self._random.random() >= rule['chance']:
                        continue
                    rule['used'] += 1
                    return dict(rule)
        return None
