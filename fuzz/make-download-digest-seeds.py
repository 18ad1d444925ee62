#!/usr/bin/env python3
"""Writes the seeds of the download_digest harness: the first byte is the
size of the pieces the body arrives in (0: 64 KiB), the rest the body."""
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'download_digest')


def tag(size, footer=False):
    return b'ID3\x04\x00' + bytes([0x10 if footer else 0]) + bytes([(size >> s) & 0x7f for s in (21, 14, 7, 0)])


seeds = {
    'tagged_in_single_bytes': b'\x01' + tag(0x101) + b't' * 257 + b'audio' * 20,
    'footer_in_chunks_of_3': b'\x03' + tag(20, True) + b't' * 30 + b'audio' * 20,
    'untagged': b'\x00' + b'\xff\xfb\x90\x00' + b'a' * 200,
    'tag_longer_than_body': b'\x07' + tag(5000) + b'short',
    'short_body': b'\x02' + b'ID3ab',
    'both_tags_in_chunks_of_50': b'\x32' + tag(20) + b't' * 20 + b'audio' * 40 + b'TAG' + b'v' * 125,
    'trailing_tag_alone': b'\x00' + b'\xff\xfb\x90\x00' + b'a' * 200 + b'TAG' + b'v' * 125,
}
os.makedirs(here, exist_ok=True)
for name, seed in seeds.items():
    with open(os.path.join(here, name), 'wb') as out:
        out.write(seed)
