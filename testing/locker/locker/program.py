"""What points the program at the service: its local override file
("OverrideConfig.pbascii", with the development key in "Key.txt" beside it)
and the trust anchors ("roots.pem") of its configuration folder."""

import os
import shutil
import urllib.parse

from . import codec

# The program reads the override file only beside a key whose digest the
# build knows; this is the development key's text.
DEVELOPMENT_KEY = 'brellow-local-overrides'

# Override key -> the service endpoint its address names.
ADDRESS_KEYS = [
    ('AuthorizationUrl', 'upauth'),
    ('ClientStateUrl', 'clientstate'),
    ('MetadataUploadUrl', 'metadata'),
    ('SampleUploadUrl', 'sample'),
    ('UploadStateUrl', 'uploadstate'),
    ('MusicUploadUrlv2', 'upload'),
    ('GetJobsUrl', 'getjobs'),
    ('PlaylistUploadUrl', 'playlists'),
    ('PlaylistEntryUploadUrl', 'playlistentries'),
    ('DeleteUploadRequestedUrl', 'deleteuploadrequested'),
    ('MusicDownloadExportIdsUrl', 'exportids'),
    ('MusicDownloadExportUrl', 'export'),
    ('OAuthTokenUrl', 'token'),
    ('RequestEmailURL', 'email'),
    ('AnalyticsUrl', 'analytics'),
    ('MusicWebappUrl', None),
    ('ProgrammaticOauthUrl', 'programmatic_auth'),
    ('BrowserOauthUrl', 'browser_auth'),
]


def override_values(locker, base):
    """(key, value) of every override that points the program at `base`."""
    values = []
    for key, endpoint in ADDRESS_KEYS:
        path = '/' if endpoint is None else locker.path(endpoint)
        if endpoint == 'email':
            path += '?alt=json'
        values.append((key, base + path))
    # The network probe speaks plain HTTP, and the host that tells the
    # machine's network interface is any host that accepts a connection:
    # the plain listener, as host:port.
    values.append(('ConnectivityTestUrl', locker.url('http') + '/'))
    values.append(('ReachabilityHost', urllib.parse.urlsplit(locker.url('http')).netloc))
    values.append(('OAuthClientIdentifier', locker.setting('client_id')))
    values.append(('OAuthClientSecret', locker.setting('client_secret')))
    return values


def override_text(locker, base):
    collection = codec.registry().new('OverrideConfigValueCollection')
    for key, value in override_values(locker, base):
        collection.add('value', {'key': key, 'value': value})
    return '# Written by testing/locker: every address of the program points at %s.\n%s' % (
        base, codec.to_text(collection))


def write(locker, database_folder, configuration_folder=None, scheme='https', key=DEVELOPMENT_KEY):
    """Writes the override file and its key into the program's database
    folder, and "roots.pem" into its configuration folder when one is given.
    Returns the paths written."""
    os.makedirs(database_folder, exist_ok=True)
    written = []
    override = os.path.join(database_folder, 'OverrideConfig.pbascii')
    with open(override, 'w', encoding='utf-8') as out:
        out.write(override_text(locker, locker.url(scheme)))
    written.append(override)
    key_path = os.path.join(database_folder, 'Key.txt')
    with open(key_path, 'w', encoding='utf-8') as out:
        out.write(key + '\n')
    written.append(key_path)
    if configuration_folder:
        os.makedirs(configuration_folder, exist_ok=True)
        roots = os.path.join(configuration_folder, 'roots.pem')
        shutil.copyfile(locker.certificates.roots, roots)
        written.append(roots)
    return written
