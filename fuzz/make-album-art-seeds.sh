#!/usr/bin/env bash
# Makes the album_art seeds (run once; needs ImageMagick and libjpeg-turbo's
# jpegtran): the small pictures
# of the formats album art is not decoded from (the album-art tests' own),
# and small JPEGs and PNGs of every kind a cover comes in, with the metadata
# their readers pass over (Exif, XMP, an ICC profile and comments in a JPEG;
# text, Exif, an ICC profile and chunks of no known kind in a PNG), a few
# that ask for more than the bounds let through, JPEGs arithmetic-coded,
# restarting at every MCU and repeating arithmetic-coded scans without data
# over a larger picture than they hold (small enough to be cheap to run, as
# every seed must be), and bare Exif segments in
# either byte order for the orientation reader, which takes the input as
# the payload of an APP1 segment.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/album_art
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
cp ../tests/fixtures/media/pictures/cover.* ../tests/fixtures/media/pictures/ico-heap-overflow.ico "$out/"

im() { convert -size 24x16 gradient:orange-navy "$@"; }
im -quality 80 "$tmp/baseline.jpg"
im -quality 80 -interlace JPEG "$tmp/progressive.jpg"
im -colorspace Gray -quality 80 "$tmp/grey.jpg"
im -colorspace CMYK -quality 80 "$tmp/cmyk.jpg"
im -colorspace CMYK -quality 80 -interlace JPEG "$tmp/cmyk-progressive.jpg"
im -sampling-factor 1x1 -quality 95 "$tmp/full-chroma.jpg"
im -define png:compression-level=9 PNG24:"$tmp/rgb.png"
im -alpha set -channel A -evaluate set 60% PNG32:"$tmp/rgba.png"
im PNG48:"$tmp/rgb16.png"
im -alpha set -channel A -evaluate set 60% PNG64:"$tmp/rgba16.png"
im -colors 16 PNG8:"$tmp/palette.png"
im -interlace PNG PNG24:"$tmp/interlaced.png"
im -colorspace Gray PNG:"$tmp/grey.png"
im -colorspace Gray -alpha set -channel A -evaluate set 60% PNG:"$tmp/grey-alpha.png"
convert -size 24x16 pattern:checkerboard -monochrome PNG:"$tmp/one-bit.png"
jpegtran -arithmetic "$tmp/baseline.jpg" >"$tmp/arithmetic.jpg"
jpegtran -arithmetic -progressive "$tmp/baseline.jpg" >"$tmp/arithmetic-progressive.jpg"
jpegtran -restart 1B "$tmp/baseline.jpg" >"$tmp/restart-every-mcu.jpg"
printf '0,1,2: 0 0 0 1;\n0,1,2: 0 0 1 0;\n' >"$tmp/dc-scans"
jpegtran -arithmetic -scans "$tmp/dc-scans" "$tmp/full-chroma.jpg" >"$tmp/arithmetic-dc-scans.jpg"
# Successive approximation from deep point transforms, each bit refined.
printf '0,1,2: 0 0 0 3;\n0: 1 63 0 4;\n1: 1 63 0 3;\n2: 1 63 0 3;\n0,1,2: 0 0 3 2;\n0,1,2: 0 0 2 1;\n' >"$tmp/approximation"
printf '0,1,2: 0 0 1 0;\n0: 1 63 4 3;\n0: 1 63 3 2;\n0: 1 63 2 1;\n0: 1 63 1 0;\n' >>"$tmp/approximation"
printf '1: 1 63 3 2;\n1: 1 63 2 1;\n1: 1 63 1 0;\n2: 1 63 3 2;\n2: 1 63 2 1;\n2: 1 63 1 0;\n' >>"$tmp/approximation"
jpegtran -arithmetic -scans "$tmp/approximation" "$tmp/full-chroma.jpg" >"$tmp/arithmetic-successive-approximation.jpg"
im -define png:compression-filter=4 PNG64:"$tmp/paeth-rgba16.png"

python3 - "$tmp" "$out" <<'PY'
import struct, sys, zlib

tmp, out = sys.argv[1], sys.argv[2]

def read(name):
    return open('%s/%s' % (tmp, name), 'rb').read()

def write(name, data):
    open('%s/%s' % (out, name), 'wb').write(data)

# A tagless ICC profile header of the given colour space.
def icc(space):
    body = bytearray(132)
    struct.pack_into('>I', body, 0, 132)
    struct.pack_into('>I', body, 8, 0x02100000)
    body[12:16], body[16:20], body[20:24], body[36:40] = b'mntr', space, b'XYZ ', b'acsp'
    struct.pack_into('>III', body, 68, 0xF6D6, 0x10000, 0xD32D)
    return bytes(body)

EXIF = b'Exif\0\0II*\0\x08\0\0\0\x02\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0' \
       b'\x0f\x01\x02\0\x06\0\0\0\x26\0\0\0\0\0\0\0Maker\0'
EXIF_BIG_ENDIAN = b'Exif\0\0MM\0*' + struct.pack('>IH', 8, 3) + struct.pack('>HHII', 0x0100, 4, 1, 24) + \
    struct.pack('>HHII', 0x0101, 4, 1, 16) + struct.pack('>HHIHH', 0x0112, 3, 1, 8, 0) + struct.pack('>I', 0)
XMP = b'http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF/></x:xmpmeta>'

def segment(marker, body):
    return b'\xff' + bytes([marker]) + struct.pack('>H', len(body) + 2) + body

def with_markers(jpeg, *segments):
    return jpeg[:2] + b''.join(segments) + jpeg[2:]

def sof_size(jpeg, width, height):
    at = 2
    while at + 9 < len(jpeg) and jpeg[at] == 0xff:
        marker, length = jpeg[at + 1], struct.unpack('>H', jpeg[at + 2:at + 4])[0]
        if 0xc0 <= marker <= 0xcf and marker not in (0xc4, 0xc8, 0xcc):
            return jpeg[:at + 5] + struct.pack('>HH', height, width) + jpeg[at + 9:]
        at += 2 + length
    raise ValueError('no frame header')

def repeat_last_scan(jpeg, times, with_data=True):
    last = jpeg.rindex(b'\xff\xda')
    end = len(jpeg) - 2 if with_data else last + 2 + struct.unpack('>H', jpeg[last + 2:last + 4])[0]
    return jpeg[:-2] + jpeg[last:end] * times + jpeg[-2:]

for name in ('baseline.jpg', 'progressive.jpg', 'grey.jpg', 'cmyk.jpg', 'cmyk-progressive.jpg', 'full-chroma.jpg'):
    write(name, read(name))
rgb = read('baseline.jpg')
write('exif-xmp-icc-comment.jpg', with_markers(
    rgb, segment(0xE1, EXIF), segment(0xE1, XMP),
    segment(0xE2, b'ICC_PROFILE\0\x01\x01' + icc(b'RGB ')), segment(0xFE, b'a cover')))
write('icc-profile-split-over-two-markers.jpg', with_markers(
    rgb, segment(0xE2, b'ICC_PROFILE\0\x01\x02' + icc(b'RGB ')[:60]),
    segment(0xE2, b'ICC_PROFILE\0\x02\x02' + icc(b'RGB ')[60:])))
write('claiming-20000-pixels-a-side.jpg', sof_size(rgb, 20000, 20000))
write('progressive-claiming-8000-pixels-a-side.jpg', sof_size(read('cmyk-progressive.jpg'), 8000, 8000))
write('progressive-last-scan-repeated.jpg', repeat_last_scan(read('progressive.jpg'), 8))
for name in ('arithmetic.jpg', 'arithmetic-progressive.jpg', 'restart-every-mcu.jpg',
             'arithmetic-successive-approximation.jpg'):
    write(name, read(name))
write('arithmetic-dc-scans-without-data-claiming-512-pixels-a-side.jpg',
      repeat_last_scan(sof_size(read('arithmetic-dc-scans.jpg'), 512, 512), 370, with_data=False))

def chunks(png):
    at = 8
    while at < len(png):
        length = struct.unpack('>I', png[at:at + 4])[0]
        yield png[at:at + 12 + length]
        at += 12 + length

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

def with_chunks(png, *extra):
    parts = list(chunks(png))
    return png[:8] + parts[0] + b''.join(extra) + b''.join(parts[1:])

def ihdr_size(png, width, height):
    parts = list(chunks(png))
    body = struct.pack('>II', width, height) + parts[0][16:21]
    return png[:8] + chunk(b'IHDR', body) + b''.join(parts[1:])

for name in ('rgb.png', 'rgba.png', 'rgb16.png', 'rgba16.png', 'palette.png', 'interlaced.png', 'grey.png',
             'grey-alpha.png', 'one-bit.png', 'paeth-rgba16.png'):
    write(name, read(name))
png = read('rgb.png')
write('text-exif-icc-unknown.png', with_chunks(
    png, chunk(b'iCCP', b'profile\0\0' + zlib.compress(icc(b'RGB '))), chunk(b'tEXt', b'Title\0A cover'),
    chunk(b'zTXt', b'Comment\0\0' + zlib.compress(b'made for the fuzzer' * 20)),
    chunk(b'iTXt', b'Description\0\x01\0en\0Beschreibung\0' + zlib.compress('Über'.encode())),
    chunk(b'eXIf', EXIF[6:]), chunk(b'vpAg', b'\0' * 9), chunk(b'acTL', struct.pack('>II', 1, 0))))
write('claiming-65535-pixels-a-side.png', ihdr_size(png, 65535, 65535))
write('claiming-70000-by-16.png', ihdr_size(png, 70000, 16))

write('exif-segment-little-endian-orientation-6', EXIF)
write('exif-segment-big-endian-orientation-8', EXIF_BIG_ENDIAN)
PY
ls "$out" | wc -l
