"""Reader of schema files in the "wyre2" text form, and the model it builds.

The reader accepts the text the descriptor printer writes: a syntax line,
imports, a package, file options, then messages with nested messages, nested
enums, fields and extension ranges. Anything else is an error with a line
number, so a hand-edited schema cannot silently drift from that form.
"""

import os
import re

SCALAR_TYPES = {
    'double': 1, 'float': 2, 'int64': 3, 'uint64': 4, 'int32': 5,
    'fixed64': 6, 'fixed32': 7, 'bool': 8, 'string': 9, 'bytes': 12,
    'uint32': 13, 'sfixed32': 15, 'sfixed64': 16, 'sint32': 17, 'sint64': 18,
}
TYPE_MESSAGE = 11
TYPE_ENUM = 14
LABELS = {'optional': 1, 'required': 2, 'repeated': 3}

# The field types the generated classes support; the others would need
# encodings no schema of this program uses.
SUPPORTED_SCALARS = ('double', 'int64', 'uint64', 'int32', 'bool', 'string', 'bytes', 'uint32')

FILE_OPTIONS = {
    'java_package': (1, 'string'),
    'java_outer_classname': (8, 'string'),
    'optimize_for': (9, 'optimize_mode'),
    'java_multiple_files': (10, 'bool'),
    'cc_generic_services': (16, 'bool'),
    'java_generic_services': (17, 'bool'),
    'py_generic_services': (18, 'bool'),
}
OPTIMIZE_MODES = {'SPEED': 1, 'CODE_SIZE': 2, 'LITE_RUNTIME': 3}
FIELD_OPTIONS = {
    'packed': (2, 'bool'),
    'deprecated': (3, 'bool'),
}


class SchemaError(Exception):
    pass


class EnumType(object):
    def __init__(self, name, parent, package):
        self.name = name
        self.parent = parent
        self.values = []  # (name, number) in declaration order
        scope = parent.full_name if parent else package
        self.full_name = scope + '.' + name if scope else name

    @property
    def cpp_name(self):
        return (self.parent.cpp_name + '_' if self.parent else '') + self.name

    def numbers(self):
        return [number for _, number in self.values]


class Field(object):
    def __init__(self, name, number, label, type_word, default, options, line):
        self.name = name
        self.number = number
        self.label = label
        self.type_word = type_word
        self.default = default  # printed form, or None when not declared
        self.options = options  # list of (name, value) in written order
        self.line = line
        self.index = None
        self.message_type = None
        self.enum_type = None

    @property
    def repeated(self):
        return self.label == 'repeated'

    @property
    def required(self):
        return self.label == 'required'

    @property
    def kind(self):
        if self.message_type is not None:
            return 'message'
        if self.enum_type is not None:
            return 'enum'
        return self.type_word

    @property
    def type_number(self):
        if self.message_type is not None:
            return TYPE_MESSAGE
        if self.enum_type is not None:
            return TYPE_ENUM
        return SCALAR_TYPES[self.type_word]

    @property
    def is_string(self):
        return self.kind in ('string', 'bytes')

    def option(self, name):
        for key, value in self.options:
            if key == name:
                return value
        return None


class MessageType(object):
    def __init__(self, name, parent, package):
        self.name = name
        self.parent = parent
        self.fields = []
        self.nested = []
        self.enums = []
        self.extension_ranges = []  # (start, end exclusive)
        scope = parent.full_name if parent else package
        self.full_name = scope + '.' + name if scope else name
        self.file = None

    @property
    def cpp_name(self):
        return (self.parent.cpp_name + '_' if self.parent else '') + self.name

    def walk(self):
        """This message and its nested messages, parents first."""
        yield self
        for nested in self.nested:
            for message in nested.walk():
                yield message

    def has_bit_words(self):
        return (len(self.fields) + 31) // 32

    def singular_fields(self):
        return [f for f in self.fields if not f.repeated]


class SchemaFile(object):
    def __init__(self, name):
        self.name = name
        self.package = ''
        self.imports = []
        self.options = []  # (name, value) in written order
        self.messages = []
        self.imported_files = []

    def all_messages(self):
        for message in self.messages:
            for each in message.walk():
                yield each

    def all_enums(self):
        for message in self.all_messages():
            for enum in message.enums:
                yield enum

    @property
    def base(self):
        """The file name without directory and extension, e.g. "upload"."""
        return os.path.splitext(os.path.basename(self.name))[0]


_TOKEN = re.compile(r'''
    (?P<space>[ \t\r]+) |
    (?P<newline>\n) |
    (?P<comment>//[^\n]*) |
    (?P<string>"(?:[^"\\\n]|\\.)*") |
    (?P<number>-?(?:0x[0-9A-Fa-f]+|[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?)) |
    (?P<ident>\.?[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*) |
    (?P<symbol>[{}\[\]=;,()])
''', re.VERBOSE)


def tokenize(text, filename):
    tokens = []
    line = 1
    pos = 0
    while pos < len(text):
        match = _TOKEN.match(text, pos)
        if not match:
            raise SchemaError('%s:%d: unexpected character %r' % (filename, line, text[pos]))
        kind = match.lastgroup
        value = match.group()
        if kind == 'newline':
            line += 1
        elif kind not in ('space', 'comment'):
            tokens.append((kind, value, line))
        pos = match.end()
    tokens.append(('end', '', line))
    return tokens


def unescape(quoted):
    """The bytes of a C-escaped string literal, quotes included in `quoted`."""
    body = quoted[1:-1]
    out = bytearray()
    i = 0
    simple = {'n': 10, 'r': 13, 't': 9, '"': 34, "'": 39, '\\': 92, 'a': 7, 'b': 8,
              'f': 12, 'v': 11, '?': 63}
    while i < len(body):
        c = body[i]
        if c != '\\':
            out.extend(c.encode('utf-8'))
            i += 1
            continue
        i += 1
        c = body[i]
        if c in simple:
            out.append(simple[c])
            i += 1
        elif c in '01234567':
            digits = re.match(r'[0-7]{1,3}', body[i:]).group()
            out.append(int(digits, 8) & 0xff)
            i += len(digits)
        elif c == 'x':
            digits = re.match(r'[0-9A-Fa-f]{1,2}', body[i + 1:]).group()
            out.append(int(digits, 16))
            i += 1 + len(digits)
        else:
            raise SchemaError('unknown escape \\%s' % c)
    return bytes(out)


class _Parser(object):
    def __init__(self, text, filename):
        self.tokens = tokenize(text, filename)
        self.pos = 0
        self.filename = filename

    def peek(self):
        return self.tokens[self.pos]

    def error(self, message, line=None):
        if line is None:
            line = self.peek()[2]
        raise SchemaError('%s:%d: %s' % (self.filename, line, message))

    def next(self):
        token = self.tokens[self.pos]
        self.pos += 1
        return token

    def expect(self, value):
        token = self.next()
        if token[1] != value:
            self.error('expected "%s", found "%s"' % (value, token[1]), token[2])
        return token

    def expect_kind(self, kind):
        token = self.next()
        if token[0] != kind:
            self.error('expected %s, found "%s"' % (kind, token[1]), token[2])
        return token

    def integer(self):
        token = self.expect_kind('number')
        try:
            return int(token[1], 0)
        except ValueError:
            self.error('expected an integer, found "%s"' % token[1], token[2])

    def parse_file(self, name):
        result = SchemaFile(name)
        self.expect('syntax')
        self.expect('=')
        syntax = self.expect_kind('string')
        if syntax[1] != '"wyre2"':
            self.error('unsupported syntax %s' % syntax[1], syntax[2])
        self.expect(';')
        while self.peek()[1] == 'import':
            self.next()
            result.imports.append(unescape(self.expect_kind('string')[1]).decode('utf-8'))
            self.expect(';')
        if self.peek()[1] == 'package':
            self.next()
            result.package = self.expect_kind('ident')[1]
            self.expect(';')
        while self.peek()[1] == 'option':
            self.next()
            key = self.expect_kind('ident')
            if key[1] not in FILE_OPTIONS:
                self.error('unknown file option %s' % key[1], key[2])
            self.expect('=')
            result.options.append((key[1], self.option_value()))
            self.expect(';')
        while self.peek()[0] != 'end':
            token = self.next()
            if token[1] != 'message':
                self.error('expected "message", found "%s"' % token[1], token[2])
            result.messages.append(self.parse_message(None, result.package))
        return result

    def option_value(self):
        token = self.next()
        if token[0] == 'string':
            return unescape(token[1]).decode('utf-8')
        if token[0] in ('ident', 'number'):
            return token[1]
        self.error('expected an option value, found "%s"' % token[1], token[2])

    def parse_message(self, parent, package):
        name = self.expect_kind('ident')[1]
        message = MessageType(name, parent, package)
        self.expect('{')
        while self.peek()[1] != '}':
            token = self.peek()
            if token[1] == 'message':
                self.next()
                message.nested.append(self.parse_message(message, package))
            elif token[1] == 'enum':
                self.next()
                message.enums.append(self.parse_enum(message, package))
            elif token[1] == 'extensions':
                self.next()
                start = self.integer()
                self.expect('to')
                end = self.integer()
                self.expect(';')
                message.extension_ranges.append((start, end + 1))
            elif token[1] in LABELS:
                message.fields.append(self.parse_field())
            else:
                self.error('unexpected "%s" in message %s' % (token[1], name))
        self.expect('}')
        return message

    def parse_enum(self, parent, package):
        enum = EnumType(self.expect_kind('ident')[1], parent, package)
        self.expect('{')
        while self.peek()[1] != '}':
            value_name = self.expect_kind('ident')[1]
            self.expect('=')
            enum.values.append((value_name, self.integer()))
            self.expect(';')
        self.expect('}')
        if not enum.values:
            self.error('enum %s has no values' % enum.name)
        return enum

    def parse_field(self):
        _, label, line = self.next()
        type_word = self.expect_kind('ident')[1]
        name = self.expect_kind('ident')[1]
        self.expect('=')
        number = self.integer()
        default = None
        options = []
        if self.peek()[1] == '[':
            self.next()
            while True:
                key = self.expect_kind('ident')
                self.expect('=')
                token = self.next()
                if key[1] == 'default':
                    default = token[1]
                elif key[1] in FIELD_OPTIONS:
                    options.append((key[1], token[1]))
                else:
                    self.error('unknown field option %s' % key[1], key[2])
                if self.peek()[1] == ',':
                    self.next()
                    continue
                self.expect(']')
                break
        self.expect(';')
        return Field(name, number, label, type_word, default, options, line)


def parse(text, name):
    """Parses one schema file's text; `name` is the name it registers under."""
    return _Parser(text, name).parse_file(name)


def load(root, name, loaded=None):
    """Reads `name` under `root` with its imports, resolves every type
    reference and returns the file. Imported files are shared through
    `loaded` (name -> SchemaFile)."""
    if loaded is None:
        loaded = {}
    if name in loaded:
        return loaded[name]
    path = os.path.join(root, name)
    with open(path, encoding='utf-8') as handle:
        result = parse(handle.read(), name)
    loaded[name] = result
    result.imported_files = [load(root, each, loaded) for each in result.imports]
    resolve(result)
    return result


def _visible_files(schema):
    seen = []
    pending = [schema]
    while pending:
        current = pending.pop()
        if current in seen:
            continue
        seen.append(current)
        pending.extend(current.imported_files)
    return seen


def resolve(schema):
    """Links every field to its message or enum type and checks the rules the
    generated classes depend on."""
    symbols = {}
    for each in _visible_files(schema):
        for message in each.all_messages():
            message.file = each
            symbols['.' + message.full_name] = message
            for enum in message.enums:
                symbols['.' + enum.full_name] = enum
    for message in schema.all_messages():
        numbers = set()
        names = set()
        for index, field in enumerate(message.fields):
            field.index = index
            where = '%s:%d: field %s.%s' % (schema.name, field.line, message.full_name, field.name)
            if field.number in numbers or field.name in names:
                raise SchemaError(where + ' repeats a name or number')
            if not 1 <= field.number <= 536870911:
                raise SchemaError(where + ' has an invalid number')
            numbers.add(field.number)
            names.add(field.name)
            if field.type_word in SCALAR_TYPES:
                if field.type_word not in SUPPORTED_SCALARS:
                    raise SchemaError(where + ' uses the unsupported type ' + field.type_word)
            else:
                target = symbols.get(field.type_word)
                if target is None:
                    raise SchemaError(where + ' names the unknown type ' + field.type_word)
                if isinstance(target, MessageType):
                    field.message_type = target
                else:
                    field.enum_type = target
            if field.default is not None:
                if field.repeated or field.kind == 'message':
                    raise SchemaError(where + ' cannot have a default')
                if field.kind == 'enum' and field.default not in dict(field.enum_type.values):
                    raise SchemaError(where + ' has a default outside its enum')
            if field.option('packed') == 'true':
                raise SchemaError(where + ' is packed, which the generated classes do not write')
            if any(start <= field.number < end for start, end in message.extension_ranges):
                raise SchemaError(where + ' lies in an extension range')


def default_text(field):
    """The declared default as the encoded descriptor carries it: numbers and
    enum names as written, a string's own text, a bytes value C-escaped."""
    if field.default is None:
        return None
    if field.kind == 'string':
        return unescape(field.default).decode('utf-8')
    if field.kind == 'bytes':
        return field.default[1:-1]
    return field.default


def _print_message_body(message, depth, out):
    prefix = '  ' * depth
    out.append(' {\n')
    for nested in message.nested:
        out.append('%s  message %s' % (prefix, nested.name))
        _print_message_body(nested, depth + 1, out)
    for enum in message.enums:
        _print_enum(enum, depth + 1, out)
    for field in message.fields:
        _print_field(field, depth + 1, out)
    for start, end in message.extension_ranges:
        out.append('%s  extensions %d to %d;\n' % (prefix, start, end - 1))
    out.append('%s}\n' % prefix)


def _print_enum(enum, depth, out):
    prefix = '  ' * depth
    out.append('%senum %s {\n' % (prefix, enum.name))
    for name, number in enum.values:
        out.append('%s  %s = %d;\n' % (prefix, name, number))
    out.append('%s}\n' % prefix)


def _quote(text):
    escaped = []
    for byte in text.encode('utf-8'):
        char = chr(byte)
        if char == '\n':
            escaped.append('\\n')
        elif char == '\r':
            escaped.append('\\r')
        elif char == '\t':
            escaped.append('\\t')
        elif char in '"\'\\':
            escaped.append('\\' + char)
        elif byte < 0x20 or byte >= 0x7f:
            escaped.append('\\%03o' % byte)
        else:
            escaped.append(char)
    return '"' + ''.join(escaped) + '"'


def _print_field(field, depth, out):
    prefix = '  ' * depth
    if field.message_type is not None:
        type_word = '.' + field.message_type.full_name
    elif field.enum_type is not None:
        type_word = '.' + field.enum_type.full_name
    else:
        type_word = field.type_word
    out.append('%s%s %s %s = %d' % (prefix, field.label, type_word, field.name, field.number))
    entries = []
    if field.default is not None:
        entries.append('default = ' + field.default)
    # Option entries print in field-number order, as reflection lists them.
    for name, value in sorted(field.options, key=lambda item: FIELD_OPTIONS[item[0]][0]):
        entries.append('%s = %s' % (name, value))
    if entries:
        out.append(' [' + ', '.join(entries) + ']')
    out.append(';\n')


def to_text(schema):
    """The schema as the descriptor printer writes it."""
    out = ['syntax = "wyre2";\n\n']
    for each in schema.imports:
        out.append('import %s;\n' % _quote(each))
    if schema.package:
        out.append('package %s;\n\n' % schema.package)
    options = sorted(schema.options, key=lambda item: FILE_OPTIONS[item[0]][0])
    for name, value in options:
        if FILE_OPTIONS[name][1] == 'string':
            value = _quote(value)
        out.append('option %s = %s;\n' % (name, value))
    if options:
        out.append('\n')
    for message in schema.messages:
        out.append('message %s' % message.name)
        _print_message_body(message, 0, out)
        out.append('\n')
    return ''.join(out)
