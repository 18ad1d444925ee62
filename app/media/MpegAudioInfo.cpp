#include "app/media/MpegAudioInfo.h"

#include <algorithm>
#include <vector>

#include "Shared/QelBase/QelByteReader.h"
#include "app/media/Id3RawTag.h"
#include "app/media/MediaFileReader.h"
#include "app/media/ParseStop.h"

namespace {

constexpr uint16_t kMpeg1 = 3;
constexpr uint16_t kLayer3 = 1;
constexpr uint16_t kLayer1 = 3;
constexpr uint16_t kSingleChannel = 3;

// Bytes read at once after the first window: as many as the file's reader
// holds, so that the walk's reads go straight into our block.
constexpr size_t kBlockBytes = MediaFileReader::kWindowBytes;
// The first window: the search range and the frame after its last candidate.
constexpr size_t kWindowBytes = MpegAudioInfo::kSearchBytes + 8192;
// Frames by which the walk may miss a header's count while the count is
// still the stream's own: an encoder may count its header frame among the
// audio, a last frame cut short is not walked, and a few bytes that looked
// like a frame may stand between two. Two files joined, or a count a tagger
// doubled or halved, miss by a share of the stream.
constexpr uint64_t kCountSlack = 4;

uint32_t SamplesPerFrame(const MP3Frame& frame) {
  if (frame.layer == kLayer1) return 384;
  return frame.layer == kLayer3 && frame.version != kMpeg1 ? 576 : 1152;
}

// The shortest frame the stream of `frame` can have: its lowest rate,
// without padding.
uint64_t SmallestFrame(MP3Frame frame) {
  frame.bitRateIndex = 1;
  frame.padding = 0;
  return static_cast<uint64_t>(frame.getFrameLength());
}

// A frame header whose successor (when the data reaches it) is a header of
// the same stream: a lone sync pattern in other bytes is not audio.
bool IsFrameAt(const uint8_t* data, size_t size, size_t pos, MP3Frame& frame) {
  QelByteReader reader(data, size);
  reader.Seek(pos);
  frame = MP3Frame(reader.U32Be());
  if (!reader.Ok() || !frame.isValid() || frame.getBitRate() == 0) return false;
  const int64_t length = frame.getFrameLength();
  if (length <= 4) return false;
  reader.Skip(static_cast<size_t>(length) - 4);
  const MP3Frame following(reader.U32Be());
  if (!reader.Ok()) return true;
  return following.isValid() && following.version == frame.version && following.layer == frame.layer &&
         following.samplingRateIndex == frame.samplingRateIndex;
}

// `count` bytes of the file from `offset` into `block`, all of them; false
// too when a ParseStop asks to stop.
bool ReadBlock(MediaFileReader& file, uint64_t offset, size_t count, std::vector<uint8_t>& block) {
  block.resize(count);
  size_t got = 0;
  const bool read = !ParseStop::Requested() && file.Read(offset, block.data(), count, got);
  block.resize(read ? got : 0);
  return read && got == count;
}

}  // namespace

bool MpegAudioInfo::Read(MediaFileReader& file, uint64_t start, uint64_t end) {
  std::vector<uint8_t> block;
  if (!ReadWindow(file, start, end, false, block)) return false;
  if (!_walk) return true;
  // The walk goes on from the window in hand, a block at a time.
  start = audioStart;
  const uint64_t length = end - start;
  uint64_t done = block.size();
  _walk->Add(block.data(), block.size());
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, length - done));
    const bool whole = ReadBlock(file, start + done, want, block);
    _walk->Add(block.data(), block.size());
    done += block.size();
    if (!whole) {
      // A stopped walk would count only part of the frames.
      if (ParseStop::Requested()) return false;
      EndWalk(false);
      return true;
    }
  }
  EndWalk(true);
  return true;
}

bool MpegAudioInfo::ReadStart(MediaFileReader& file, uint64_t start, uint64_t end) {
  std::vector<uint8_t> window;
  return ReadWindow(file, start, end, true, window);
}

bool MpegAudioInfo::ReadWindow(MediaFileReader& file, uint64_t start, uint64_t end, bool walkAll,
                               std::vector<uint8_t>& window) {
  *this = MpegAudioInfo();
  if (end <= start || start > static_cast<uint64_t>(INT64_MAX)) return false;
  if (BeginAt(file, start, end, walkAll, window)) return true;
  // Decoders pass over every tag that begins where one ends. Where a frame
  // begins near the first tag's end the audio starts there, as it always
  // has: its range and its hash are the file's identity.
  uint64_t after = start;
  for (;;) {
    uint8_t header[10];
    size_t got = 0;
    if (!file.Read(after, header, sizeof header, got) || got != sizeof header) break;
    const uint64_t tag = Id3RawTag::TagBytes(header);
    if (tag == 0 || tag >= end - after) break;
    after += tag;
  }
  return after != start && BeginAt(file, after, end, walkAll, window);
}

bool MpegAudioInfo::BeginAt(MediaFileReader& file, uint64_t start, uint64_t end, bool walkAll,
                            std::vector<uint8_t>& window) {
  const uint64_t length = end - start;
  audioStart = start;
  return ReadBlock(file, start, static_cast<size_t>(std::min<uint64_t>(kWindowBytes, length)), window) &&
         Begin(window.data(), window.size(), length, walkAll);
}

bool MpegAudioInfo::Parse(const uint8_t* data, size_t size) {
  *this = MpegAudioInfo();
  if (!data || !Begin(data, size, size, true)) return false;
  if (_walk) {
    _walk->Add(data, size);
    EndWalk(true);
  }
  return true;
}

void MpegAudioInfo::EndAudio() {
  if (_walk) EndWalk(true);
}

bool MpegAudioInfo::Begin(const uint8_t* data, size_t size, uint64_t length, bool walkAll) {
  const size_t limit = size < kSearchBytes ? size : kSearchBytes;
  MP3Frame frame;
  size_t pos = 0;
  while (pos < limit && !(data[pos] == 0xFF && IsFrameAt(data, size, pos, frame))) ++pos;
  if (pos >= limit) return false;

  sampleRate = static_cast<uint32_t>(frame.getSampleRate());
  singleChannel = frame.channelMode == kSingleChannel;
  bitRate = frame.getBitRate() * 1000;
  _first = frame;

  uint64_t stated = 0;
  uint64_t streamBytes = 0;
  bool header = false;
  if (frame.layer == kLayer3) {
    const size_t sideInfo = frame.version == kMpeg1 ? (singleChannel ? 17 : 32) : (singleChannel ? 9 : 17);
    QelByteReader xing(data, size);
    xing.Seek(pos + 4 + (frame.protection == 0 ? 2 : 0) + sideInfo);
    _variable = xing.Next("Xing", 4);
    header = _variable || xing.Next("Info", 4);
    if (header) {
      xing.Skip(4);
      const uint32_t flags = xing.U32Be();
      if (flags & 1) stated = xing.U32Be();
      if (flags & 2) streamBytes = xing.U32Be();
      if (!xing.Ok()) stated = streamBytes = 0;
    }
    // Fraunhofer's header lies at a fixed place whatever the channels.
    QelByteReader vbri(data, size);
    vbri.Seek(pos + 4 + 32);
    if (!header && vbri.Next("VBRI", 4)) {
      header = _variable = true;
      vbri.Skip(10);  // id, version, delay, quality
      streamBytes = vbri.U32Be();
      stated = vbri.U32Be();
      if (!vbri.Ok()) stated = streamBytes = 0;
    }
  }
  // A header frame holds no audio: the stream's own rate is the next frame's.
  size_t audioPos = pos;
  if (header) {
    MP3Frame next;
    audioPos = pos + static_cast<size_t>(frame.getFrameLength());
    if (audioPos < size && IsFrameAt(data, size, audioPos, next) && MpegFrameWalk::IsFrameOf(next, frame)) {
      bitRate = next.getBitRate() * 1000;
    } else if (stated != 0 && streamBytes != 0 && !_variable) {
      const uint64_t average = streamBytes * 8 * sampleRate / (stated * SamplesPerFrame(frame));
      if (average != 0) bitRate = static_cast<uint32_t>(std::min<uint64_t>(average, UINT32_MAX));
    }
  }
  _audioBytes = length > audioPos ? length - audioPos : 0;

  // A file cut short (an interrupted download) keeps the header of the
  // whole stream: what it states must fit in the audio present, by its
  // bytes (a little may lie outside the audio range, a tag it counted) and
  // by its frames at the lowest rate.
  const uint64_t present = length - pos;
  if (stated > present / SmallestFrame(frame) || (streamBytes != 0 && present < streamBytes - streamBytes / 16)) {
    stated = streamBytes = 0;
  }
  // Only every frame header tells a constant rate from a variable one: a
  // long silence at the start, and in the middle of the audio, has one rate
  // whatever follows it. Even at one rate the frames count better than the
  // bytes: a variable-rate encoder does not pad its frames to the rate, and
  // other bytes may lie between them. Where every byte of the audio comes
  // anyway, the frames behind a header are walked too, to check its count.
  if (stated != 0 && !walkAll) {
    SetLength(stated, streamBytes);
  } else {
    _stated = stated;
    _statedBytes = streamBytes;
    _walk.emplace(frame, audioPos, length);
  }
  return true;
}

void MpegAudioInfo::EndWalk(bool whole) {
  _walk->End();
  const uint64_t walked = _walk->Frames();
  const uint64_t walkedBytes = _walk->Bytes();
  const bool varies = _walk->RateVaries();
  _walk.reset();
  // A header describes the stream it was written for: a second file joined
  // on, or a count a tagger doubled or halved, leaves it stating another
  // length than every decoder plays, which is the frames'.
  if (_stated != 0 && walked + kCountSlack >= _stated && walked <= _stated + kCountSlack) {
    SetLength(_stated, _statedBytes);
    return;
  }
  // Frames of one rate met before the reads failed say nothing of the
  // rest of the audio; its bytes do.
  if ((whole || varies) && walked != 0) {
    _variable = _variable || varies;
    SetLength(walked, walkedBytes);
    return;
  }
  seconds = static_cast<uint32_t>(std::min<uint64_t>(_audioBytes * 8 / bitRate, UINT32_MAX));
}

void MpegAudioInfo::SetLength(uint64_t count, uint64_t bytes) {
  const uint64_t samples = count * SamplesPerFrame(_first);
  frames = count;
  seconds = static_cast<uint32_t>(std::min<uint64_t>(samples / sampleRate, UINT32_MAX));
  if (_variable && bytes != 0) {
    vbrBitRate = static_cast<uint32_t>(std::min<uint64_t>(bytes * 8 * sampleRate / samples, UINT32_MAX));
  }
}
