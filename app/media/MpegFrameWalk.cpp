#include "app/media/MpegFrameWalk.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/media/Id3RawTag.h"

namespace {

// The header bits every frame of a stream shares: sync, version, layer and
// sampling rate. The bit-rate index and the padding bit may change from
// frame to frame, and so may the bits below them, save a reserved emphasis.
constexpr uint32_t kStreamBits = 0xFFFE0C00;
constexpr uint32_t kSync = 0xFFE00000;
constexpr uint32_t kEmphasis = 3;
constexpr uint32_t kReservedEmphasis = 2;
// The header bits from the padding bit up to the version's, which give a
// frame's length and bit rate.
constexpr int kKindShift = 9;
constexpr uint32_t kKindBits = 0xFFF;

// The length and bit rate of a frame.
struct Kind {
  uint32_t length = 0;  // 0: no frame of a known length
  uint32_t rate = 0;
};

// Every kind of frame by its header's kind bits, made once for all walks:
// one look-up tells any header, as a variable-rate stream changes its rate
// from frame to frame, and a walk of a short file costs no table of its own.
const Kind* Kinds() {
  static const std::array<Kind, kKindBits + 1> kinds = [] {
    std::array<Kind, kKindBits + 1> made;
    for (uint32_t bits = 0; bits <= kKindBits; ++bits) {
      const MP3Frame frame(kSync | bits << kKindShift);
      if (MpegFrameWalk::IsFrameOf(frame, frame)) {
        made[bits] = {static_cast<uint32_t>(frame.getFrameLength()), frame.getBitRate()};
      }
    }
    return made;
  }();
  return kinds.data();
}

// The kind of the frame whose header is `header`; its length is 0 when it
// is no frame of the stream whose shared bits are `stream`.
Kind KindOf(const Kind* kinds, uint32_t stream, uint32_t header) {
  if ((header & kStreamBits) != stream || (header & kEmphasis) == kReservedEmphasis) return Kind();
  return kinds[header >> kKindShift & kKindBits];
}

uint32_t HeaderAt(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// The bytes that tell what begins at a position: a frame header, or an
// ID3v2 tag header.
constexpr size_t kHeaderBytes = 4;
constexpr size_t kTagHeaderBytes = 10;

// The first byte from `p` on before `end` that is not 0xFF, or `end`.
const uint8_t* PastSyncRun(const uint8_t* p, const uint8_t* end) {
  constexpr uint64_t kAllSet = ~uint64_t{0};
  for (uint64_t word = 0; end - p >= 8; p += 8) {
    memcpy(&word, p, 8);
    if (word != kAllSet) break;
  }
  while (p < end && *p == 0xFF) ++p;
  return p;
}

}  // namespace

bool MpegFrameWalk::IsFrameOf(const MP3Frame& frame, const MP3Frame& first) {
  return frame.isValid() && frame.version == first.version && frame.layer == first.layer &&
         frame.samplingRateIndex == first.samplingRateIndex && frame.getBitRate() != 0 &&
         frame.getFrameLength() > 4;
}

MpegFrameWalk::MpegFrameWalk(const MP3Frame& first, uint64_t offset, uint64_t length)
    : _streamBits(kSync | static_cast<uint32_t>(first.version) << 19 | static_cast<uint32_t>(first.layer) << 17 |
                  static_cast<uint32_t>(first.samplingRateIndex) << 10),
      _length(length),
      _next(offset) {}

void MpegFrameWalk::Add(const uint8_t* data, size_t size) {
  const uint64_t start = _seen;
  _seen += size;
  SettleTag(data, start, _seen);
  while (!WalkBlock(data, start)) {
  }
}

bool MpegFrameWalk::WalkBlock(const uint8_t* data, uint64_t start) {
  const size_t size = static_cast<size_t>(_seen - start);
  if (!_carry.empty()) {
    // The carried bytes and enough of the new ones to settle every
    // position among the carried ones.
    const uint64_t carryStart = _next;
    const size_t joined = std::min(size, kLookahead);
    _carry.insert(_carry.end(), data, data + joined);
    Walk(_carry.data(), carryStart, start + joined, false);
    // A tag met among them may end in the rest of the block.
    if (SettleTag(data, start, _seen)) return false;
    if (_next < start) {
      _carry.erase(_carry.begin(), _carry.begin() + static_cast<ptrdiff_t>(_next - carryStart));
      _carry.insert(_carry.end(), data + joined, data + size);
      return true;
    }
    _carry.clear();
  }
  if (_next >= _seen) return true;
  Walk(data, start, _seen, false);
  if (_next < _seen) _carry.assign(data + (_next - start), data + size);
  return true;
}

void MpegFrameWalk::End() {
  if (!_carry.empty()) {
    Walk(_carry.data(), _next, _seen, true);
    _carry.clear();
  }
  // The bytes ended before a tag's end: the walk searched on through it.
  _ahead.needed = 0;
  // The last frame counts when the audio holds all of it.
  Tally& tally = _tally;
  if (tally.pending.length == 0 || tally.pending.end > _seen) return;
  if (tally.frames == 0) tally.rate = tally.pending.rate;
  tally.rateVaries = tally.rateVaries || tally.pending.rate != tally.rate;
  ++tally.frames;
  tally.bytes += tally.pending.length;
  tally.pending = Pending();
}

void MpegFrameWalk::Walk(const uint8_t* data, uint64_t start, uint64_t end, bool last) {
  while ((_inSync || Search(data, start, end, last)) && Follow(data, start, end)) _inSync = false;
}

bool MpegFrameWalk::TagEndsAt(const uint8_t* bytes, size_t size) const {
  return KindOf(Kinds(), _streamBits, HeaderAt(bytes)).length != 0 ||
         (size == kTagHeaderBytes && Id3RawTag::TagBytes(bytes) != 0);
}

void MpegFrameWalk::MeetTag(const uint8_t* data, uint64_t start, uint64_t end, uint64_t bytes) {
  // A size past the end of the audio is no tag's, whatever follows.
  if (_next < _noTagBefore || _next + bytes > _length) return;
  const uint64_t tagEnd = _next + bytes;
  const size_t needed = static_cast<size_t>(std::min<uint64_t>(kTagHeaderBytes, _length - tagEnd));
  if (needed == 0) {
    _next = tagEnd - 1;
    return;
  }
  // Neither a frame header nor a tag header fits between its end and the
  // audio's: it is no tag.
  if (needed < kHeaderBytes) return;
  _noTagBefore = tagEnd + needed;
  if (tagEnd + needed <= end) {
    if (TagEndsAt(data + (tagEnd - start), needed)) {
      _next = tagEnd - 1;
      _noTagBefore = 0;
    }
    return;
  }
  // Its end lies past the bytes in hand, and no other tag's is awaited
  // within its span: the walk searches on through it and goes back to its
  // end if the bytes there show a tag.
  _ahead = TagAhead();
  _ahead.end = tagEnd;
  _ahead.needed = needed;
  _ahead.tally = _tally;
  SettleTag(data, start, end);
}

bool MpegFrameWalk::SettleTag(const uint8_t* data, uint64_t start, uint64_t end) {
  TagAhead& ahead = _ahead;
  if (ahead.needed == 0) return false;
  const uint64_t from = ahead.end + ahead.have;
  if (from < start || from >= end) return false;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(ahead.needed - ahead.have, end - from));
  memcpy(ahead.bytes + ahead.have, data + (from - start), count);
  ahead.have += count;
  if (ahead.have < ahead.needed) return false;
  ahead.needed = 0;
  if (!TagEndsAt(ahead.bytes, ahead.have)) return false;
  // As had the tag been passed over when it was met.
  _tally = ahead.tally;
  _next = ahead.end;
  _inSync = false;
  _noTagBefore = 0;
  if (ahead.end < start) {
    _carry.assign(ahead.bytes, ahead.bytes + (start - ahead.end));
  } else {
    _carry.clear();
  }
  return true;
}

bool MpegFrameWalk::Follow(const uint8_t* data, uint64_t start, uint64_t end) {
  // Every frame of the stream passes here: the loop works on locals, which
  // stay in registers, and stores them back once.
  const Kind* kinds = Kinds();
  const uint32_t stream = _streamBits;
  uint64_t next = _next;
  Pending pending = _tally.pending;
  uint64_t frames = _tally.frames;
  uint64_t bytes = _tally.bytes;
  uint32_t rate = _tally.rate;
  bool varies = _tally.rateVaries;
  bool other = false;
  while (next + 4 <= end) {
    const Kind kind = KindOf(kinds, stream, HeaderAt(data + (next - start)));
    if (kind.length == 0) {
      other = true;
      break;
    }
    // The frame met before ends here, so all its bytes were handed over.
    if (pending.length != 0) {
      if (frames == 0) rate = pending.rate;
      varies = varies || pending.rate != rate;
      ++frames;
      bytes += pending.length;
    }
    next += kind.length;
    pending = {next, kind.length, kind.rate};
  }
  _next = next;
  _tally.pending = pending;
  _tally.frames = frames;
  _tally.bytes = bytes;
  _tally.rate = rate;
  _tally.rateVaries = varies;
  return other;
}

bool MpegFrameWalk::Search(const uint8_t* data, uint64_t start, uint64_t end, bool last) {
  // Where the next byte of a value lies from `from` on, or `end`: the bytes
  // between frames may be long, zeros or a picture.
  auto next = [&](uint8_t value, uint64_t from) {
    const void* found = memchr(data + (from - start), value, static_cast<size_t>(end - from));
    return found ? start + static_cast<uint64_t>(static_cast<const uint8_t*>(found) - data) : end;
  };
  if (_next >= end) return false;
  uint64_t sync = next(0xFF, _next);
  uint64_t id = next('I', _next);
  for (; _next < end; ++_next) {
    if (sync < _next) sync = next(0xFF, _next);
    if (id < _next) id = next('I', _next);
    _next = std::min(sync, id);
    if (_next == end) return false;
    const uint8_t* p = data + (_next - start);
    const size_t held = static_cast<size_t>(end - _next);
    if (*p == 'I') {
      if (held < kTagHeaderBytes) {
        if (!last) return false;
        continue;
      }
      // A tag inside the stream (joined files) holds no audio, whatever its
      // pictures look like.
      const uint64_t tag = Id3RawTag::TagBytes(p);
      if (tag != 0) MeetTag(data, start, end, tag);
      continue;
    }
    if (held < kHeaderBytes) {
      if (!last) return false;
      continue;
    }
    // A run of 0xFF (erased flash reads so) holds no header before its last
    // two bytes: a third byte of 0xFF is a bit rate no frame has.
    if (p[1] == 0xFF && p[2] == 0xFF) {
      _next = static_cast<uint64_t>(PastSyncRun(p + 3, data + (end - start)) - data) + start - 3;
      continue;
    }
    const size_t length = KindOf(Kinds(), _streamBits, HeaderAt(p)).length;
    if (length == 0) continue;
    if (last && held == length) break;
    if (held < length + 4) {
      if (!last) return false;
      continue;
    }
    if (KindOf(Kinds(), _streamBits, HeaderAt(p + length)).length != 0) break;
  }
  if (_next >= end) return false;
  _inSync = true;
  return true;
}
