"""Tests of the schema reader, the descriptor encoder and the generator."""

import io
import os
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

SOURCE_DIR = os.environ.get(
    'BRELLOW_SOURCE_DIR',
    os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..')))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tools', 'wyregen'))

import cppgen  # noqa: E402
import encoder  # noqa: E402
import schema  # noqa: E402
import wyregen  # noqa: E402

MESSAGES = os.path.join(SOURCE_DIR, 'messages')
SCHEMAS = [
    (SOURCE_DIR, 'korvane/wyreform/descriptor.proto'),
    (MESSAGES, 'uits.proto'),
    (MESSAGES, 'locker.proto'),
    (MESSAGES, 'upload.proto'),
    (MESSAGES, 'download.proto'),
    (MESSAGES, 'clientanalytics.proto'),
]


def decode_varint(data, pos):
    result = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        result |= (byte & 0x7f) << shift
        shift += 7
        if not byte & 0x80:
            return result, pos


def decode(data):
    """(number, wire type, value) records of one message body."""
    records = []
    pos = 0
    while pos < len(data):
        key, pos = decode_varint(data, pos)
        number, wire_type = key >> 3, key & 7
        if wire_type == 0:
            value, pos = decode_varint(data, pos)
        elif wire_type == 2:
            length, pos = decode_varint(data, pos)
            value = data[pos:pos + length]
            pos += length
        else:
            raise AssertionError('unexpected wire type %d' % wire_type)
        records.append((number, wire_type, value))
    return records


class SchemaFilesTest(unittest.TestCase):
    def test_files_are_in_printed_form(self):
        # The schema files must read exactly as the descriptor printer writes
        # them, so a printed descriptor can be compared with them byte for byte.
        for root, name in SCHEMAS:
            with open(os.path.join(root, name), encoding='utf-8') as handle:
                text = handle.read()
            parsed = schema.load(root, name, {})
            self.assertEqual(schema.to_text(parsed), text, name)

    def test_registration_order_and_imports(self):
        upload = schema.load(MESSAGES, 'upload.proto', {})
        self.assertEqual(upload.imports, ['locker.proto'])
        self.assertEqual(upload.imported_files[0].imports, ['uits.proto'])
        locker = upload.imported_files[0]
        names = [m.name for m in locker.messages]
        self.assertEqual((names[0], names[5], names[66]),
                         ('AudioRef', 'Track', 'RemoteControlCommandResponse'))
        track = locker.messages[5]
        self.assertEqual(len(track.fields), 60)
        self.assertEqual(track.fields[32].name, 'rating')
        self.assertEqual(track.fields[59].name, 'track_extras')


class ReaderErrorsTest(unittest.TestCase):
    CASES = [
        ('message M {\n  optional Unknown a = 1;\n}\n', 'unknown type'),
        ('message M {\n  optional int32 a = 1;\n  optional int32 b = 1;\n}\n', 'repeats'),
        ('message M {\n  optional float a = 1;\n}\n', 'unsupported type'),
        ('message M {\n  optional int32 a = 1 [packed = true];\n}\n', 'packed'),
        ('message M {\n  oneof x {\n  }\n}\n', 'unexpected'),
        ('message M {\n  optional int32 a = 1\n}\n', 'expected ";"'),
    ]

    def test_bad_schemas_are_refused_with_a_line(self):
        for body, words in self.CASES:
            text = 'syntax = "wyre2";\n\npackage p;\n\n' + body
            with self.assertRaises(schema.SchemaError) as raised:
                parsed = schema.parse(text, 'bad.proto')
                schema.resolve(parsed)
            self.assertIn(words, str(raised.exception), body)
            self.assertIn('bad.proto:', str(raised.exception), body)

    def test_other_syntax_is_refused(self):
        with self.assertRaises(schema.SchemaError):
            schema.parse('syntax = "other";\n', 'x.proto')


class EncoderTest(unittest.TestCase):
    def test_golden_bytes(self):
        text = ('syntax = "wyre2";\n\npackage p;\n\n'
                'message M {\n  optional int32 a = 1 [default = -1];\n}\n\n')
        parsed = schema.parse(text, 't.proto')
        schema.resolve(parsed)
        field = bytes([0x0a, 0x01, 0x61, 0x18, 0x01, 0x20, 0x01, 0x28, 0x05,
                       0x3a, 0x02, 0x2d, 0x31])
        message = bytes([0x0a, 0x01, 0x4d, 0x12, len(field)]) + field
        expected = (b'\x0a\x07t.proto' + b'\x12\x01p' + bytes([0x22, len(message)]) + message)
        self.assertEqual(encoder.encode_file(parsed), expected)

    def test_varints(self):
        for value, data in [(0, b'\x00'), (127, b'\x7f'), (128, b'\x80\x01'),
                            (300, b'\xac\x02'), (-1, b'\xff' * 9 + b'\x01')]:
            self.assertEqual(encoder.varint(value), data)

    def test_descriptor_schema_encoding(self):
        parsed = schema.load(SOURCE_DIR, 'korvane/wyreform/descriptor.proto', {})
        records = decode(encoder.encode_file(parsed))
        numbers = [number for number, _, _ in records]
        self.assertEqual(numbers, sorted(numbers))
        self.assertEqual(records[0][2], b'korvane/wyreform/descriptor.proto')
        self.assertEqual(records[1][2], b'korvane.wyreform')
        types = [decode(value) for number, _, value in records if number == 4]
        self.assertEqual(len(types), 16)
        self.assertEqual(types[15][0][2], b'UninterpretedOption')
        file_options = decode(records[-1][2])
        self.assertEqual(file_options, [(1, 2, b'com.korvane.wyreform'),
                                        (8, 2, b'DescriptorProtos'), (9, 0, 1)])
        # FileOptions: its extension range is stored with an exclusive end.
        options = types[8]
        ranges = [decode(value) for number, _, value in options if number == 5]
        self.assertEqual(ranges, [[(1, 0, 1000), (2, 0, 536870912)]])
        # DescriptorProto: fields are listed in declaration order, each
        # written in number order (extendee, number 2, before number 3).
        field_records = [decode(value) for number, _, value in types[3] if number == 2]
        extendee = [r for r in field_records if r[0][2] == b'extendee'][0]
        self.assertEqual([n for n, _, _ in extendee], [1, 3, 4, 5])


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.out)

    def run_tool(self, proto_path, name, prefix=''):
        stdout, stderr = io.StringIO(), io.StringIO()
        with redirect_stdout(stdout), redirect_stderr(stderr):
            status = wyregen.main(['--proto_path', proto_path, '--include_prefix', prefix,
                                   '--out', self.out, name])
        return status, stdout.getvalue(), stderr.getvalue()

    def read(self, path):
        with open(os.path.join(self.out, path), encoding='utf-8') as handle:
            return handle.read()

    def test_counts_are_printed_and_output_is_deterministic(self):
        status, stdout, _ = self.run_tool(MESSAGES, 'upload.proto', 'messages/')
        self.assertEqual(status, 0)
        self.assertIn('34 messages, 101 fields, 10 enums, 34 default strings, 20 links', stdout)
        first = self.read('messages/upload.pb.cc') + self.read('messages/upload.pb.h')
        self.run_tool(MESSAGES, 'upload.proto', 'messages/')
        self.assertEqual(first, self.read('messages/upload.pb.cc') + self.read('messages/upload.pb.h'))

    def test_count_mismatch_fails(self):
        # A transcription slip (one field lost) is caught by the stated counts.
        copy = os.path.join(self.out, 'schemas')
        os.makedirs(copy)
        with open(os.path.join(MESSAGES, 'download.proto'), encoding='utf-8') as handle:
            text = handle.read().replace('  optional int64 track_size = 7;\n', '')
        with open(os.path.join(copy, 'download.proto'), 'w', encoding='utf-8') as handle:
            handle.write(text)
        status, _, stderr = self.run_tool(copy, 'download.proto')
        self.assertEqual(status, 1)
        self.assertIn('16 fields, expected 17', stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out, 'download.pb.cc')))

    def test_generated_shape(self):
        status, _, _ = self.run_tool(MESSAGES, 'upload.proto', 'messages/')
        self.assertEqual(status, 0)
        header = self.read('messages/upload.pb.h')
        source = self.read('messages/upload.pb.cc')
        self.assertTrue('#include "messages/locker.pb.h"' in header)
        # policy (number 6) is declared eighth: has-bit 7, written between 5 and 7.
        self.assertTrue('inline bool UploadResponse::has_policy() const '
                        '{ return (_has_bits_[0] & 0x00000080u) != 0; }' in header)
        body = source[source.index('void UploadResponse::SerializeWithCachedSizes('):]
        order = [body.index('WriteMessageMaybeToArray(%d,' % n) for n in (5, 6, 7)]
        self.assertEqual(order, sorted(order))
        # Registration runs the import's first and adds the file once.
        add = source[source.index('void AddDescriptors_upload_proto() {'):]
        self.assertLess(add.index('AddDescriptors_locker_proto();'),
                        add.index('AddGeneratedFile('))
        self.assertTrue('static constexpr AuthStatus OK = UploadResponse_AuthStatus_OK;' in header)
        self.assertTrue('"CHECK failed: (&from) != (this): "' in source)

    def test_descriptor_schema_checks(self):
        status, _, _ = self.run_tool(SOURCE_DIR, 'korvane/wyreform/descriptor.proto')
        self.assertEqual(status, 0)
        header = self.read('korvane/wyreform/descriptor.pb.h')
        source = self.read('korvane/wyreform/descriptor.pb.cc')
        self.assertTrue('CHECK failed: ::korvane::wyreform::FieldDescriptorProto_Label_IsValid'
                        '(value): ' in header)
        self.assertTrue('VerifyUTF8String(identifier_value()' in source)
        self.assertFalse('VerifyUTF8String(string_value()' in source)
        self.assertTrue('ParseFieldForMessage' in source)


class InitialisationClosureTest(unittest.TestCase):
    def test_closure_crosses_files(self):
        upload = schema.load(MESSAGES, 'upload.proto', {})
        closure = cppgen._initialisation_closure(upload)
        names = set(m.full_name.split('.')[-1] for m in closure)
        for name in ('Track', 'PlaylistEntry', 'UitsMetadata', 'TrackSample', 'UploadResponse'):
            self.assertIn(name, names)
        for name in ('Playlist', 'ImageRef', 'ClientPolicy', 'ClientStateResponse'):
            self.assertNotIn(name, names)


if __name__ == '__main__':
    unittest.main()
