#!/usr/bin/env bash
# Makes the seeds of the tag and album-art parsing harnesses from the media
# fixtures (run once; needs only python3):
#   id3_tag:        the tagged MP3 fixtures (2.3, 2.4, unsynchronised, 2.4
#                   dated), MP3 streams of varying rate and behind an Info
#                   frame, two short Xing streams joined, frames with a tag
#                   header among them whose size runs past their end, frames
#                   with ten bytes among them that read as a tag header and
#                   a tag, frames with a run of 0xFF among them, and two
#                   tags one after the other before the audio
#   vorbis_picture: a picture block, Base64 comment values and a comment list,
#                   behind the harness's mode byte
#   album_art:      the small PNG and JPEG covers and a BMP
#   mp4_metadata:   the AAC fixtures under the three brands and a 24-bit ALAC
#   media_file:     tagged and VBR MP3 (with and without a header), MP3 behind
#                   an Info frame, two Xing streams joined, MP3 with ten bytes
#                   among its frames that read as a tag header and a tag, MP3
#                   behind two tags whose second ends past the first frame's
#                   search, FLAC with and without a picture block, Ogg with
#                   both picture comments and chained Ogg, behind the
#                   harness's name byte
set -euo pipefail
cd "$(dirname "$0")"
fixtures=../tests/fixtures/media
mkdir -p corpus/id3_tag corpus/vorbis_picture corpus/album_art corpus/mp4_metadata corpus/media_file
cp "$fixtures"/id3v23.mp3 "$fixtures"/id3v24.mp3 "$fixtures"/id3v23-unsync.mp3 "$fixtures"/id3v24-date.mp3 \
   "$fixtures"/vbr-noheader.mp3 "$fixtures"/cbr-info.mp3 corpus/id3_tag/
cp "$fixtures"/cover.png "$fixtures"/cover.jpg corpus/album_art/
cp "$fixtures"/aac-m4a.m4a "$fixtures"/aac-mp42.m4a "$fixtures"/aac-m4p.m4a "$fixtures"/alac-24.m4a corpus/mp4_metadata/
python3 - "$fixtures" <<'PY'
import base64, struct, sys
fixtures = sys.argv[1]
jpg = open(fixtures + "/cover.jpg", "rb").read()
png = open(fixtures + "/cover.png", "rb").read()
block = struct.pack(">II", 3, 10) + b"image/jpeg" + struct.pack(">I", 5) + b"Front" + \
    struct.pack(">IIIII", 8, 8, 24, 0, len(jpg)) + jpg
seeds = {
    "picture-block": b"\0" + block,
    "block-comment": b"\1" + base64.b64encode(block),
    "coverart-comment": b"\2" + base64.encodebytes(png),
    "comments": b"\3" + b"TITLE=Song\nartist=Someone\nTRACKNUMBER=4/12\nDISCTOTAL=2\nDATE=2004-05-01\nALBUM ARTIST=Band",
}
for name, data in seeds.items():
    open("corpus/vorbis_picture/" + name, "wb").write(data)
# A 4x4 24-bit BMP: file header, info header, rows of 12 bytes.
pixels = bytes(range(48))
bmp = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + \
    struct.pack("<IiiHHIIiiII", 40, 4, 4, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels
open("corpus/album_art/tiny.bmp", "wb").write(bmp)

def fixture(name):
    return open(fixtures + "/" + name, "rb").read()
# A FLAC picture block (type 6) right after the stream information.
flac = fixture("tone.flac")
info_last = flac[4] & 0x80
picture = bytes([6 | info_last]) + len(block).to_bytes(3, "big") + block
flac_picture = flac[:4] + bytes([flac[4] & 0x7F]) + flac[5:42] + picture + flac[42:]
media = {
    "id3v23.mp3": b"\0" + fixture("id3v23.mp3"),
    "tone-vbr.mp3": b"\0" + fixture("tone-vbr.mp3"),
    "vbr-noheader.mp3": b"\0" + fixture("vbr-noheader.mp3"),
    "cbr-info.mp3": b"\0" + fixture("cbr-info.mp3"),
    "id3v24-date.mp3": b"\0" + fixture("id3v24-date.mp3"),
    "tone.flac": b"\1" + flac,
    "picture.flac": b"\1" + flac_picture,
    "tone-picture.ogg": b"\2" + fixture("tone-picture.ogg"),
    "tone-coverart.ogg": b"\2" + fixture("tone-coverart.ogg"),
    "chained-same.ogg": b"\2" + fixture("chained-same.ogg"),
    "chained-mixed.ogg": b"\2" + fixture("chained-mixed.ogg"),
}
for name, data in media.items():
    open("corpus/media_file/" + name, "wb").write(data)

# Lengths the frames must settle: two short Xing streams joined end to end,
# each stating its own count, and frames with an ID3v2 tag header among them
# whose size runs past their end.
def frame_ends(stream, count):
    # The ends of the first `count` frames of an MPEG-1 Layer III stream at
    # 44.1 kHz.
    rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    ends, at = [], 0
    for _ in range(count):
        at += 144000 * rates[stream[at + 2] >> 4] // 44100 + (stream[at + 2] >> 1 & 1)
        ends.append(at)
    return ends
vbr = fixture("tone-vbr.mp3")
short = bytearray(vbr[:frame_ends(vbr, 11)[-1]])
xing = short.find(b"Xing")
short[xing + 8:xing + 16] = struct.pack(">II", 10, len(short))
joined = bytes(short) * 2
tone = fixture("tone.mp3")
at = frame_ends(tone, 5)[-1]
past = tone[:at] + b"ID3\x03\x00\x00\x7f\x7f\x7f\x7f" + tone[at:2048]
open("corpus/id3_tag/joined-xing.mp3", "wb").write(joined)
open("corpus/id3_tag/tag-past-end.mp3", "wb").write(past)
open("corpus/media_file/joined-xing.mp3", "wb").write(b"\0" + joined)

# Tag headers settled by what follows their end: ten bytes among frames
# whose size ends amid the frames after them, then a tag that a frame
# follows; a run of 0xFF among frames that ends in a frame's sync byte; and
# a tagger's new tag in front of the old one, whose padding puts the audio
# past the first frame's search for the media file harness.
def tag(title, padding=0):
    text = b"\0" + title
    body = b"TIT2" + struct.pack(">IH", len(text), 0) + text + bytes(padding)
    size = len(body)
    return b"ID3\x03\x00\x00" + bytes([size >> 21 & 0x7F, size >> 14 & 0x7F, size >> 7 & 0x7F, size & 0x7F]) + body
ends = frame_ends(tone, 16)
amid = tone[:ends[4]] + b"ID3\x03\x00\x00\x00\x00\x03\x74" + tone[ends[4]:ends[9]] + tag(b"Amid") + \
    tone[ends[9]:ends[15]]
run = tone[:ends[4]] + b"\xff" * 600 + tone[ends[4]:ends[9]]
open("corpus/id3_tag/tag-amid-frames.mp3", "wb").write(amid)
open("corpus/id3_tag/sync-run.mp3", "wb").write(run)
open("corpus/id3_tag/two-tags.mp3", "wb").write(tag(b"New") + tag(b"Old", 100) + tone[:ends[15]])
open("corpus/media_file/tag-amid-frames.mp3", "wb").write(b"\0" + amid)
open("corpus/media_file/two-tags.mp3", "wb").write(b"\0" + tag(b"New") + tag(b"Old", 65536) + tone)
PY
