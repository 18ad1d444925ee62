#!/usr/bin/env python3
"""Makes the seeds of the crash-dump harnesses (standard library only):
  maps_lines:     maps files with the usual kinds of lines and some odd ones
  elf_identifier: small 64-bit ELF images with text sections, and damaged ones
Each seed is named by the SHA-1 of its bytes, as in the other corpora."""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(corpus, data):
    folder = os.path.join(HERE, "corpus", corpus)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as out:
        out.write(data)


MAPS = [
    "55d0c0a00000-55d0c0a21000 r--p 00000000 fe:00 12 /usr/bin/brellow\n"
    "55d0c0a21000-55d0c0b00000 r-xp 00021000 fe:00 12 /usr/bin/brellow\n"
    "55d0c1000000-55d0c1021000 rw-p 00000000 00:00 0                          [heap]\n"
    "7f9b8c600000-7f9b8c699000 r--p 00000000 fe:00 333430 /usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30\n"
    "7f9b8d517000-7f9b8d518000 rw-s 00000000 00:01 1030 /dev/zero (deleted)\n"
    "7fff10000000-7fff10002000 r-xp 00000000 00:00 0                          [vdso]\n"
    "7ffcccfaa000-7ffcccfcc000 rw-p 00000000 00:00 0                          [stack]\n",
    "1000-3000 r-xp 00000000 08:01 12 /usr/lib/x.so\n"
    "2000-3000 r--p 00000000 08:01 12 /" + "p" * 600 + "\n"
    "not a region\n"
    "3000-1000 r--p 00000000 08:01 12 /backwards\n"
    "AB000-AC000 r--p 0001F000 08:01 99 /opt/My Lib/lib.so (deleted)\n"
    "4000-5000 r--p 00000000 08:01 1 /no/newline/at/the/end",
]


def elf(sections, table_first=False):
    """Header, contents, section table (null first, names last)."""
    names = b"\0"
    name_offsets = []
    for name, _, _ in sections:
        name_offsets.append(len(names))
        names += name + b"\0"
    names_name = len(names)
    names += b".shstrtab\0"
    count = len(sections) + 2
    image = bytearray(64)
    if table_first:
        image += bytes(64 * count)
    headers = [(0, 0, 0, 0)] * count

    def place(index, name, kind, content):
        headers[index] = (name, kind, len(image), len(content))
        image.extend(content)

    if table_first:
        place(count - 1, names_name, 3, names)
    for i, (_, kind, content) in enumerate(sections):
        place(i + 1, name_offsets[i], kind, content)
    if not table_first:
        place(count - 1, names_name, 3, names)
    shoff = 64 if table_first else len(image)
    table = b"".join(struct.pack("<IIQQQQIIQQ", n, k, 0, 0, o, s, 0, 0, 0, 0) for n, k, o, s in headers)
    if table_first:
        image[64:64 + len(table)] = table
    else:
        image += table
    header = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
    header += struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, 0, shoff, 0, 64, 0, 0, 64, count, count - 1)
    image[0:64] = header
    return bytes(image)


def text(length, seed):
    return bytes((i * 131 + seed * 17 + (i >> 3)) & 0xFF for i in range(length))


for maps in MAPS:
    write("maps_lines", maps.encode())
good = elf([(b".data", 1, text(40, 2)), (b".text", 1, text(100, 1)), (b".rodata", 1, text(64, 9))])
write("elf_identifier", good)
write("elf_identifier", elf([(b".text", 8, b""), (b".text.startup", 1, text(48, 4)), (b".text", 1, text(5000, 3))]))
write("elf_identifier", elf([(b".text", 1, text(20, 6))], table_first=True))
write("elf_identifier", good[:len(good) - 40])
