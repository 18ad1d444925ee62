"""A music tree for whole-program runs: MP3 and FLAC files made here from
generated tones (each file's audio its own, so no two files share an
identity), and M4A files copied from the committed media fixtures, which
differ from each other in their audio too."""

import array
import math
import os
import shutil
import subprocess
import tempfile
import time
import wave

ROOT = os.environ.get('BRELLOW_SOURCE_DIR') or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, 'tests', 'fixtures', 'media')
# Plain AAC and 16-bit Apple Lossless, all of distinct audio.
M4A_FIXTURES = ['aac-m4a.m4a', 'aac-mono.m4a', 'aac-mp42.m4a', 'aac-tagged.m4a', 'alac-mono16.m4a',
                'alac-noise16.m4a', 'alac-stereo16.m4a']
RATE = 44100


def _tone(path, number, seconds, channels=1):
    """A WAV of two partials that depend on `number`, so every file's
    samples differ."""
    frames = int(RATE * seconds)
    first = 220.0 + 7.0 * number
    second = 330.0 + 11.0 * number
    samples = array.array('h')
    for i in range(frames):
        t = i / RATE
        value = int(9000 * math.sin(2 * math.pi * first * t) + 5000 * math.sin(2 * math.pi * second * t))
        for _ in range(channels):
            samples.append(value)
    with wave.open(path, 'wb') as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(samples.tobytes())


def _run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Track(object):
    def __init__(self, path, title, kind):
        self.path = path
        self.title = title
        self.kind = kind

    def __repr__(self):
        return '%s (%s)' % (self.title, self.kind)


def age(paths, seconds=3600):
    """Dates files `seconds` back: the scan leaves files changed within the
    last minute for a later pass."""
    when = time.time() - seconds
    for path in paths:
        os.utime(path, (when, when))


def make_library(folder, mp3=4, flac=2, m4a=2, seconds=1.5, sub_folders=True):
    """Writes the tree below `folder`, dated an hour back; returns its
    tracks. MP3 files get ID3 tags from LAME, FLAC files Vorbis comments;
    titles are unique."""
    if m4a > len(M4A_FIXTURES):
        raise ValueError('only %d distinct M4A fixtures' % len(M4A_FIXTURES))
    os.makedirs(folder, exist_ok=True)
    tracks = []
    scratch = tempfile.mkdtemp(prefix='e2e-music-')
    try:
        for i in range(mp3 + flac):
            kind = 'mp3' if i < mp3 else 'flac'
            title = 'Track %03d' % i
            album = 'Album %d' % (i // 10)
            target_folder = os.path.join(folder, album) if sub_folders else folder
            os.makedirs(target_folder, exist_ok=True)
            source = os.path.join(scratch, '%d.wav' % i)
            _tone(source, i, seconds, 2 if kind == 'flac' and i % 2 else 1)
            path = os.path.join(target_folder, '%03d.%s' % (i, kind))
            if kind == 'mp3':
                _run('lame', '--quiet', '-b', '64', '--tt', title, '--ta', 'Artist %d' % (i % 3),
                     '--tl', album, '--tn', str(i % 10 + 1), source, path)
            else:
                _run('flac', '--silent', '-f', '-T', 'TITLE=' + title, '-T', 'ARTIST=Artist %d' % (i % 3),
                     '-T', 'ALBUM=' + album, '-T', 'TRACKNUMBER=%d' % (i % 10 + 1), '-o', path, source)
            tracks.append(Track(path, title, kind))
        for j in range(m4a):
            target_folder = os.path.join(folder, 'M4A') if sub_folders else folder
            os.makedirs(target_folder, exist_ok=True)
            path = os.path.join(target_folder, M4A_FIXTURES[j])
            shutil.copyfile(os.path.join(FIXTURES, M4A_FIXTURES[j]), path)
            tracks.append(Track(path, None, 'm4a'))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    age(track.path for track in tracks)
    return tracks


def add_picture(path, picture, mime='image/jpeg'):
    """Puts the bytes of `picture` into the FLAC file `path` as its front
    cover, labelled `mime` whatever they are, keeping its date."""
    scratch = tempfile.mkdtemp(prefix='e2e-picture-')
    try:
        source = os.path.join(scratch, 'picture')
        with open(source, 'wb') as out:
            out.write(picture)
        # With its size given, metaflac takes the bytes without reading them.
        _run('metaflac', '--preserve-modtime', '--import-picture-from=3|%s||8x8x24|%s' % (mime, source), path)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def tone_mp3(number, seconds=1.5):
    """The bytes of an untagged MP3 of a tone that depends on `number`."""
    scratch = tempfile.mkdtemp(prefix='e2e-tone-')
    try:
        source = os.path.join(scratch, 'tone.wav')
        _tone(source, number, seconds)
        path = os.path.join(scratch, 'tone.mp3')
        _run('lame', '--quiet', '-b', '64', source, path)
        with open(path, 'rb') as read:
            return read.read()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def make_large(path, megabytes, number=0):
    """An MP3-named file of about `megabytes` MB: a tone encoded once and
    repeated frame-aligned, cheap to make at any size."""
    scratch = tempfile.mkdtemp(prefix='e2e-large-')
    try:
        source = os.path.join(scratch, 'tone.wav')
        _tone(source, number, 10)
        piece = os.path.join(scratch, 'piece.mp3')
        _run('lame', '--quiet', '-b', '320', '--nores', '-t', source, piece)
        with open(piece, 'rb') as read:
            body = read.read()
        with open(path, 'wb') as out:
            written = 0
            while written < megabytes * 1024 * 1024:
                out.write(body)
                written += len(body)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
