#!/usr/bin/env python3
"""wyregen: generates the C++ message classes of one schema file.

    wyregen.py --proto_path DIR [--include_prefix PREFIX] --out DIR FILE.proto

FILE is the schema's name relative to DIR (the name it registers under and
imports use). The header and source are written as
OUT/PREFIX<FILE without .proto>.pb.h and .pb.cc. The tool prints the file's
counts and fails when they differ from the figures the message tables state.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import counts  # noqa: E402
import cppgen  # noqa: E402
import schema  # noqa: E402


def write(path, text):
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    with open(path, 'w', encoding='utf-8', newline='\n') as handle:
        handle.write(text)


def main(argv):
    parser = argparse.ArgumentParser(description='Generates C++ message classes.')
    parser.add_argument('--proto_path', required=True)
    parser.add_argument('--include_prefix', default='')
    parser.add_argument('--out', required=True)
    parser.add_argument('file')
    args = parser.parse_args(argv)
    try:
        parsed = schema.load(args.proto_path, args.file)
        generator = cppgen.FileGenerator(parsed, args.include_prefix)
        figures = generator.counts()
        print('wyregen: %s: %s' % (args.file, ', '.join(
            '%d %s' % (figures[key], key.replace('_', ' ')) for key in counts.ORDER)))
        problems = counts.check(args.file, figures)
        if problems:
            for problem in problems:
                print('wyregen: error: ' + problem, file=sys.stderr)
            return 1
        header = generator.header()
        source = generator.source()
    except (schema.SchemaError, OSError) as error:
        print('wyregen: error: %s' % error, file=sys.stderr)
        return 1
    base = os.path.join(args.out, args.include_prefix + os.path.splitext(args.file)[0])
    write(base + '.pb.h', header)
    write(base + '.pb.cc', source)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
