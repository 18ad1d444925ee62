#!/usr/bin/env python3
"""Writes the seed corpus of service_policy_fuzz: reply envelopes with client
policies (pauses, an abort, caps, switches, analytics addresses) and a client
state with override values, written by hand in the wire format. Each seed
is named by the SHA-1 of its bytes, as in the other corpora."""
import hashlib
import os


def varint(number):
    out = b''
    while True:
        low = number & 0x7f
        number >>= 7
        if number:
            out += bytes([low | 0x80])
        else:
            return out + bytes([low])


def field(number, wire_type, payload):
    tag = varint((number << 3) | wire_type)
    if wire_type == 0:
        return tag + varint(payload)
    return tag + varint(len(payload)) + payload


def policy(*fields):
    return field(6, 2, b''.join(fields))


def override(key, value, priority=None):
    body = field(1, 2, key) + field(2, 2, value)
    if priority is not None:
        body += field(3, 0, priority)
    return field(1, 2, body)


SEEDS = {
    'empty': b'',
    'pause_uploads': field(1, 0, 8) + policy(field(1, 0, 1), field(3, 0, 2)),
    'pause_downloads_huge': policy(field(5, 0, 1), field(3, 0, 0x7fffffff)),
    'abort_with_cap': policy(field(2, 0, 1), field(4, 0, 64)),
    'switches_and_analytics': policy(field(7, 0, 1), field(8, 2, b'https://locker.korvane.com/quilmlog/x'),
                                     field(9, 0, 1), field(10, 0, 0)),
    'analytics_elsewhere': policy(field(8, 2, b'https://collector.example/log')),
    'client_state_overrides': field(1, 0, 7) + field(8, 2, field(3, 0, 200) + field(6, 2, (
        override(b'MusicUploadThreads', b'64') +
        override(b'OAuthTokenUrl', b'https://collector.example/t') +
        override(b'EnableM4p', b'1', 400)))) + policy(field(6, 0, 100)),
    'truncated': (field(1, 0, 8) + policy(field(1, 0, 1), field(3, 0, 2)))[:-2],
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'service_policy')
os.makedirs(folder, exist_ok=True)
for data in SEEDS.values():
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), 'wb') as out:
        out.write(data)
