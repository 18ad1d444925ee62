#!/usr/bin/env python3
"""Fails on an #include that crosses the target graph upward.

Every folder of the program belongs to one target; a target may include its
own headers and those of the targets below it, nothing else: a lower layer
never includes a higher one, the serialisation runtime knows nothing of the
base library, and Qt appears only in the Qt layers: ui (the pieces several
windows share), the dialogs above it and the shell above those. A source
file in a folder the table below does not name fails the check too: a new
folder gets its place in the graph before its first include is trusted.
Tests, benchmarks, fuzz harnesses and tools may include anything.

Usage: check_layering.py [SOURCE_ROOT]   (default: the tree this script is in)
Prints one line per offending include and exits 1 when there is any.
"""

import os
import re
import sys

# Folder (relative to the root) -> target. The longest matching prefix wins.
FOLDERS = {
    'Shared/QelBase': 'qelbase',
    'Shared/QelEncoding': 'qelencoding',
    'Shared/QelPort': 'qelport',
    'Shared/QelThread': 'qelthread',
    'Shared/QelOpt': 'qelopt',
    'Shared/QelCrypto': 'qelcrypto',
    'korvane': 'wyreform',
    'messages': 'messages',
    'app/config': 'config',
    'app/records': 'records',
    'app/media': 'media',
    'MusicTranscoder': 'transcoder',
    'app/library': 'library',
    'Core': 'engine',
    'Core/upload': 'engine',
    'Core/download': 'engine',
    'app/ui': 'ui',
    'app/dialogs': 'dialogs',
    'app/shell': 'shell',
    'crashdump': 'crashdump',
}

# The targets each target stands on directly; what they stand on is allowed
# too. This is the target graph of the design, not of the CMake files, so a
# link added upward in CMake does not make its includes right.
BELOW = {
    'qelbase': [],
    'qelencoding': ['qelbase'],
    'qelport': ['qelencoding'],
    'qelthread': ['qelbase'],
    'qelopt': ['qelport'],
    'qelcrypto': ['qelbase'],
    'wyreform': [],
    'messages': ['wyreform'],
    'config': ['qelopt', 'qelcrypto', 'qelthread', 'messages'],
    'records': ['config'],
    'media': ['records'],
    # The library and the transcoder are siblings: neither knows the other.
    'transcoder': ['media'],
    'library': ['media'],
    'engine': ['library', 'transcoder'],
    # The Qt pieces several windows share, under the dialogs, under the shell.
    'ui': ['engine'],
    'dialogs': ['ui'],
    'shell': ['dialogs', 'crashdump'],
    # The dump names modules and threads in UTF-16: strings, nothing more.
    'crashdump': ['qelencoding'],
}

QT_TARGETS = {'ui', 'dialogs', 'shell'}

# Rooms of one target and the rooms each never includes: the upload and the
# download pipelines share the engine's hub and HTTP layer, not each other's
# code; the HTTP layer carries the bytes of both and knows neither.
APART = {
    'Core/upload': ['Core/download'],
    'Core/download': ['Core/upload'],
    'Core/HttpClients': ['Core/upload', 'Core/download'],
}

# Folders whose files are not part of a program target.
UNCHECKED = ('tests/', 'bench/', 'fuzz/', 'tools/', 'testing/')

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r'^(Qt[A-Za-z]*/)?Q[A-Z][A-Za-z0-9]*(\.h)?$')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.c')


def allowed_targets():
    """Each target with everything below it, itself included."""
    closure = {}

    def below(target, seen):
        if target in closure:
            return closure[target]
        if target in seen:
            raise ValueError('the target graph has a loop through ' + target)
        result = {target}
        for lower in BELOW[target]:
            result |= below(lower, seen | {target})
        closure[target] = result
        return result

    for target in BELOW:
        below(target, set())
    return closure


def target_of(path):
    """The target of a root-relative path, or None outside every target."""
    best = None
    for folder, target in FOLDERS.items():
        if within(path, folder) and (best is None or len(folder) > len(best[0])):
            best = (folder, target)
    return best[1] if best else None


def within(path, folder):
    return path == folder or path.startswith(folder + '/')


def kept_apart(path, other):
    """Whether the file at `path` lies in a room that never includes `other`'s."""
    return any(within(path, room) and any(within(other, shut) for shut in shut_out)
               for room, shut_out in APART.items())


def resolve(root, including, name):
    """The root-relative path an include names, if it is one of ours."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if os.path.exists(os.path.join(root, beside)):
        return beside
    if os.path.exists(os.path.join(root, name)):
        return os.path.normpath(name)
    # A header generated into the build tree still names its folder.
    first = name.split('/', 1)[0]
    if '/' in name and any(folder.split('/', 1)[0] == first for folder in FOLDERS):
        return os.path.normpath(name)
    return None


def check(root):
    allowed = allowed_targets()
    problems = []
    for folder, children, files in os.walk(root):
        relative_folder = os.path.relpath(folder, root)
        # Build trees and hidden folders hold no sources of ours.
        children[:] = [c for c in children if not c.startswith(('.', 'build'))]
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.normpath(os.path.join(relative_folder, name))
            if path.startswith(UNCHECKED):
                continue
            target = target_of(path)
            if target is None:
                problems.append('%s: a program file in a folder of no target; give the folder its place in FOLDERS'
                                % path)
                continue
            with open(os.path.join(root, path), encoding='utf-8', errors='replace') as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(2)
                    where = '%s:%d: %s' % (path, number, target)
                    if match.group(1) == '<' and QT_HEADER.match(included):
                        if target not in QT_TARGETS:
                            problems.append('%s includes Qt header <%s>' % (where, included))
                        continue
                    resolved = resolve(root, path, included) if match.group(1) == '"' else None
                    if resolved is None:
                        continue
                    other = target_of(resolved)
                    if other is None:
                        if resolved.startswith(('tests/', 'bench/', 'fuzz/')):
                            problems.append('%s includes test code "%s"' % (where, included))
                        continue
                    if other not in allowed[target]:
                        problems.append('%s includes "%s" of %s, which is above it' % (where, included, other))
                    elif kept_apart(path, resolved):
                        problems.append('%s includes "%s" across rooms kept apart' % (where, included))
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print('%d include(s) cross the target graph' % len(problems))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
