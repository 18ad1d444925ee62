#!/usr/bin/env bash
# Makes the media seeds of the fuzz corpora (run once; needs ffmpeg and lame,
# installed as a one-off). The PCM comes from the media fixtures' signal.py.
#   mp4_file:    tiny ALAC and tagged AAC files with a cover picture
#   alac_packet: configuration and packets taken out of tiny ALAC files, in
#                the harness's layout (n, n-byte configuration, then packets
#                behind two-byte lengths)
#   mp3_feed:    short MP3s behind the harness's format byte
#   pcm_decoders: tiny AAC, ALAC, FLAC and Ogg Vorbis files (chained ones
#                too) behind the harness's decoder byte
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
signal=../tests/fixtures/media/signal.py
mkdir -p corpus/mp4_file corpus/alac_packet corpus/mp3_feed

python3 "$signal" tone 2 600 > "$tmp/tone2.raw"
python3 "$signal" tone 1 600 > "$tmp/tone1.raw"
python3 "$signal" noise 2 300 > "$tmp/noise2.raw"
# Small packets, so one file holds several; noise makes escape elements.
ff -f s16le -ar 44100 -ac 2 -i "$tmp/tone2.raw" -c:a alac -frame_size 256 -f ipod "$tmp/alac-stereo.m4a"
ff -f s16le -ar 44100 -ac 1 -i "$tmp/tone1.raw" -c:a alac -frame_size 256 -f ipod "$tmp/alac-mono.m4a"
ff -f s16le -ar 44100 -ac 2 -i "$tmp/noise2.raw" -c:a alac -frame_size 128 -f ipod "$tmp/alac-noise.m4a"
ff -f s16le -ar 44100 -ac 1 -i "$tmp/tone1.raw" -c:a alac -sample_fmt s32p -frame_size 256 -f ipod "$tmp/alac-mono24.m4a"
ff -f lavfi -i color=c=red:s=2x2 -frames:v 1 "$tmp/cover.png"
ff -f s16le -ar 44100 -ac 1 -i "$tmp/tone1.raw" -i "$tmp/cover.png" -map 0:a -map 1:v -c:a aac -b:a 16k \
   -c:v copy -disposition:v attached_pic -metadata title="Tone" -metadata artist="Brellow" \
   -metadata genre="Ambient" -metadata track="5/12" -metadata disc="1/2" -brand "M4A " -f mp4 \
   corpus/mp4_file/aac-tagged.m4a
cp "$tmp/alac-stereo.m4a" "$tmp/alac-mono24.m4a" corpus/mp4_file/

python3 - "$tmp" <<'PY'
import struct, sys

def boxes(data, start, end):
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[start + 8:start + 16])[0]
            header = 16
        elif size == 0:
            size = end - start
        yield kind.decode("latin-1"), start + header, start + size
        start += size

def find(data, path, start=0, end=None):
    end = len(data) if end is None else end
    head, _, rest = path.partition(".")
    for kind, payload, stop in boxes(data, start, end):
        if kind == head:
            if not rest:
                return payload, stop
            skip = {"stsd": 8, "alac": 28}.get(head, 0)
            return find(data, rest, payload + skip, stop)
    raise KeyError(path)

def packets(name):
    data = open(name, "rb").read()
    stbl = "moov.trak.mdia.minf.stbl."
    at, _ = find(data, stbl + "stsd.alac.alac")
    config = data[at + 4:at + 28]
    at, _ = find(data, stbl + "stsz")
    uniform, count = struct.unpack(">II", data[at + 4:at + 12])
    sizes = [uniform] * count if uniform else list(struct.unpack(">%dI" % count, data[at + 12:at + 12 + 4 * count]))
    at, _ = find(data, stbl + "stco")
    chunks = struct.unpack(">I", data[at + 4:at + 8])[0]
    offsets = struct.unpack(">%dI" % chunks, data[at + 8:at + 8 + 4 * chunks])
    at, _ = find(data, stbl + "stsc")
    runs = struct.unpack(">I", data[at + 4:at + 8])[0]
    table = [struct.unpack(">III", data[at + 8 + 12 * i:at + 20 + 12 * i]) for i in range(runs)]
    out, sample = [], 0
    for chunk in range(1, chunks + 1):
        per = [r[1] for r in table if r[0] <= chunk][-1]
        offset = offsets[chunk - 1]
        for _ in range(per):
            out.append(data[offset:offset + sizes[sample]])
            offset += sizes[sample]
            sample += 1
    return config, out

tmp = sys.argv[1]
for name in ("alac-stereo", "alac-mono", "alac-noise", "alac-mono24"):
    config, found = packets("%s/%s.m4a" % (tmp, name))
    seed = bytes([len(config)]) + config
    for packet in found[:3]:
        seed += struct.pack(">H", len(packet)) + packet
    open("corpus/alac_packet/" + name, "wb").write(seed)
PY

# The format byte: rate index (0 44100, 5 16000, 8 8000), bit 4 stereo,
# top three bits the start second.
mp3() {
  local format="$1" name="$2"; shift 2
  lame --quiet "$@" "$tmp/in.wav" "$tmp/out.mp3"
  { printf "\\x$format"; cat "$tmp/out.mp3"; } > "corpus/mp3_feed/$name"
}
python3 "$signal" tone 1 24000 > "$tmp/tone1-long.raw"
ff -f s16le -ar 16000 -ac 1 -i "$tmp/tone1-long.raw" "$tmp/in.wav"
mp3 05 mono16k-from-start -b 24
mp3 25 mono16k-from-second-1 -b 24 --nores
python3 "$signal" tone 2 9000 > "$tmp/tone2-long.raw"
ff -f s16le -ar 8000 -ac 2 -i "$tmp/tone2-long.raw" "$tmp/in.wav"
mp3 18 stereo8k-vbr -V 9
# An ID3v2 tag with a picture in front, which the decoder passes over.
mp3 18 stereo8k-tagged -V 9 --id3v2-only --tt Tone --ta Brellow --tc note --ti "$tmp/cover.png"

# The decoder byte: low two bits 0 AAC, 1 ALAC, 2 FLAC, 3 Ogg Vorbis; bit 2
# stereo; top three bits the start second.
mkdir -p corpus/pcm_decoders
pcm() { { printf "\\x$1"; cat "$2"; } > "corpus/pcm_decoders/$3"; }
python3 "$signal" tone 2 1200 > "$tmp/tone2-pcm.raw"
ff -f s16le -ar 44100 -ac 1 -i "$tmp/tone1.raw" -c:a aac -b:a 16k -brand "M4A " -f mp4 "$tmp/aac-mono.m4a"
ff -f s16le -ar 44100 -ac 2 -i "$tmp/tone2-pcm.raw" -c:a flac "$tmp/stereo16.flac"
ff -f s16le -ar 44100 -ac 1 -i "$tmp/tone1.raw" -c:a flac -sample_fmt s32 "$tmp/mono24.flac"
ff -f s16le -ar 44100 -ac 2 -i "$tmp/tone2-pcm.raw" -c:a libvorbis -q:a 0 "$tmp/stereo.ogg"
pcm 00 "$tmp/aac-mono.m4a" aac-mono
pcm 05 "$tmp/alac-stereo.m4a" alac-stereo
pcm 01 "$tmp/alac-mono.m4a" alac-mono
pcm 06 "$tmp/stereo16.flac" flac-stereo16
pcm 02 "$tmp/mono24.flac" flac-mono24
pcm 07 "$tmp/stereo.ogg" ogg-stereo
# Chained Ogg: links of one format, and a second link of another.
pcm 03 ../tests/fixtures/media/chained-same.ogg ogg-chained-same
pcm 03 ../tests/fixtures/media/chained-mixed.ogg ogg-chained-mixed
