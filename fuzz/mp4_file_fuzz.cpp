// The MP4 box reader over a file in memory: boxes, tracks with their sample
// tables, metadata items and cover art. What it reports must hold in the
// bytes themselves (a sample or a value read at its reported offset is the
// one returned), and the rewrite that moves "moov" to the front keeps every
// sample and item the file had.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/media/mp4/Mp4File.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempFolder.h"

namespace {

// Sample tables may claim billions of samples: the harness looks at the
// first and last few only.
constexpr uint32_t kSamplesLooked = 48;
// Caps a sample read buffer at 1 MiB, whatever size the table claims.
constexpr uint32_t kSampleBuffer = 1 << 20;

// The whole input. Holds checks that a range lies inside it and matches there. It tests length
// against size minus offset, so a huge offset or length cannot wrap. An empty value at offset
// equal to size holds.
struct Bytes {
  const uint8_t* data;
  size_t size;
  bool Holds(uint64_t offset, const uint8_t* value, size_t length) const {
    return offset <= size && length <= size - offset && (length == 0 || std::memcmp(data + offset, value, length) == 0);
  }
};

// Ids 1 to 48, then the last eight ids beyond 48, then count + 1 as an out-of-range probe. For
// count 100 this gives 1–48, 93–101. For count 50 it gives 1–50, 51. For count 0 it gives only 1.
// The id != 0 test stops the loop when ++id wraps at the top of uint32_t.
std::vector<Mp4SampleId> SamplesLooked(uint32_t count) {
  std::vector<Mp4SampleId> ids;
  for (uint32_t id = 1; id <= count && id <= kSamplesLooked; ++id) ids.push_back(id);
  for (uint32_t id = std::max(kSamplesLooked + 1, count > 8 ? count - 7 : 1); id <= count && id != 0; ++id)
    ids.push_back(id);
  ids.push_back(count + 1);
  return ids;
}

// Whether [offset, offset + size) lies inside one top-level box other than
// "moov": the rewrite moves such boxes whole.
bool InsideMovedBox(const Mp4File& file, uint64_t offset, uint64_t size) {
  for (const auto& box : file.GetRootAtom().GetChildren()) {
    if (box->GetType() == "moov") continue;
    if (offset >= box->GetStart() && offset <= box->GetEnd() && size <= box->GetEnd() - offset) return true;
  }
  return false;
}

std::vector<uint8_t> ReadSampleOrEmpty(const Mp4File& file, Mp4TrackId track, Mp4SampleId sample, bool* read) {
  // The buffer is the reported sample size, kept between 1 byte and kSampleBuffer. On a failed
  // read, *read is false and the result is empty. A reported size larger than the buffer stops the
  // run.
  std::vector<uint8_t> buffer(std::min(std::max<uint32_t>(file.GetSampleSize(track, sample), 1), kSampleBuffer));
  uint32_t size = 0;
  *read = file.ReadSample(track, sample, buffer.data(), static_cast<uint32_t>(buffer.size()), &size);
  if (!*read) return {};
  FUZZ_CHECK(size <= buffer.size());
  buffer.resize(size);
  return buffer;
}

// Most of these getters are called only to run them, and their results are ignored. Times are
// probed at 0, half, end and one past the end, with both settings of the flag. Each sample that
// reads must match its reported size and, when a source is given, the input bytes at its reported
// offset.
void LookAtTrack(const Mp4File& file, Mp4TrackId track, const Bytes* source) {
  file.GetTrackTimeScale(track);
  const uint64_t duration = file.GetTrackDuration(track);
  file.GetTrackDurationMs(track);
  file.GetTrackBitRate(track);
  file.GetTrackMediaDataName(track);
  file.GetTrackAudioChannels(track);
  std::vector<uint8_t> config;
  file.GetTrackEsConfiguration(track, config);
  file.GetTrackEsObjectType(track);
  file.GetTrackAudioMpeg4Type(track);
  file.GetTrackAlacConfiguration(track, config);
  for (uint64_t time : {uint64_t{0}, duration / 2, duration, duration + 1}) {
    file.GetSampleIdFromTime(track, time, false);
    file.GetSampleIdFromTime(track, time, true);
  }
  for (Mp4SampleId sample : SamplesLooked(file.GetTrackNumberOfSamples(track))) {
    const uint32_t size = file.GetSampleSize(track, sample);
    const uint64_t offset = file.GetSampleOffset(track, sample);
    file.IsSyncSample(track, sample);
    bool read = false;
    const std::vector<uint8_t> bytes = ReadSampleOrEmpty(file, track, sample, &read);
    if (!read) continue;
    FUZZ_CHECK(bytes.size() == size);
    if (source) FUZZ_CHECK(source->Holds(offset, bytes.data(), bytes.size()));
  }
}

void LookAtMetadata(const Mp4File& file, const Bytes* source) {
  for (const Mp4MetadataItem& item : file.GetMetadataItems()) {
    for (const Mp4MetadataItem::Value& value : item.values) {
      // A cover's picture stays in the file; every other value is read whole.
      FUZZ_CHECK(item.type == "covr" ? value.bytes.empty() : value.bytes.size() == value.size);
      if (source) FUZZ_CHECK(source->Holds(value.offset, value.bytes.data(), value.bytes.size()));
    }
  }
  std::string text;
  uint64_t number;
  uint16_t first, second;
  // "\xa9" is split off where the next letter is a hex digit. Otherwise that letter would be read
  // into the escape, as in "\xa9ART".
  for (const char* type : {"\xa9nam", "\xa9" "ART", "aART", "\xa9" "alb", "\xa9wrt", "\xa9" "day", "\xa9too"})
    file.GetMetadataString(type, text);
  file.GetMetadataInteger("tmpo", number);
  file.GetMetadataInteger("cpil", number);
  file.GetMetadataPair("trkn", first, second);
  file.GetMetadataPair("disk", first, second);
  file.GetMetadataGenre(text);
  file.GetMetadataFreeform("com.apple.iTunes", "iTunNORM");
  const uint32_t covers = std::min<uint32_t>(file.GetMetadataCoverArtCount(), 8);
  // The count is capped at 8 and the loop runs to that cap inclusive, one index past the last
  // cover. An index without a position is skipped. One with a position must also have been read,
  // with the same size.
  for (uint32_t i = 0; i <= covers; ++i) {
    std::vector<uint8_t> cover;
    const bool got = file.GetMetadataCoverArt(i, cover);
    uint32_t offset = 0, size = 0;
    if (!file.GetMetadataCoverArtPosition(&offset, &size, i)) continue;
    FUZZ_CHECK(got && size == cover.size());
    if (source) FUZZ_CHECK(source->Holds(offset, cover.data(), cover.size()));
  }
}

// The rewrite keeps the tracks, every sample that lay inside a moved box,
// and the metadata items with their values.
void CheckOptimized(const Mp4File& original, const Mp4File& optimized) {
  // Tracks are matched by index and must keep their ids and sample counts.
  FUZZ_CHECK(optimized.GetNumberOfTracks() == original.GetNumberOfTracks());
  for (uint32_t index = 0; index < original.GetNumberOfTracks(); ++index) {
    const Mp4TrackId track = original.FindTrackId(index);
    FUZZ_CHECK(optimized.FindTrackId(index) == track);
    FUZZ_CHECK(optimized.GetTrackNumberOfSamples(track) == original.GetTrackNumberOfSamples(track));
    for (Mp4SampleId sample : SamplesLooked(original.GetTrackNumberOfSamples(track))) {
      bool readBefore = false, readAfter = false;
      const std::vector<uint8_t> before = ReadSampleOrEmpty(original, track, sample, &readBefore);
      const std::vector<uint8_t> after = ReadSampleOrEmpty(optimized, track, sample, &readAfter);
      // Samples are compared only when the original read succeeded and the sample lies wholly
      // inside a top-level box other than moov. Only those are required to survive the move.
      if (!readBefore ||
          !InsideMovedBox(original, original.GetSampleOffset(track, sample), original.GetSampleSize(track, sample)))
        continue;
      FUZZ_CHECK(readAfter && after == before);
    }
  }
  // Items must match in order by type, mean and name, and each value by bytes, size and type code.
  // Offsets are not compared, since the rewrite moves them.
  const auto& items = original.GetMetadataItems();
  const auto& moved = optimized.GetMetadataItems();
  FUZZ_CHECK(moved.size() == items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    FUZZ_CHECK(moved[i].type == items[i].type && moved[i].mean == items[i].mean && moved[i].name == items[i].name);
    FUZZ_CHECK(moved[i].values.size() == items[i].values.size());
    for (size_t v = 0; v < items[i].values.size(); ++v) {
      FUZZ_CHECK(moved[i].values[v].bytes == items[i].values[v].bytes);
      FUZZ_CHECK(moved[i].values[v].size == items[i].values[v].size);
      FUZZ_CHECK(moved[i].values[v].typeCode == items[i].values[v].typeCode);
    }
  }
  const uint32_t covers = std::min<uint32_t>(original.GetMetadataCoverArtCount(), 8);
  // Up to eight covers must read the same way before and after, with equal bytes.
  for (uint32_t i = 0; i < covers; ++i) {
    std::vector<uint8_t> before, after;
    FUZZ_CHECK(original.GetMetadataCoverArt(i, before) == optimized.GetMetadataCoverArt(i, after) && after == before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<Mp4File> file = Mp4File::OpenMemory(data, size);
  // A null result means the reader refused the input, and there is nothing to check.
  if (!file) return 0;
  const Bytes source{data, size};
  file->GetMajorBrand();
  uint64_t start, end;
  file->GetMdatPosition(start, end);
  // The loop runs one index past the track count as a probe. The "soun" lookup is only exercised.
  for (uint32_t index = 0; index <= file->GetNumberOfTracks(); ++index) {
    file->FindTrackId(index, "soun");
    LookAtTrack(*file, file->FindTrackId(index), &source);
  }
  LookAtMetadata(*file, &source);

  static FuzzTempFolder folder("mp4-fuzz");
  const std::string original = folder.Write("original.m4a", data, size);
  const std::string optimizedPath = folder.File("optimized.m4a");
  // Clearing the previous run's output keeps the no-file check after a failed Optimize meaningful.
  std::remove(optimizedPath.c_str());
  if (!Mp4File::Optimize(original, optimizedPath)) {
    FUZZ_CHECK(access(optimizedPath.c_str(), F_OK) != 0);
    return 0;
  }
  // A successful rewrite must open again. Its metadata is then looked at without a source, since
  // its offsets refer to the new file rather than the input.
  std::unique_ptr<Mp4File> optimized = Mp4File::Open(optimizedPath);
  FUZZ_CHECK(optimized != nullptr);
  CheckOptimized(*file, *optimized);
  LookAtMetadata(*optimized, nullptr);
  return 0;
}
