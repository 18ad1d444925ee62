#include "app/media/MpegAudioInfo.h"

#include <algorithm>
#include <vector>

#include "Shared/QelBase/QelByteReader.h"
#include "app/media/MP3Frame.h"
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

uint32_t SamplesPerFrame(const MP3Frame& frame) {
  if (frame.layer == kLayer1) return 384;
  return frame.layer == kLayer3 && frame.version != kMpeg1 ? 576 : 1152;
}

bool SameStream(const MP3Frame& frame, const MP3Frame& first) {
  return frame.isValid() && frame.version == first.version && frame.layer == first.layer &&
         frame.samplingRateIndex == first.samplingRateIndex && frame.getBitRate() != 0 &&
         frame.getFrameLength() > 4;
}

// The bytes of the audio for reads that mostly move forward: all in memory,
// or read from the file a block at a time.
class AudioBytes {
 public:
  AudioBytes(const uint8_t* data, size_t size) : _length(size), _data(data), _size(size) {}
  AudioBytes(MediaFileReader& file, uint64_t start, uint64_t length) : _file(&file), _start(start), _length(length) {}

  uint64_t Length() const { return _length; }
  // A read failed, or a ParseStop asked to stop: no further byte comes.
  bool Failed() const { return _failed; }
  bool Stopped() const { return _stopped; }

  // At least `count` bytes at `offset` (up to `*available` of them, which
  // may be more); null when they lie past the end or cannot be read. Valid
  // until the next call.
  const uint8_t* At(uint64_t offset, size_t count, size_t* available = nullptr) {
    if (offset > _length || count > _length - offset) return nullptr;
    if (offset < _dataOffset || offset - _dataOffset > _size || count > _size - (offset - _dataOffset)) {
      if (!_file || _failed || !Load(offset, std::max(count, kBlockBytes))) return nullptr;
    }
    const size_t skip = static_cast<size_t>(offset - _dataOffset);
    if (available) *available = _size - skip;
    return _data + skip;
  }

 private:
  bool Load(uint64_t offset, size_t count) {
    _data = nullptr;
    _size = 0;
    _stopped = ParseStop::Requested();
    const uint64_t want = std::min<uint64_t>(count, _length - offset);
    _block.resize(static_cast<size_t>(want));
    size_t got = 0;
    if (_stopped || !_file->Read(_start + offset, _block.data(), _block.size(), got)) {
      _failed = true;
      return false;
    }
    _block.resize(got);
    _data = _block.data();
    _size = _block.size();
    _dataOffset = offset;
    _failed = _size < want;
    return !_failed && _size != 0;
  }

  MediaFileReader* _file = nullptr;
  bool _failed = false;
  bool _stopped = false;
  uint64_t _start = 0;
  uint64_t _length;
  const uint8_t* _data = nullptr;
  size_t _size = 0;
  uint64_t _dataOffset = 0;  // where _data lies in the audio
  std::vector<uint8_t> _block;
};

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

// The frame of the stream at `offset` of the audio, or an invalid frame.
MP3Frame StreamFrameAt(AudioBytes& audio, uint64_t offset, const MP3Frame& first) {
  QelByteReader reader(audio.At(offset, 4), 4);
  const MP3Frame frame(reader.U32Be());
  return reader.Ok() && SameStream(frame, first) ? frame : MP3Frame();
}

// The next frame of the stream at or after `offset` that another frame of
// it follows; false when the audio has none. Bytes that are no frame end the
// stream after as many as the first frame may lie into the audio: past
// that they are something else (a file of zeros after a few frames is not
// searched to its end).
bool Resynchronise(AudioBytes& audio, uint64_t& offset, const MP3Frame& first) {
  const uint64_t limit = audio.Length() - std::min(audio.Length(), offset) > MpegAudioInfo::kSearchBytes
                             ? offset + MpegAudioInfo::kSearchBytes
                             : audio.Length();
  for (; offset < limit && !audio.Failed(); ++offset) {
    const MP3Frame frame = StreamFrameAt(audio, offset, first);
    if (!frame.isValid()) continue;
    const uint64_t next = offset + static_cast<uint64_t>(frame.getFrameLength());
    if (next == audio.Length() || StreamFrameAt(audio, next, first).isValid()) return true;
  }
  return false;
}

// What a walk of the frame headers found.
struct FrameWalk {
  uint64_t frames = 0;
  uint64_t bytes = 0;
  bool rateVaries = false;  // a frame has another bit rate than the first one counted
  bool reachedEnd = false;  // the frames, and bytes that are no frame, run to the end of the audio
};

// Counts the whole frames of the stream from `offset` on by their headers
// alone, passing over bytes between them that are no frame. Nearly every
// header repeats one met before but for its padding bit: the checks and the
// length of the last header with padding and of the last without stand for
// the next that equals it, so the walk costs little more than its reads.
FrameWalk WalkFrames(AudioBytes& audio, uint64_t offset, const MP3Frame& first) {
  struct Known {
    uint32_t header = 0;
    uint64_t length = 0;  // 0 until a header is known
    uint32_t rate = 0;
  };
  Known known[2];
  FrameWalk walk;
  uint32_t rate = 0;
  while (Resynchronise(audio, offset, first)) {
    for (;;) {
      const uint8_t* bytes = audio.At(offset, 4);
      if (!bytes) break;
      const uint32_t header = MP3Frame::HeaderAt(bytes, 4, 0);
      Known& frame = known[header >> 9 & 1];
      if (frame.length == 0 || header != frame.header) {
        const MP3Frame parsed(header);
        if (!SameStream(parsed, first)) break;
        frame = {header, static_cast<uint64_t>(parsed.getFrameLength()), parsed.getBitRate()};
      }
      if (frame.length > audio.Length() - offset) {
        walk.reachedEnd = true;
        return walk;
      }
      if (walk.frames == 0) rate = frame.rate;
      walk.rateVaries = walk.rateVaries || frame.rate != rate;
      ++walk.frames;
      walk.bytes += frame.length;
      offset += frame.length;
    }
  }
  walk.reachedEnd = offset >= audio.Length();
  return walk;
}

bool Examine(AudioBytes& audio, MpegAudioInfo& info) {
  info = MpegAudioInfo();
  size_t size = 0;
  const uint8_t* data = audio.At(0, static_cast<size_t>(std::min<uint64_t>(kWindowBytes, audio.Length())), &size);
  if (!data) return false;
  const size_t limit = size < MpegAudioInfo::kSearchBytes ? size : MpegAudioInfo::kSearchBytes;
  MP3Frame frame;
  size_t pos = 0;
  while (pos < limit && !(data[pos] == 0xFF && IsFrameAt(data, size, pos, frame))) ++pos;
  if (pos >= limit) return false;

  info.sampleRate = static_cast<uint32_t>(frame.getSampleRate());
  info.singleChannel = frame.channelMode == kSingleChannel;
  info.bitRate = frame.getBitRate() * 1000;

  uint64_t frames = 0;
  uint64_t streamBytes = 0;
  bool header = false;
  bool variable = false;
  if (frame.layer == kLayer3) {
    const size_t sideInfo = frame.version == kMpeg1 ? (info.singleChannel ? 17 : 32) : (info.singleChannel ? 9 : 17);
    QelByteReader xing(data, size);
    xing.Seek(pos + 4 + (frame.protection == 0 ? 2 : 0) + sideInfo);
    variable = xing.Next("Xing", 4);
    header = variable || xing.Next("Info", 4);
    if (header) {
      xing.Skip(4);
      const uint32_t flags = xing.U32Be();
      if (flags & 1) frames = xing.U32Be();
      if (flags & 2) streamBytes = xing.U32Be();
      if (!xing.Ok()) frames = streamBytes = 0;
    }
    // Fraunhofer's header lies at a fixed place whatever the channels.
    QelByteReader vbri(data, size);
    vbri.Seek(pos + 4 + 32);
    if (!header && vbri.Next("VBRI", 4)) {
      header = variable = true;
      vbri.Skip(10);  // id, version, delay, quality
      streamBytes = vbri.U32Be();
      frames = vbri.U32Be();
      if (!vbri.Ok()) frames = streamBytes = 0;
    }
  }
  // A header frame holds no audio: the stream's own rate is the next frame's.
  size_t audioPos = pos;
  if (header) {
    MP3Frame next;
    audioPos = pos + static_cast<size_t>(frame.getFrameLength());
    if (audioPos < size && IsFrameAt(data, size, audioPos, next) && SameStream(next, frame)) {
      info.bitRate = next.getBitRate() * 1000;
    } else if (frames != 0 && streamBytes != 0 && !variable) {
      const uint64_t average = streamBytes * 8 * info.sampleRate / (frames * SamplesPerFrame(frame));
      if (average != 0) info.bitRate = static_cast<uint32_t>(std::min<uint64_t>(average, UINT32_MAX));
    }
  }

  // Only every frame header tells a constant rate from a variable one: a
  // long silence at the start, and in the middle of the audio, has one rate
  // whatever follows it. Even at one rate the frames count better than the
  // bytes (a variable-rate encoder does not pad its frames to the rate), but
  // a walk that gave up on a long stretch of other bytes before the end of
  // the audio (a tag inside joined files) may have missed frames after it.
  if (frames == 0) {
    const FrameWalk walk = WalkFrames(audio, audioPos, frame);
    if (walk.rateVaries || walk.reachedEnd) {
      frames = walk.frames;
      streamBytes = walk.bytes;
      variable = variable || walk.rateVaries;
    }
  }
  const uint64_t samples = frames * SamplesPerFrame(frame);
  if (frames != 0) {
    info.frames = frames;
    info.seconds = static_cast<uint32_t>(std::min<uint64_t>(samples / info.sampleRate, UINT32_MAX));
    if (variable && streamBytes != 0) {
      info.vbrBitRate = static_cast<uint32_t>(std::min<uint64_t>(streamBytes * 8 * info.sampleRate / samples,
                                                                 UINT32_MAX));
    }
  } else {
    const uint64_t bytes = audio.Length() > audioPos ? audio.Length() - audioPos : 0;
    info.seconds = static_cast<uint32_t>(std::min<uint64_t>(bytes * 8 / info.bitRate, UINT32_MAX));
  }
  return true;
}

}  // namespace

bool MpegAudioInfo::Read(MediaFileReader& file, uint64_t start, uint64_t end) {
  if (end <= start || start > static_cast<uint64_t>(INT64_MAX)) return false;
  AudioBytes audio(file, start, end - start);
  // A stopped walk would count only part of the frames.
  return Examine(audio, *this) && !audio.Stopped();
}

bool MpegAudioInfo::Parse(const uint8_t* data, size_t size) {
  if (!data) {
    *this = MpegAudioInfo();
    return false;
  }
  AudioBytes audio(data, size);
  return Examine(audio, *this);
}
