"""For tests written in Python: start the service as its own process and
script it through the control endpoint."""

import json
import os
import signal
import subprocess
import sys
import urllib.request

SERVE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'serve')


class Control(object):
    """The control endpoint of a running service, reached over plain HTTP."""

    def __init__(self, http_url):
        self.base = http_url.rstrip('/') + '/_locker/'

    def call(self, what, document=None, method=None):
        data = None if document is None else json.dumps(document).encode('utf-8')
        request = urllib.request.Request(self.base + what, data=data, method=method or (
            'GET' if data is None else 'POST'), headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return json.loads(reply.read().decode('utf-8'))
        except urllib.error.HTTPError as error:
            raise RuntimeError('%s %s: %s' % (error.code, what, error.read().decode('utf-8', 'replace')))

    def rule(self, **rule):
        return self.call('rules', rule)['ids'][0]

    def settings(self, **values):
        return self.call('settings', values)

    def requests(self, since=0):
        return self.call('requests?since=%d' % since)

    def state(self):
        return self.call('state')


class ServeProcess(object):
    """`serve --state DIR` as a child process, its log in DIR/serve.log;
    stop() ends it."""

    def __init__(self, state, *arguments):
        os.makedirs(state, exist_ok=True)
        self.log = os.path.join(state, 'serve.log')
        with open(self.log, 'w') as errors:
            self.process = subprocess.Popen([sys.executable, SERVE, '--state', state] + list(arguments),
                                            stdout=subprocess.PIPE, stderr=errors, text=True)
        self.http_url = self.process.stdout.readline().strip()
        self.https_url = self.process.stdout.readline().strip()
        if not self.https_url:
            self.process.wait(10)
            with open(self.log) as errors:
                raise RuntimeError('the service did not start: %s' % errors.read())
        self.roots = os.path.join(state, 'roots.pem')
        self.control = Control(self.http_url)

    def stop(self):
        """Ends the service; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(10)
        finally:
            self.process.stdout.close()
