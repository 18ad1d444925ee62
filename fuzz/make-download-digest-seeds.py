#!/usr/bin/env python3
"""Writes the seeds of the download_digest harness: the first byte is the
size of the pieces the body arrives in (0: 64 KiB), the rest the body. The
seeds with audio carry the frames of a test tone, behind the tag shapes
the scan and a plain reading of the first tag header could disagree on."""
import os

root = os.path.dirname(os.path.abspath(__file__))
here = os.path.join(root, 'corpus', 'download_digest')
with open(os.path.join(root, '..', 'tests', 'fixtures', 'media', 'tone.mp3'), 'rb') as fixture:
    tone = fixture.read()


def tag(size, footer=False):
    return b'ID3\x04\x00' + bytes([0x10 if footer else 0]) + bytes([(size >> s) & 0x7f for s in (21, 14, 7, 0)])


def tag3(body, version=3, flags=0, size=None):
    """A tag of the given body; `size` replaces its size bytes."""
    size = size or bytes([(len(body) >> s) & 0x7f for s in (21, 14, 7, 0)])
    return b'ID3' + bytes([version, 0, flags]) + size + body


def frame(name, content):
    return name + len(content).to_bytes(4, 'big') + b'\x00\x00' + content


title = tag3(frame(b'TIT2', b'\x00New'))
# An older tag whose picture puts the audio past the scan's first look.
old = tag3(frame(b'APIC', b'\x00image/jpeg\x00\x03\x00' + b'p' * 70000))


seeds = {
    'tagged_in_single_bytes': b'\x01' + tag(0x101) + b't' * 257 + b'audio' * 20,
    'footer_in_chunks_of_3': b'\x03' + tag(20, True) + b't' * 30 + b'audio' * 20,
    'untagged': b'\x00' + b'\xff\xfb\x90\x00' + b'a' * 200,
    'tag_longer_than_body': b'\x07' + tag(5000) + b'short',
    'short_body': b'\x02' + b'ID3ab',
    'both_tags_in_chunks_of_50': b'\x32' + tag(20) + b't' * 20 + b'audio' * 40 + b'TAG' + b'v' * 125,
    'trailing_tag_alone': b'\x00' + b'\xff\xfb\x90\x00' + b'a' * 200 + b'TAG' + b'v' * 125,
    'mp3_tagged': b'\x00' + title + tone,
    'mp3_second_tag_far': b'\x00' + title + old + tone,
    'mp3_v23_footer_flag': b'\x0b' + tag3(b'p' * 10, flags=0x10) + tone,
    'mp3_size_byte_0x80': b'\x00' + tag3(b'p' * 10, size=b'\x00\x00\x80\x0a') + tone,
    'mp3_version_5': b'\x00' + tag3(b'p' * 10, version=5) + tone,
    'mp3_store_file': b'\x00' + tag3(frame(b'PRIV', b'Korvane/StoreId\x00s')) + tone,
    'mp3_promo_file_id3v1': b'\x00' + tag3(frame(b'PRIV', b'Korvane/PromoId\x00p')) + tone + b'TAG' + b'v' * 125,
    'mp3_id3v1': b'\x00' + title + tone + b'TAG' + b'v' * 125,
}
os.makedirs(here, exist_ok=True)
for name, seed in seeds.items():
    with open(os.path.join(here, name), 'wb') as out:
        out.write(seed)
