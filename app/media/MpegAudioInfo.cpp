#include "app/media/MpegAudioInfo.h"

#include <vector>

#include "Shared/QelBase/QelByteReader.h"
#include "app/media/MP3Frame.h"

namespace {

constexpr uint16_t kMpeg1 = 3;
constexpr uint16_t kLayer3 = 1;
constexpr uint16_t kLayer1 = 3;
constexpr uint16_t kSingleChannel = 3;

uint32_t SamplesPerFrame(const MP3Frame& frame) {
  if (frame.layer == kLayer1) return 384;
  return frame.layer == kLayer3 && frame.version != kMpeg1 ? 576 : 1152;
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

}  // namespace

bool MpegAudioInfo::Read(FILE* file, uint64_t start, uint64_t end) {
  if (!file || end <= start || start > static_cast<uint64_t>(INT64_MAX)) return false;
  if (fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0) return false;
  // Enough for the search window and the frame after the last candidate.
  const uint64_t want = end - start < kSearchBytes + 8192 ? end - start : kSearchBytes + 8192;
  std::vector<uint8_t> bytes(static_cast<size_t>(want));
  bytes.resize(fread(bytes.data(), 1, bytes.size(), file));
  return Parse(bytes.data(), bytes.size(), end - start);
}

bool MpegAudioInfo::Parse(const uint8_t* data, size_t size, uint64_t audioBytes) {
  *this = MpegAudioInfo();
  if (!data) return false;
  const size_t limit = size < kSearchBytes ? size : kSearchBytes;
  MP3Frame frame;
  size_t pos = 0;
  while (pos < limit && !(data[pos] == 0xFF && IsFrameAt(data, size, pos, frame))) ++pos;
  if (pos >= limit) return false;

  sampleRate = static_cast<uint32_t>(frame.getSampleRate());
  singleChannel = frame.channelMode == kSingleChannel;
  bitRate = frame.getBitRate() * 1000;

  uint64_t frames = 0;
  uint64_t streamBytes = 0;
  bool variable = false;
  if (frame.layer == kLayer3) {
    size_t sideInfo = frame.version == kMpeg1 ? (singleChannel ? 17 : 32) : (singleChannel ? 9 : 17);
    QelByteReader tag(data, size);
    tag.Seek(pos + 4 + (frame.protection == 0 ? 2 : 0) + sideInfo);
    variable = tag.Next("Xing", 4);
    if (variable || tag.Next("Info", 4)) {
      tag.Skip(4);
      const uint32_t flags = tag.U32Be();
      if (flags & 1) frames = tag.U32Be();
      if (flags & 2) streamBytes = tag.U32Be();
    }
  }
  const uint64_t samples = frames * SamplesPerFrame(frame);
  if (frames != 0) {
    seconds = static_cast<uint32_t>(samples / sampleRate);
    if (variable && streamBytes != 0) vbrBitRate = static_cast<uint32_t>(streamBytes * 8 * sampleRate / samples);
  } else {
    const uint64_t bytes = audioBytes > pos ? audioBytes - pos : 0;
    seconds = static_cast<uint32_t>(bytes * 8 / bitRate);
  }
  return true;
}
