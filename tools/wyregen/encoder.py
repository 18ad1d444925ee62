"""Encodes a schema file as the serialised descriptor message the runtime's
generated pool indexes. Every message writes its fields in ascending number
order, as the runtime's own serialisation does, so parsing these bytes and
serialising them again gives the same bytes."""

from schema import FILE_OPTIONS, FIELD_OPTIONS, LABELS, OPTIMIZE_MODES, default_text


def varint(value):
    if value < 0:
        value += 1 << 64
    out = bytearray()
    while True:
        byte = value & 0x7f
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def tag(number, wire_type):
    return varint((number << 3) | wire_type)


def int_field(number, value):
    return tag(number, 0) + varint(value)


def bytes_field(number, data):
    if isinstance(data, str):
        data = data.encode('utf-8')
    return tag(number, 2) + varint(len(data)) + data


def _option_value(kind, text):
    if kind == 'bool':
        return 1 if text == 'true' else 0
    if kind == 'optimize_mode':
        return OPTIMIZE_MODES[text]
    raise ValueError(kind)


def encode_file_options(options):
    out = b''
    for name, value in sorted(options, key=lambda item: FILE_OPTIONS[item[0]][0]):
        number, kind = FILE_OPTIONS[name]
        if kind == 'string':
            out += bytes_field(number, value)
        else:
            out += int_field(number, _option_value(kind, value))
    return out


def encode_field(field):
    out = bytes_field(1, field.name)
    out += int_field(3, field.number)
    out += int_field(4, LABELS[field.label])
    out += int_field(5, field.type_number)
    if field.message_type is not None:
        out += bytes_field(6, '.' + field.message_type.full_name)
    elif field.enum_type is not None:
        out += bytes_field(6, '.' + field.enum_type.full_name)
    default = default_text(field)
    if default is not None:
        out += bytes_field(7, default)
    if field.options:
        options = b''
        for name, value in sorted(field.options, key=lambda item: FIELD_OPTIONS[item[0]][0]):
            number, kind = FIELD_OPTIONS[name]
            options += int_field(number, _option_value(kind, value))
        out += bytes_field(8, options)
    return out


def encode_enum(enum):
    out = bytes_field(1, enum.name)
    for name, number in enum.values:
        out += bytes_field(2, bytes_field(1, name) + int_field(2, number))
    return out


def encode_message(message):
    out = bytes_field(1, message.name)
    for field in message.fields:
        out += bytes_field(2, encode_field(field))
    for nested in message.nested:
        out += bytes_field(3, encode_message(nested))
    for enum in message.enums:
        out += bytes_field(4, encode_enum(enum))
    for start, end in message.extension_ranges:
        out += bytes_field(5, int_field(1, start) + int_field(2, end))
    return out


def encode_file(schema):
    out = bytes_field(1, schema.name)
    if schema.package:
        out += bytes_field(2, schema.package)
    for each in schema.imports:
        out += bytes_field(3, each)
    for message in schema.messages:
        out += bytes_field(4, encode_message(message))
    if schema.options:
        out += bytes_field(8, encode_file_options(schema.options))
    return out
