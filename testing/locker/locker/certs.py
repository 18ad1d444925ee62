"""Test certificates, made with the `openssl` command-line tool.

A state folder keeps them across restarts, so a program that trusts its
"roots.pem" keeps trusting a restarted service. Besides the service's own
certificate there are variants a test can serve to prove that the program
refuses them: one issued by another authority and one for another host name.
"""

import os
import subprocess
import tempfile

# Variant name -> (authority, host names and addresses the certificate names).
VARIANTS = {
    'default': ('ca', ['DNS:localhost', 'IP:127.0.0.1', 'IP:127.0.0.2', 'IP:::1']),
    'other-ca': ('other-ca', ['DNS:localhost', 'IP:127.0.0.1', 'IP:127.0.0.2', 'IP:::1']),
    'wrong-host': ('ca', ['DNS:wrong-host.invalid']),
}


def _openssl(*args):
    result = subprocess.run(('openssl',) + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError('openssl %s failed: %s' % (args[0], result.stderr.decode(errors='replace')))


def _authority(folder, name, subject):
    cert = os.path.join(folder, name + '.pem')
    key = os.path.join(folder, name + '.key')
    if not os.path.exists(cert):
        _openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                 '-nodes', '-keyout', key, '-out', cert, '-days', '3650', '-subj', subject,
                 '-addext', 'basicConstraints=critical,CA:TRUE',
                 '-addext', 'keyUsage=critical,keyCertSign,cRLSign')
    return cert, key


def _server(folder, variant):
    authority, names = VARIANTS[variant]
    cert = os.path.join(folder, 'server-%s.pem' % variant)
    key = os.path.join(folder, 'server-%s.key' % variant)
    if os.path.exists(cert):
        return cert, key
    ca_cert, ca_key = _authority(folder, authority, '/O=Locker Test/CN=Locker Test %s' % authority)
    with tempfile.TemporaryDirectory() as scratch:
        request = os.path.join(scratch, 'request.csr')
        extensions = os.path.join(scratch, 'extensions.cnf')
        with open(extensions, 'w') as out:
            out.write('basicConstraints=CA:FALSE\n'
                      'keyUsage=critical,digitalSignature,keyEncipherment\n'
                      'extendedKeyUsage=serverAuth\n'
                      'subjectAltName=%s\n' % ','.join(names))
        _openssl('req', '-new', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                 '-keyout', key, '-out', request, '-subj', '/O=Locker Test/CN=%s' % names[0].split(':', 1)[1])
        _openssl('x509', '-req', '-in', request, '-CA', ca_cert, '-CAkey', ca_key, '-CAcreateserial',
                 '-out', cert, '-days', '3650', '-extfile', extensions)
    return cert, key


class Certificates(object):
    """The certificates of one state folder: `roots` is the file the program
    is given as its "roots.pem"."""

    def __init__(self, state):
        self.folder = os.path.join(state, 'certs')
        os.makedirs(self.folder, exist_ok=True)
        for variant in VARIANTS:
            _server(self.folder, variant)
        self.roots = os.path.join(state, 'roots.pem')
        with open(os.path.join(self.folder, 'ca.pem'), 'rb') as source:
            data = source.read()
        try:
            with open(self.roots, 'rb') as current:
                kept = current.read()
        except FileNotFoundError:
            kept = None
        if kept != data:
            with open(self.roots, 'wb') as out:
                out.write(data)

    def server(self, variant='default'):
        if variant not in VARIANTS:
            raise ValueError('unknown certificate variant %s' % variant)
        return _server(self.folder, variant)
