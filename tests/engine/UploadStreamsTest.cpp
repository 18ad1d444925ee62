/*
 * Exercises the upload streams and the MP4 copier against real files. MusicFileInputStream serves
 * a file of announced length in pieces, can hand back its path and position, and removes the file
 * when it is destroyed if its third argument was true. TranscoderInputStream serves what a
 * MusicTranscoder produces, and Reference collects that same output straight from a transcoder to
 * serve as the expected bytes. MP4Optimizer writes a copy into the configured database folder, so
 * MP4OptimizerTest points the global TheConfig at a scratch configuration for the length of each
 * test and restores it afterwards.
 */
#include "Core/upload/MP4Optimizer.h"
#include "Core/upload/MusicFileInputStream.h"
#include "Core/upload/TranscoderInputStream.h"
#include "MusicTranscoder/MusicTranscoder.h"
#include "app/config/ConfigManager.h"
#include "app/media/mp4/Mp4File.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using mediatest::FixturePath;

namespace {

bool Exists(const std::string& path) {
  // A path that stat cannot reach counts as absent, which is all the removal checks need.
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The fixture's FLAC stream is mono at 8000 Hz.
MusicTranscoder* Transcoder(const std::string& path) {
  // The source type, one channel and 8000 Hz match the fixture, and the target is MP3 at 128. The
  // caller owns the returned pointer.
  MusicTranscoder* transcoder = MusicTranscoder::CreateTranscoder(QelFilePath(path.c_str()), FILETYPE_FLAC, 0, 1, 8000,
                                                                  FILETYPE_MP3, 128, nullptr, 0, 0, 0);
  EXPECT_TRUE(transcoder->Init(0, 128, true));
  return transcoder;
}

// Everything the transcoder makes of `path`, pulled from it directly.
Bytes Reference(const std::string& path) {
  std::unique_ptr<MusicTranscoder> transcoder(Transcoder(path));
  Bytes all;
  // GetNextBuffer fills `length` and returns null once the audio is exhausted, which ends the
  // loop.
  int length = 0;
  while (const uint8_t* buffer = transcoder->GetNextBuffer(length)) all.insert(all.end(), buffer, buffer + length);
  return all;
}

// Reads in pieces of `piece` bytes until the stream ends (0) or fails (-1,
// returned through `last`).
Bytes ReadAll(HttpClientInputStream& stream, size_t piece, int32_t& last) {
  Bytes all;
  std::vector<uint8_t> buffer(piece);
  while ((last = stream.read(buffer.data(), piece)) > 0) all.insert(all.end(), buffer.begin(), buffer.begin() + last);
  return all;
}

}  // namespace

TEST(MusicFileInputStream, ReadsSeeksAndRemovesOnlyWhatItWasToldTo) {
  TempFolder scratch;
  const std::string path = scratch.File("ten.bin");
  mediatest::WriteFile(path, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  {
    MusicFileInputStream stream(QelFilePath(path.c_str()), 10, false);
    char buffer[4];
    std::vector<int32_t> counts;
    // Ten bytes in pieces of four give 4, 4, then the remaining 2, then 0 for the end.
    for (int i = 0; i < 4; ++i) counts.push_back(stream.read(buffer, sizeof buffer));
    EXPECT_EQ(counts, (std::vector<int32_t>{4, 4, 2, 0}));
    // A null buffer is refused with -1 and is not taken as the end of the stream.
    EXPECT_EQ(stream.read(nullptr, 4), -1);
    EXPECT_EQ(stream.seek(7), 0);
    size_t position = 0;
    // The path comes back together with the current position, 7 after the seek, and the following
    // read still starts there.
    EXPECT_EQ(std::string(stream.complete_as_file_path(&position).GetBytes()), path);
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(stream.get_length(), 10);
  }
  // With false as the third argument the file outlives the stream. With true it is gone as soon as
  // the stream is destroyed.
  EXPECT_TRUE(Exists(path));
  { MusicFileInputStream stream(QelFilePath(path.c_str()), 10, true); }
  EXPECT_FALSE(Exists(path));
}

// A file cut short after it was measured must not end the body early: the
// receiver would wait for the rest.
TEST(MusicFileInputStream, AFileShorterThanAnnouncedFailsAtItsEnd) {
  // Declaring the fragment lets the logged error through without failing the test.
  ExpectedErrors cut(" of 10 bytes");
  TempFolder scratch;
  const std::string path = scratch.File("six.bin");
  mediatest::WriteFile(path, {'0', '1', '2', '3', '4', '5'});
  TraceCapture capture;
  MusicFileInputStream stream(QelFilePath(path.c_str()), 10, false);
  char buffer[4];
  EXPECT_EQ(stream.read(buffer, sizeof buffer), 4);
  EXPECT_EQ(stream.read(buffer, sizeof buffer), 2);
  // After 6 of the announced 10 bytes the stream reports -1 and not 0, so the body is never taken
  // as complete.
  EXPECT_EQ(stream.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(stream.seek(8), 0) << "a seek past the end is only found out by the read";
  EXPECT_EQ(stream.read(buffer, sizeof buffer), -1);
  // The message appears exactly once, even though two reads failed.
  EXPECT_EQ(capture.Count("File " + path + " ended at 6 of 10 bytes"), 1u);
}

TEST(MusicFileInputStream, AMissingFileFailsEveryReadAndSeek) {
  ExpectedErrors missing({"Error 2 opening file", "Could not complete as file"});
  TempFolder scratch;
  const std::string path = scratch.File("gone.mp3");
  TraceCapture capture;
  MusicFileInputStream stream(QelFilePath(path.c_str()), 10, true);
  // The failure is logged by the constructor, before any read is attempted.
  EXPECT_EQ(capture.Count("Error 2 opening file <" + path + ">"), 1u);
  char buffer[4];
  EXPECT_EQ(stream.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(stream.seek(0), -1);
  size_t position = 0;
  EXPECT_TRUE(stream.complete_as_file_path(&position).IsEmpty());
  EXPECT_EQ(capture.Count("Could not complete as file"), 1u);
}

TEST(TranscoderInputStream, DeliversTheTranscodedBytesWhateverTheReadSize) {
  const std::string source = FixturePath("tone.flac");
  const Bytes reference = Reference(source);
  // More than 3000 bytes means that pieces of 1000 need several reads, while the 1 MiB piece can
  // take it all at once.
  ASSERT_GT(reference.size(), 3000u);
  for (size_t piece : {size_t{1000}, size_t{1} << 20}) {
    TranscoderInputStream stream(Transcoder(source), -1, 1234);
    // Length and size are reported just as they were passed in. Neither is measured from the
    // audio.
    EXPECT_EQ(stream.get_length(), -1);
    EXPECT_EQ(stream.get_size(), 1234u);
    EXPECT_EQ(std::string(stream.get_path().GetBytes()), source);
    // Starting at 1 shows that ReadAll really set `last` to 0.
    int32_t last = 1;
    EXPECT_EQ(ReadAll(stream, piece, last), reference) << piece;
    EXPECT_EQ(last, 0) << "the end of the audio is the end of the body";
  }
}

TEST(TranscoderInputStream, SeeksOnlyForwardWithinTheTranscodedData) {
  const std::string source = FixturePath("tone.flac");
  const Bytes reference = Reference(source);
  const size_t middle = reference.size() / 2;
  // Each case reads the listed counts, seeks to `offset`, then reads to the end and expects the
  // reference from `resumesAt` on. For example, reading 100 and then seeking to 150 drops 50
  // bytes, and the rest starts at byte 150.
  const struct {
    const char* what;
    std::vector<size_t> readsBefore;
    size_t offset;
    bool succeeds;
    size_t resumesAt;  // where the following reads start
  } cases[] = {
      {"nothing read, offset 0", {}, 0, true, 0},
      {"nothing read, the middle", {}, middle, true, middle},
      {"inside what a short read left pending", {100}, 150, true, 150},
      {"just where the reads stopped", {100}, 100, true, 100},
      {"past what a read left pending", {100, 100}, middle, true, middle},
      {"before what was read", {100}, 50, false, 100},
      {"just at the end", {}, reference.size(), true, reference.size()},
      {"past the end", {}, reference.size() + 10, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TranscoderInputStream stream(Transcoder(source), -1, 0);
    std::vector<uint8_t> buffer(4096);
    size_t at = 0;
    for (size_t count : c.readsBefore) {
      // Every count fits the 4096-byte buffer, so a shorter read would mean the data ran out.
      ASSERT_EQ(stream.read(buffer.data(), count), static_cast<int32_t>(count));
      at += count;
    }
    const int32_t result = stream.seek(c.offset);
    EXPECT_EQ(result >= 0, c.succeeds) << result;
    // After a refused seek past the end, the rest of the stream is not checked, so that case's
    // `resumesAt` goes unused.
    if (!c.succeeds && c.offset > reference.size()) continue;
    int32_t last = 1;
    const Bytes rest = ReadAll(stream, 777, last);
    EXPECT_EQ(last, 0);
    // A refused backward seek leaves the position where the reads stopped, at 100.
    EXPECT_EQ(rest, Bytes(reference.begin() + static_cast<long>(c.resumesAt), reference.end()));
  }
}

TEST(TranscoderInputStream, ADecodeFailurePartWayIsAnErrorNotTheEnd) {
  TempFolder scratch;
  const std::string path = scratch.File("broken.flac");
  Bytes bytes = mediatest::ReadFile(FixturePath("tone.flac"));
  // XOR with a fixed byte corrupts 64 bytes in the middle of the file, so decoding fails after
  // part of the audio has already been served.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
  mediatest::WriteFile(path, bytes);
  ExpectedErrors broken({"Got error callback: ", "Stream conversion failed", "Not supported on this platform"});
  TraceCapture capture;
  TranscoderInputStream stream(Transcoder(path), -1, 0);
  int32_t last = 0;
  ReadAll(stream, 4096, last);
  // The failure ends the reads with -1 and not 0.
  EXPECT_EQ(last, -1);
  EXPECT_EQ(capture.Count("Stream conversion failed for file " + path), 1u);
  size_t position = 0;
  // A transcoding stream gives no file path to complete from.
  EXPECT_TRUE(stream.complete_as_file_path(&position).IsEmpty());
}

class MP4OptimizerTest : public ::testing::Test {
 protected:
  MP4OptimizerTest() {
    // The database folder is a scratch folder, so the copies and the leftover sweep stay inside
    // it.
    _config._databaseFolder = QelFilePath(_scratch.File("db").c_str());
    mkdir(_scratch.File("db").c_str(), 0700);
    _previous = TheConfig;
    TheConfig = &_config;
  }
  // The previous global is put back so later tests see the configuration they had.
  ~MP4OptimizerTest() override { TheConfig = _previous; }

  std::vector<std::string> DatabaseFiles() {
    std::vector<std::string> names;
    DIR* dir = opendir(_scratch.File("db").c_str());
    while (dirent* entry = readdir(dir)) {
      // Skipping names that begin with a dot drops "." and ".." as well as any hidden file.
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
  }

  TempFolder _scratch;
  ConfigManager _config;
  ConfigManager* _previous;
};

TEST_F(MP4OptimizerTest, CopiesOfFilesWithOneNameNeverMeetAndKeepEverySample) {
  mkdir(_scratch.File("a").c_str(), 0700);
  mkdir(_scratch.File("b").c_str(), 0700);
  const Bytes original = mediatest::ReadFile(FixturePath("aac-m4a.m4a"));
  std::vector<std::string> copies;
  for (const char* folder : {"a", "b"}) {
    const std::string source = _scratch.File(std::string(folder) + "/song.m4a");
    mediatest::WriteFile(source, original);
    MP4Optimizer optimizer(QelFilePath(source.c_str()));
    QelFilePath copy;
    ASSERT_TRUE(optimizer.Optimize(copy));
    copies.push_back(copy.GetBytes());
    // rfind from position 0 is a prefix test: the copy must lie directly under the db folder.
    EXPECT_EQ(copies.back().rfind(_scratch.File("db/"), 0), 0u) << copies.back();
    EXPECT_NE(copies.back().find("song.m4a"), std::string::npos);
    EXPECT_EQ(optimizer.GetOptimizedFileSize(), mediatest::ReadFile(copies.back()).size());

    auto before = Mp4File::Open(source);
    auto after = Mp4File::Open(copies.back());
    ASSERT_TRUE(before && after);
    const Mp4TrackId track = before->FindFirstAudioTrackId();
    ASSERT_EQ(after->GetTrackNumberOfSamples(track), before->GetTrackNumberOfSamples(track));
    ASSERT_GT(before->GetTrackNumberOfSamples(track), 0u);
    // Both buffers take the source's largest sample, and each read reports its own size, so only
    // the first sizeA or sizeB bytes are compared.
    Bytes a(before->GetTrackMaxSampleSize(track)), b(a.size());
    // Sample ids start at 1 and run through the count inclusive.
    for (Mp4SampleId s = 1; s <= before->GetTrackNumberOfSamples(track); ++s) {
      uint32_t sizeA = 0, sizeB = 0;
      ASSERT_TRUE(before->ReadSample(track, s, a.data(), static_cast<uint32_t>(a.size()), &sizeA));
      ASSERT_TRUE(after->ReadSample(track, s, b.data(), static_cast<uint32_t>(b.size()), &sizeB));
      ASSERT_EQ(Bytes(a.begin(), a.begin() + sizeA), Bytes(b.begin(), b.begin() + sizeB)) << s;
    }
  }
  // The same file name from folders a and b must yield two distinct copy paths.
  EXPECT_NE(copies[0], copies[1]);

  // The stream serving a copy removes it; copies a stopped run left behind
  // go at the next start, and nothing else in the folder does.
  { MusicFileInputStream stream(QelFilePath(copies[0].c_str()), 1, true); }
  EXPECT_FALSE(Exists(copies[0]));
  mediatest::WriteFile(_scratch.File("db/ServerDatabase.db"), {1});
  // The sweep removes the second copy but keeps ServerDatabase.db, and the listing confirms that
  // only that one name remains.
  MP4Optimizer::RemoveLeftoverCopies(_config._databaseFolder);
  EXPECT_EQ(DatabaseFiles(), std::vector<std::string>{"ServerDatabase.db"});
}

TEST_F(MP4OptimizerTest, AFailedCopyLeavesNothingBehind) {
  ExpectedErrors failed("Could not optimize ");
  const std::string source = _scratch.File("broken.m4a");
  Bytes bytes = mediatest::ReadFile(FixturePath("aac-m4a.m4a"));
  // A third of the file is kept, so the MP4 is cut short. The second path in the loop does not
  // exist at all.
  bytes.resize(bytes.size() / 3);
  mediatest::WriteFile(source, bytes);
  TraceCapture capture;
  for (const std::string& path : {source, _scratch.File("missing.m4a")}) {
    MP4Optimizer optimizer(QelFilePath(path.c_str()));
    QelFilePath copy;
    EXPECT_FALSE(optimizer.Optimize(copy)) << path;
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(optimizer.GetOptimizedFileSize(), 0u);
  }
  // Neither failure may leave a partial copy in the database folder.
  EXPECT_TRUE(DatabaseFiles().empty());
}
