"""The service's own codec: the wire vectors it shares with the program's
runtime, a round trip of every message of the schema files, and the text
form."""

import os
import random
import unittest

from support import ROOT, codec


def read_vectors():
    vectors = []
    current = None
    with open(os.path.join(ROOT, 'tests', 'fixtures', 'wire', 'vectors.txt'), encoding='utf-8') as source:
        for line in source:
            line = line.rstrip('\n')
            if not line:
                current = None
                continue
            if line.startswith('#'):
                continue
            if current is None:
                current = {}
                vectors.append(current)
            key, _, value = line.partition(' ')
            current[key] = value
    return vectors


class VectorsTest(unittest.TestCase):
    def test_every_shared_vector_passes(self):
        registry = codec.registry()
        vectors = read_vectors()
        self.assertGreaterEqual(len(vectors), 20)
        for vector in vectors:
            with self.subTest(vector['case']):
                message_type = registry.type(vector['type'])
                if 'text' in vector:
                    built = codec.from_text(message_type, vector['text'])
                    data = bytes.fromhex(vector['bytes'])
                    self.assertEqual(built.encode().hex(' '), vector['bytes'])
                    parsed = codec.decode(message_type, data, partial=True)
                    self.assertEqual(parsed, built)
                    self.assertEqual(parsed.encode(), data)
                elif 'input' in vector:
                    parsed = codec.decode(message_type, bytes.fromhex(vector['input']), partial=True)
                    self.assertEqual(parsed.encode().hex(' '), vector['output'])
                    self.assertEqual(parsed.is_initialized(), vector['complete'] == 'yes')
                else:
                    with self.assertRaises(codec.DecodeError):
                        codec.decode(message_type, bytes.fromhex(vector['refused']), partial=True)


def fill(message, rng, depth=0):
    """Sets every field of a message (repeated ones twice) with values of
    its type, nested messages down to a few levels."""
    for field in message.type.fields:
        count = 2 if field.repeated else 1
        if field.kind == 'message' and depth >= 3:
            continue
        for _ in range(count):
            kind = field.kind
            if kind == 'message':
                value = codec.Message(field.message_type)
                fill(value, rng, depth + 1)
            elif kind == 'enum':
                value = rng.choice(field.enum_type.numbers())
            elif kind == 'bool':
                value = rng.random() < 0.5
            elif kind == 'double':
                value = rng.uniform(-1e6, 1e6)
            elif kind == 'string':
                value = rng.choice(['', 'abc', 'Caf\u00e9 \u266b', 'x' * 200])
            elif kind == 'bytes':
                value = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
            elif kind == 'int32':
                value = rng.choice([0, 1, -1, 2 ** 31 - 1, -2 ** 31, rng.randrange(-1000, 1000)])
            elif kind == 'uint32':
                value = rng.choice([0, 2 ** 32 - 1, rng.randrange(2 ** 32)])
            elif kind == 'int64':
                value = rng.choice([0, -1, 2 ** 63 - 1, -2 ** 63, rng.randrange(-2 ** 40, 2 ** 40)])
            else:
                value = rng.choice([0, 2 ** 64 - 1, rng.randrange(2 ** 64)])
            if field.repeated:
                message.values.setdefault(field.name, []).append(value)
            else:
                message.values[field.name] = value


class RoundTripTest(unittest.TestCase):
    def test_every_message_of_the_schema_files_round_trips(self):
        registry = codec.registry()
        self.assertGreater(len(registry.types), 100)
        rng = random.Random(4674929)
        for name, message_type in sorted(registry.types.items()):
            with self.subTest(name):
                message = codec.Message(message_type)
                fill(message, rng)
                data = message.encode()
                parsed = codec.decode(message_type, data, partial=True)
                self.assertEqual(parsed, message)
                self.assertEqual(parsed.encode(), data)
                self.assertEqual(codec.from_text(message_type, codec.to_text(message)), message)

    def test_damaged_bytes_are_refused_cleanly(self):
        """Cut, flipped and spliced encodings either read or raise DecodeError:
        the service must answer garbage with a refusal, never a crash."""
        registry = codec.registry()
        rng = random.Random(2)
        for name in ('UploadMetadataRequest', 'UploadSampleRequest', 'UploadResponse', 'GetTracksToExportRequest'):
            message = registry.new(name)
            fill(message, rng)
            data = message.encode()
            for attempt in range(300):
                damaged = bytearray(data)
                how = attempt % 3
                if how == 0:
                    damaged = damaged[:rng.randrange(len(damaged))]
                elif how == 1:
                    for _ in range(rng.randrange(1, 4)):
                        damaged[rng.randrange(len(damaged))] = rng.randrange(256)
                else:
                    start = rng.randrange(len(damaged))
                    damaged[start:start] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12)))
                try:
                    registry.decode(name, bytes(damaged), partial=True).encode()
                except codec.DecodeError:
                    pass

    def test_missing_required_fields_are_named_and_refused(self):
        registry = codec.registry()
        request = registry.new('UploadSampleRequest', {'uploader_id': 'u'})
        request.add('track_sample', {'track': {}})
        self.assertEqual(request.missing_required(), ['track_sample[0].signed_challenge_info'])
        with self.assertRaisesRegex(codec.DecodeError, 'signed_challenge_info'):
            registry.decode('UploadSampleRequest', request.encode())
        self.assertTrue(registry.decode('UploadSampleRequest', request.encode(), partial=True).has('track_sample'))

    def test_unset_fields_read_their_declared_defaults(self):
        response = codec.registry().new('UploadResponse')
        self.assertEqual(response['response_type'], 1)
        self.assertEqual(response['auth_status'], 8)
        self.assertFalse(response.has('auth_status'))
        self.assertEqual(codec.registry().new('OverrideConfigValue')['priority'], -1)
        self.assertEqual(codec.registry().new('ClientFpChallenge')['fingerprint_algorithm'], 0)

    def test_text_form_reads_what_the_override_file_holds(self):
        collection = codec.from_text(codec.registry().type('OverrideConfigValueCollection'), '''
            # a comment
            value { key: "ClientStateUrl" value: "http://127.0.0.1:8443/upzk/clientstate" }
            value { key: 'EnableAnalytics' value: "0" priority: HIGHEST_PRIORITY }
        ''')
        self.assertEqual([v['key'] for v in collection['value']], ['ClientStateUrl', 'EnableAnalytics'])
        self.assertEqual(collection['value'][1]['priority'], 500)
        with self.assertRaises(KeyError):
            codec.from_text(codec.registry().type('OverrideConfigValue'), 'no_such_field: 1')


if __name__ == '__main__':
    unittest.main()
