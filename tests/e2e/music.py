"""A music tree for whole-program runs: MP3 and FLAC files made here from
generated tones (each file's audio its own, so no two files share an
identity), and M4A files copied from the committed media fixtures, which
differ from each other in their audio too."""

import array
import base64
import math
import os
import shutil
import struct
import subprocess
import tempfile
import time
import wave
import zlib

ROOT = os.environ.get('BRELLOW_SOURCE_DIR') or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, 'tests', 'fixtures', 'media')
# Plain AAC and 16-bit Apple Lossless, all of distinct audio.
M4A_FIXTURES = ['aac-m4a.m4a', 'aac-mono.m4a', 'aac-mp42.m4a', 'aac-tagged.m4a', 'alac-mono16.m4a',
                'alac-noise16.m4a', 'alac-stereo16.m4a']
# Those of AAC without a cover whose item list ends the file, so that a cover
# put in is their first.
UNCOVERED_M4A = ['aac-mono.m4a', 'aac-mp42.m4a']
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


def make_library(folder, mp3=4, flac=2, m4a=2, seconds=1.5, sub_folders=True, first=0):
    """Writes the tree below `folder`, dated an hour back; returns its
    tracks. MP3 files get ID3 tags from LAME, FLAC files Vorbis comments;
    titles are unique, and stay so in trees made into one folder whose MP3
    and FLAC files are numbered from different `first` numbers."""
    if m4a > len(M4A_FIXTURES):
        raise ValueError('only %d distinct M4A fixtures' % len(M4A_FIXTURES))
    os.makedirs(folder, exist_ok=True)
    tracks = []
    scratch = tempfile.mkdtemp(prefix='e2e-music-')
    try:
        for i in range(first, first + mp3 + flac):
            kind = 'mp3' if i < first + mp3 else 'flac'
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


def _write_padded(out, picture, size):
    """Writes `picture` and after it as many zero bytes as make `size`."""
    out.write(picture)
    zeros = memoryview(bytes(1 << 20))
    for at in range(len(picture), size, len(zeros)):
        out.write(zeros[:min(len(zeros), size - at)])


def add_picture(path, picture, mime='image/jpeg', size=None):
    """Puts the bytes of `picture` into the FLAC file `path` as its front
    cover, labelled `mime` whatever they are and padded with zero bytes to
    `size`, keeping its date."""
    scratch = tempfile.mkdtemp(prefix='e2e-picture-')
    try:
        source = os.path.join(scratch, 'picture')
        with open(source, 'wb') as out:
            _write_padded(out, picture, size or len(picture))
        # With its size given, metaflac takes the bytes without reading them.
        _run('metaflac', '--preserve-modtime', '--import-picture-from=3|%s||8x8x24|%s' % (mime, source), path)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def make_covered(folder, kind, number, picture, size):
    """A track of `kind` ('mp3', 'flac', 'm4a' or 'ogg') in `folder` whose
    front cover is `picture` padded with zero bytes to `size`, dated an hour
    back; its path. MP3 and FLAC tracks are of tone `number`, Ogg Vorbis ones
    of stream serial `number`; an M4A is the first of UNCOVERED_M4A not yet
    in the folder."""
    if kind == 'mp3':
        track = make_library(folder, mp3=1, flac=0, m4a=0, sub_folders=False, first=number)[0]
        add_id3_picture(track.path, picture, size)
        return track.path
    if kind == 'flac':
        track = make_library(folder, mp3=0, flac=1, m4a=0, sub_folders=False, first=number)[0]
        add_picture(track.path, picture, size=size)
        return track.path
    if kind == 'ogg':
        path = os.path.join(folder, '%03d.ogg' % number)
        make_ogg(path, picture, size, number)
        return path
    path = next(os.path.join(folder, name) for name in UNCOVERED_M4A if not os.path.exists(os.path.join(folder, name)))
    shutil.copyfile(os.path.join(FIXTURES, os.path.basename(path)), path)
    add_mp4_cover(path, picture, size)
    age([path])
    return path


def claiming_size(jpeg, width, height):
    """The JPEG's bytes with its frame header claiming `width` x `height`,
    whatever its scans hold."""
    data = bytearray(jpeg)
    at = 2
    while at + 9 < len(data) and data[at] == 0xff:
        marker = data[at + 1]
        if 0xc0 <= marker <= 0xcf and marker not in (0xc4, 0xc8, 0xcc):
            data[at + 5:at + 9] = struct.pack('>HH', height, width)
            return bytes(data)
        at += 2 + struct.unpack('>H', data[at + 2:at + 4])[0]
    raise ValueError('no frame header')


def with_segments_after_first_scan(jpeg, size):
    """The JPEG's bytes with APP1 segments (an Exif block's marker) of zero
    bytes after its first scan's data, where a decoder meets them between
    scans, making `size` bytes in all (to 3 fewer)."""
    at = 2
    while jpeg[at + 1] != 0xda:
        at += 2 + struct.unpack('>H', jpeg[at + 2:at + 4])[0]
    at += 2 + struct.unpack('>H', jpeg[at + 2:at + 4])[0]
    # The scan's data ends at the first 0xFF that is neither a stuffed byte
    # nor a restart marker.
    at = jpeg.find(b'\xff', at)
    while jpeg[at + 1] == 0 or 0xd0 <= jpeg[at + 1] <= 0xd7:
        at = jpeg.find(b'\xff', at + 2)
    segments = []
    left = size - len(jpeg)
    while left >= 4:
        length = min(65535, left - 2)
        segments.append(b'\xff\xe1' + struct.pack('>H', length) + bytes(length - 2))
        left -= 2 + length
    return jpeg[:at] + b''.join(segments) + jpeg[at:]


def _boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        yield kind, at, at + size
        at += size


def add_mp4_cover(path, picture, size):
    """Puts `picture`, padded with zero bytes to `size`, into the MP4 file
    `path`, whose "moov" comes last and holds an item list, as its first
    cover (a JPEG item), keeping its date. Nothing moves before the media
    data, so its offsets stay."""
    with open(path, 'rb') as read:
        data = bytearray(read.read())
    stat = os.stat(path)
    spans = []
    start, end = 0, len(data)
    for kind in (b'moov', b'udta', b'meta', b'ilst'):
        start, end = next((s, e) for k, s, e in _boxes(data, start, end) if k == kind)
        spans.append(start)
        # "meta" is a full box: version and flags before its children.
        start += 12 if kind == b'meta' else 8
    if end != len(data):
        raise ValueError('%s: the item list must end the file' % path)
    header = struct.pack('>I4sI4sII', 24 + size, b'covr', 16 + size, b'data', 13, 0)
    for at in spans:
        data[at:at + 4] = struct.pack('>I', struct.unpack('>I', data[at:at + 4])[0] + len(header) + size)
    with open(path, 'wb') as out:
        out.write(data)
        out.write(header)
        _write_padded(out, picture, size)
    os.utime(path, (stat.st_atime, stat.st_mtime))


def _syncsafe(value):
    return bytes((value >> shift) & 0x7f for shift in (21, 14, 7, 0))


def add_id3_picture(path, picture, size):
    """Puts `picture`, padded with zero bytes to `size`, as the front cover
    into the ID3v2.3 tag that LAME wrote in front of the MP3 `path`, keeping
    its date."""
    stat = os.stat(path)
    with open(path, 'rb') as read:
        data = read.read()
    if data[:5] != b'ID3\x03\0' or data[5] != 0:
        raise ValueError('%s has no plain ID3v2.3 tag' % path)
    body = sum(byte << shift for byte, shift in zip(data[6:10], (21, 14, 7, 0)))
    content = b'\0image/jpeg\0\x03\0'
    frame = b'APIC' + struct.pack('>IH', len(content) + size, 0) + content
    with open(path, 'wb') as out:
        out.write(b'ID3\x03\0\0' + _syncsafe(len(frame) + size + body))
        # Before the tag's own frames, so before its padding too.
        out.write(frame)
        _write_padded(out, picture, size)
        out.write(data[10:])
    os.utime(path, (stat.st_atime, stat.st_mtime))


_BIT_REVERSED = bytes(int('{:08b}'.format(i)[::-1], 2) for i in range(256))


def _ogg_crc(page):
    """Ogg's page checksum (CRC-32 of polynomial 0x04c11db7, MSB first, no
    initial or final inversion), from zlib's reflected one of the page's
    bit-reversed bytes: their difference from that of as many zero bytes
    cancels zlib's inversions."""
    value = zlib.crc32(page.translate(_BIT_REVERSED)) ^ zlib.crc32(bytes(len(page)))
    return int('{:032b}'.format(value)[::-1], 2)


def _ogg_pages(data):
    """(header type, granule position, segment sizes, body) of each page."""
    at = 0
    while at < len(data):
        kind, granule, count = data[at + 5], struct.unpack('<q', data[at + 6:at + 14])[0], data[at + 26]
        lacing = data[at + 27:at + 27 + count]
        body = data[at + 27 + count:at + 27 + count + sum(lacing)]
        yield kind, granule, lacing, body
        at += 27 + count + sum(lacing)


def _ogg_page(kind, granule, serial, sequence, lacing, body):
    page = bytearray(struct.pack('<4sBBqIII', b'OggS', 0, kind, granule, serial, sequence, 0))
    page += bytes([len(lacing)]) + bytes(lacing) + body
    page[22:26] = struct.pack('<I', _ogg_crc(bytes(page)))
    return bytes(page)


def _laced(lengths):
    """The lacing values of packets of these lengths, each with whether it
    ends its packet."""
    for length in lengths:
        for at in range(0, length + 1, 255):
            value = min(255, length - at)
            yield value, value < 255


def make_ogg(path, picture, size, serial):
    """An Ogg Vorbis file of the committed tone with `picture`, padded with
    zero bytes to `size`, as its front cover, in a METADATA_BLOCK_PICTURE
    comment, and stream serial `serial`, which its audio's identity covers:
    files of different serials are different tracks. Dated an hour back."""
    with open(os.path.join(FIXTURES, 'tone.ogg'), 'rb') as read:
        pages = list(_ogg_pages(read.read()))
    packets, packet = [], b''
    for _, _, lacing, body in pages[1:]:
        at = 0
        for length in lacing:
            packet += body[at:at + length]
            at += length
            if length < 255:
                packets.append(packet)
                packet = b''
        if len(packets) == 2:
            break
    comment, setup = packets
    # The picture block's Base64, its zero bytes written as "A"s: its head
    # up to a whole group of three bytes, then groups of three zero bytes,
    # then the last one or two with their padding.
    head = struct.pack('>II', 3, 10) + b'image/jpeg' + struct.pack('>IIIIII', 0, 8, 8, 24, 0, size) + picture
    head = head.ljust(min(len(head) + (-len(head)) % 3, 32 + 10 + size), b'\0')
    zeros = 32 + 10 + size - len(head)
    value = [base64.b64encode(head), b'A' * (4 * (zeros // 3)), base64.b64encode(bytes(zeros % 3))]
    entry = b'METADATA_BLOCK_PICTURE='
    vendor = struct.unpack('<I', comment[7:11])[0]
    count_at = 11 + vendor
    count = struct.unpack('<I', comment[count_at:count_at + 4])[0]
    stream = memoryview(b''.join([comment[:count_at], struct.pack('<I', count + 1), comment[count_at + 4:-1],
                                  struct.pack('<I', len(entry) + sum(len(part) for part in value)), entry] +
                                 value + [b'\1', setup]))
    comment_length = len(stream) - len(setup)
    with open(path, 'wb') as out:
        sequence = 0
        out.write(_ogg_page(pages[0][0], 0, serial, sequence, pages[0][2], pages[0][3]))
        # The two header packets, laced in pages of at most 255 segments; the
        # audio begins on a page of its own.
        lacing = list(_laced([comment_length, len(setup)]))
        at, continued = 0, False
        for first in range(0, len(lacing), 255):
            chunk = lacing[first:first + 255]
            length = sum(value for value, _ in chunk)
            sequence += 1
            out.write(_ogg_page(1 if continued else 0, 0 if any(last for _, last in chunk) else -1, serial,
                                sequence, [value for value, _ in chunk], stream[at:at + length]))
            at += length
            continued = not chunk[-1][1]
        for kind, granule, page_lacing, body in pages[2:]:
            sequence += 1
            out.write(_ogg_page(kind, granule, serial, sequence, page_lacing, body))
    age([path])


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
