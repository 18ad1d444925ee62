"""The service's own message codec.

It reads the program's schema files with the generator's schema reader and
nothing else of the program, so a fault in the program's runtime cannot hide
behind the same fault here. The wire rules follow the runtime's contract:
fields are written in field-number order, then the fields a message did not
take in the order they arrived; repeated fields are written unpacked but read
packed or unpacked; an enum number outside its enum, a field of the wrong
wire type and an unknown number are kept as unknown fields and written back
canonically.
"""

import os
import re
import struct
import sys

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(_ROOT, 'tools', 'wyregen'))
import schema  # noqa: E402  (the generator's schema reader)

SCHEMA_FILES = ('upload.proto', 'download.proto', 'clientanalytics.proto', 'locker.proto', 'uits.proto')

WIRE_VARINT, WIRE_FIXED64, WIRE_BYTES, WIRE_START_GROUP, WIRE_END_GROUP, WIRE_FIXED32 = 0, 1, 2, 3, 4, 5

# Deeper nesting than this is refused, as the runtime refuses it.
RECURSION_LIMIT = 100

_VARINT_KINDS = ('int32', 'int64', 'uint32', 'uint64', 'bool', 'enum')


class DecodeError(Exception):
    pass


def _wire_type(field):
    kind = field.kind
    if kind in _VARINT_KINDS:
        return WIRE_VARINT
    if kind == 'double':
        return WIRE_FIXED64
    return WIRE_BYTES


class Registry(object):
    """Every message type of the schema files, by full name."""

    def __init__(self, root=None):
        root = root or os.path.join(_ROOT, 'messages')
        loaded = {}
        self.types = {}
        for name in SCHEMA_FILES:
            schema.load(root, name, loaded)
        for each in loaded.values():
            for message in each.all_messages():
                self.types[message.full_name] = message
                message.by_number = {f.number: f for f in message.fields}
                message.by_name = {f.name: f for f in message.fields}
                message.in_number_order = sorted(message.fields, key=lambda f: f.number)

    def type(self, name):
        if '.' not in name:
            name = 'wireless_pellis_zephrin.' + name
        try:
            return self.types[name]
        except KeyError:
            raise KeyError('no message type %s' % name)

    def new(self, name, values=None):
        message = Message(self.type(name))
        if values:
            message.update(values)
        return message

    def decode(self, name, data, partial=False):
        return decode(self.type(name), data, partial)


_REGISTRY = None


def registry():
    global _REGISTRY
    if _REGISTRY is None:
        _REGISTRY = Registry()
    return _REGISTRY


def _enum_number(enum_type, value):
    if isinstance(value, str):
        for name, number in enum_type.values:
            if name == value:
                return number
        raise ValueError('%s has no value %s' % (enum_type.full_name, value))
    return int(value)


class Message(object):
    """One message: values by field name, plus the fields it did not take."""

    def __init__(self, message_type):
        self.type = message_type
        self.values = {}
        self.unknown = []  # (number, wire type, value); a group's value is such a list

    def field(self, name):
        try:
            return self.type.by_name[name]
        except KeyError:
            raise KeyError('%s has no field %s' % (self.type.full_name, name))

    def has(self, name):
        field = self.field(name)
        if field.repeated:
            return bool(self.values.get(name))
        return name in self.values

    def get(self, name, default=None):
        field = self.field(name)
        if name in self.values:
            return self.values[name]
        if field.repeated:
            return []
        if default is not None:
            return default
        return _declared_default(field)

    def __getitem__(self, name):
        return self.get(name)

    def __setitem__(self, name, value):
        self.set(name, value)

    def __eq__(self, other):
        return (isinstance(other, Message) and self.type is other.type and
                self.values == other.values and self.unknown == other.unknown)

    def __repr__(self):
        return '<%s %s>' % (self.type.full_name, to_text(self, one_line=True))

    def set(self, name, value):
        field = self.field(name)
        if field.repeated:
            self.values[name] = [_convert(field, each) for each in value]
        else:
            self.values[name] = _convert(field, value)
        return self

    def add(self, name, value=None):
        """Appends to a repeated field; a message element is returned."""
        field = self.field(name)
        if not field.repeated:
            raise ValueError('%s is not repeated' % name)
        element = _convert(field, value if value is not None else {})
        self.values.setdefault(name, []).append(element)
        return element

    def mutable(self, name):
        """The sub-message of a singular message field, made present."""
        field = self.field(name)
        if field.kind != 'message' or field.repeated:
            raise ValueError('%s is not a singular message field' % name)
        if name not in self.values:
            self.values[name] = Message(field.message_type)
        return self.values[name]

    def clear(self, name):
        self.values.pop(name, None)

    def update(self, values):
        for name, value in values.items():
            self.set(name, value)
        return self

    def encode(self):
        out = bytearray()
        _encode_message(self, out)
        return bytes(out)

    def missing_required(self, prefix=''):
        """Paths of required fields that are not set, at any depth."""
        missing = []
        for field in self.type.fields:
            path = prefix + field.name
            if field.required and field.name not in self.values:
                missing.append(path)
            if field.kind != 'message' or field.name not in self.values:
                continue
            if field.repeated:
                for index, element in enumerate(self.values[field.name]):
                    missing.extend(element.missing_required('%s[%d].' % (path, index)))
            else:
                missing.extend(self.values[field.name].missing_required(path + '.'))
        return missing

    def is_initialized(self):
        return not self.missing_required()

    def to_dict(self, bytes_as=lambda data: data.hex()):
        """Plain values for logs and JSON: enums by name (number when outside
        the enum), bytes through `bytes_as`."""
        out = {}
        for field in self.type.in_number_order:
            if field.name not in self.values:
                continue
            value = self.values[field.name]
            if field.repeated:
                out[field.name] = [_plain(field, each, bytes_as) for each in value]
            else:
                out[field.name] = _plain(field, value, bytes_as)
        return out


def _plain(field, value, bytes_as):
    if field.kind == 'message':
        return value.to_dict(bytes_as)
    if field.kind == 'enum':
        return dict((number, name) for name, number in field.enum_type.values).get(value, value)
    if field.kind == 'bytes':
        return bytes_as(value)
    return value


def _declared_default(field):
    kind = field.kind
    if kind == 'message':
        return Message(field.message_type)
    if kind == 'enum':
        if field.default is not None:
            return _enum_number(field.enum_type, field.default)
        return field.enum_type.values[0][1]
    if field.default is not None:
        text = schema.default_text(field)
        if kind == 'bool':
            return text == 'true'
        if kind == 'double':
            return float(text)
        if kind == 'string':
            return text
        if kind == 'bytes':
            return schema.unescape('"' + text + '"')
        return int(text, 0)
    return {'bool': False, 'double': 0.0, 'string': '', 'bytes': b''}.get(kind, 0)


def _convert(field, value):
    kind = field.kind
    if kind == 'message':
        if isinstance(value, Message):
            if value.type is not field.message_type:
                raise TypeError('%s takes %s, not %s' % (field.name, field.message_type.full_name,
                                                         value.type.full_name))
            return value
        message = Message(field.message_type)
        message.update(value)
        return message
    if kind == 'enum':
        return _enum_number(field.enum_type, value)
    if kind == 'bool':
        return bool(value)
    if kind == 'double':
        return float(value)
    if kind == 'string':
        if isinstance(value, bytes):
            return value.decode('utf-8', 'surrogateescape')
        return str(value)
    if kind == 'bytes':
        if isinstance(value, str):
            return value.encode('utf-8')
        return bytes(value)
    return int(value)


# Writing.

def encode_varint(value, out):
    value &= 0xFFFFFFFFFFFFFFFF
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)


def _key(number, wire_type, out):
    encode_varint((number << 3) | wire_type, out)


def _encode_value(field, value, out):
    kind = field.kind
    if kind in _VARINT_KINDS:
        encode_varint(int(value), out)
    elif kind == 'double':
        out.extend(struct.pack('<d', value))
    else:
        if kind == 'message':
            data = value.encode()
        elif kind == 'string':
            data = value.encode('utf-8', 'surrogateescape')
        else:
            data = value
        encode_varint(len(data), out)
        out.extend(data)


def _encode_unknown(fields, out):
    for number, wire_type, value in fields:
        _key(number, wire_type, out)
        if wire_type == WIRE_VARINT:
            encode_varint(value, out)
        elif wire_type == WIRE_FIXED64:
            out.extend(struct.pack('<Q', value))
        elif wire_type == WIRE_FIXED32:
            out.extend(struct.pack('<I', value))
        elif wire_type == WIRE_BYTES:
            encode_varint(len(value), out)
            out.extend(value)
        else:
            _encode_unknown(value, out)
            _key(number, WIRE_END_GROUP, out)


def _encode_message(message, out):
    for field in message.type.in_number_order:
        if field.name not in message.values:
            continue
        value = message.values[field.name]
        for each in (value if field.repeated else [value]):
            _key(field.number, _wire_type(field), out)
            _encode_value(field, each, out)
    _encode_unknown(message.unknown, out)


# Reading.

class _Reader(object):
    def __init__(self, data, pos, end):
        self.data = data
        self.pos = pos
        self.end = end

    def varint(self):
        result = 0
        shift = 0
        while True:
            if self.pos >= self.end:
                raise DecodeError('truncated varint')
            if shift >= 70:
                raise DecodeError('varint longer than ten bytes')
            byte = self.data[self.pos]
            self.pos += 1
            result |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return result & 0xFFFFFFFFFFFFFFFF

    def take(self, count):
        if count > self.end - self.pos:
            raise DecodeError('field runs past the end')
        start = self.pos
        self.pos += count
        return self.data[start:self.pos]

    def length(self):
        value = self.varint()
        if value > 0x7FFFFFFF:
            raise DecodeError('negative length')
        return value


def _int32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def _int64(value):
    return value - (1 << 64) if value & (1 << 63) else value


def _scalar(kind, raw):
    if kind == 'int32':
        return _int32(raw)
    if kind == 'int64':
        return _int64(raw)
    if kind == 'uint32':
        return raw & 0xFFFFFFFF
    if kind == 'bool':
        return raw != 0
    return raw


def _read_unknown_value(reader, number, wire_type, depth):
    if wire_type == WIRE_VARINT:
        return reader.varint()
    if wire_type == WIRE_FIXED64:
        return struct.unpack('<Q', reader.take(8))[0]
    if wire_type == WIRE_FIXED32:
        return struct.unpack('<I', reader.take(4))[0]
    if wire_type == WIRE_BYTES:
        return bytes(reader.take(reader.length()))
    if wire_type == WIRE_START_GROUP:
        if depth >= RECURSION_LIMIT:
            raise DecodeError('groups nested too deeply')
        fields = []
        while True:
            tag = reader.varint()
            inner_number, inner_type = tag >> 3, tag & 7
            if inner_type == WIRE_END_GROUP:
                if inner_number != number:
                    raise DecodeError('group %d ended by %d' % (number, inner_number))
                return fields
            _check_tag(inner_number, inner_type)
            fields.append((inner_number, inner_type,
                           _read_unknown_value(reader, inner_number, inner_type, depth + 1)))
    raise DecodeError('wire type %d' % wire_type)


def _check_tag(number, wire_type):
    if number == 0:
        raise DecodeError('field number 0')
    if wire_type > WIRE_FIXED32 or wire_type == WIRE_END_GROUP:
        raise DecodeError('unexpected wire type %d' % wire_type)


def _store_enum(message, field, raw):
    number = _int32(raw)
    if number in field.enum_type.numbers():
        _store(message, field, number)
    else:
        message.unknown.append((field.number, WIRE_VARINT, number & 0xFFFFFFFFFFFFFFFF))


def _store(message, field, value):
    if field.repeated:
        message.values.setdefault(field.name, []).append(value)
    else:
        message.values[field.name] = value


def _read_field(message, field, reader, depth):
    kind = field.kind
    if kind == 'enum':
        _store_enum(message, field, reader.varint())
    elif kind in _VARINT_KINDS:
        _store(message, field, _scalar(kind, reader.varint()))
    elif kind == 'double':
        _store(message, field, struct.unpack('<d', reader.take(8))[0])
    elif kind == 'message':
        size = reader.length()
        if size > reader.end - reader.pos:
            raise DecodeError('field runs past the end')
        if field.repeated or field.name not in message.values:
            target = Message(field.message_type)
            _store(message, field, target)
        else:
            target = message.values[field.name]  # a second occurrence merges
        _merge(target, _Reader(reader.data, reader.pos, reader.pos + size), depth + 1)
        reader.pos += size
    else:
        data = bytes(reader.take(reader.length()))
        _store(message, field, data.decode('utf-8', 'surrogateescape') if kind == 'string' else data)


def _read_packed(message, field, reader):
    size = reader.length()
    if size > reader.end - reader.pos:
        raise DecodeError('field runs past the end')
    inner = _Reader(reader.data, reader.pos, reader.pos + size)
    while inner.pos < inner.end:
        if field.kind == 'double':
            _store(message, field, struct.unpack('<d', inner.take(8))[0])
        elif field.kind == 'enum':
            _store_enum(message, field, inner.varint())
        else:
            _store(message, field, _scalar(field.kind, inner.varint()))
    reader.pos = inner.end


def _merge(message, reader, depth):
    if depth > RECURSION_LIMIT:
        raise DecodeError('messages nested too deeply')
    while reader.pos < reader.end:
        tag = reader.varint()
        number, wire_type = tag >> 3, tag & 7
        _check_tag(number, wire_type)
        field = message.type.by_number.get(number)
        if field is not None and wire_type == _wire_type(field):
            _read_field(message, field, reader, depth)
        elif (field is not None and field.repeated and wire_type == WIRE_BYTES
              and field.kind not in ('string', 'bytes', 'message')):
            _read_packed(message, field, reader)
        else:
            message.unknown.append((number, wire_type, _read_unknown_value(reader, number, wire_type, depth)))


def decode(message_type, data, partial=False):
    """Reads `data` as one message of `message_type`. Raises DecodeError on
    bytes that do not parse, and, unless `partial`, when a required field is
    missing anywhere inside."""
    message = Message(message_type)
    _merge(message, _Reader(memoryview(bytes(data)), 0, len(data)), 0)
    if not partial:
        missing = message.missing_required()
        if missing:
            raise DecodeError('missing required field %s' % ', '.join(missing))
    return message


# Text form, for the shared byte vectors and the program's override file.

def _text_string(data):
    out = []
    for byte in data:
        char = chr(byte)
        if char == '\n':
            out.append('\\n')
        elif char == '\r':
            out.append('\\r')
        elif char == '\t':
            out.append('\\t')
        elif char in '"\'\\':
            out.append('\\' + char)
        elif byte < 0x20 or byte >= 0x7F:
            out.append('\\%03o' % byte)
        else:
            out.append(char)
    return '"' + ''.join(out) + '"'


def _text_value(field, value):
    kind = field.kind
    if kind == 'enum':
        names = dict((number, name) for name, number in field.enum_type.values)
        return names.get(value, str(value))
    if kind == 'bool':
        return 'true' if value else 'false'
    if kind == 'double':
        return repr(value)
    if kind == 'string':
        return _text_string(value.encode('utf-8', 'surrogateescape'))
    if kind == 'bytes':
        return _text_string(value)
    return str(value)


def to_text(message, one_line=False, indent=0):
    parts = []
    pad = '' if one_line else '  ' * indent
    for field in message.type.in_number_order:
        if field.name not in message.values:
            continue
        value = message.values[field.name]
        for each in (value if field.repeated else [value]):
            if field.kind == 'message':
                if one_line:
                    inner = to_text(each, True)
                    parts.append('%s { %s}' % (field.name, inner + ' ' if inner else ''))
                else:
                    parts.append('%s%s {\n%s%s}\n' % (pad, field.name, to_text(each, False, indent + 1), pad))
            elif one_line:
                parts.append('%s: %s' % (field.name, _text_value(field, each)))
            else:
                parts.append('%s%s: %s\n' % (pad, field.name, _text_value(field, each)))
    return ' '.join(parts) if one_line else ''.join(parts)


_TEXT_TOKEN = re.compile(r'''
    (?P<space>\s+) |
    (?P<comment>\#[^\n]*) |
    (?P<string>"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*') |
    (?P<number>-?(?:0[xX][0-9A-Fa-f]+|[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?)) |
    (?P<ident>[A-Za-z_][A-Za-z0-9_]*) |
    (?P<symbol>[{}<>:;,\[\]])
''', re.VERBOSE)


class _TextTokens(object):
    def __init__(self, text):
        self.tokens = []
        pos = 0
        while pos < len(text):
            match = _TEXT_TOKEN.match(text, pos)
            if not match:
                raise ValueError('unexpected character %r in text' % text[pos])
            if match.lastgroup not in ('space', 'comment'):
                value = match.group()
                if match.lastgroup == 'string' and value[0] == "'":
                    value = '"' + value[1:-1] + '"'
                self.tokens.append((match.lastgroup, value))
            pos = match.end()
        self.tokens.append(('end', ''))
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos]

    def next(self):
        token = self.tokens[self.pos]
        self.pos += 1
        return token


def _text_scalar(field, tokens):
    kind, value = tokens.next()
    if field.kind == 'string' or field.kind == 'bytes':
        if kind != 'string':
            raise ValueError('%s wants a string, found %s' % (field.name, value))
        data = schema.unescape(value)
        while tokens.peek()[0] == 'string':
            data += schema.unescape(tokens.next()[1])
        return data
    if field.kind == 'enum':
        return value if kind == 'ident' else int(value, 0)
    if field.kind == 'bool':
        if value in ('true', 't', '1'):
            return True
        if value in ('false', 'f', '0'):
            return False
        raise ValueError('%s wants a bool, found %s' % (field.name, value))
    if field.kind == 'double':
        return float(value)
    if kind != 'number':
        raise ValueError('%s wants a number, found %s' % (field.name, value))
    return int(value, 0)


def _parse_text_fields(message, tokens, closing):
    while True:
        kind, value = tokens.next()
        if kind == 'end' or (kind == 'symbol' and value == closing):
            if value != closing:
                raise ValueError('unexpected end of text')
            return
        if kind != 'ident':
            raise ValueError('expected a field name, found %s' % value)
        field = message.field(value)
        if tokens.peek()[1] == ':':
            tokens.next()
        if field.kind == 'message':
            opening = tokens.next()[1]
            if opening not in ('{', '<'):
                raise ValueError('%s wants a message' % field.name)
            target = message.add(field.name) if field.repeated else message.mutable(field.name)
            _parse_text_fields(target, tokens, '}' if opening == '{' else '>')
        else:
            element = _convert(field, _text_scalar(field, tokens))
            if field.repeated:
                message.values.setdefault(field.name, []).append(element)
            else:
                message.values[field.name] = element
        if tokens.peek()[1] in (',', ';'):
            tokens.next()


def from_text(message_type, text):
    """Parses the runtime's text form (fields, nested blocks, enum names,
    C-escaped strings) into a new message."""
    message = Message(message_type)
    tokens = _TextTokens(text)
    _parse_text_fields(message, tokens, '')
    return message
