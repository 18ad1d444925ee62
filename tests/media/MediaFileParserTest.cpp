/*
 * Checks how the media file parser handles files it refuses or completes: unknown or unsupported
 * formats fail yet leave the record marked parsed, and detected content decides the type over a
 * misleading extension. Each parse attempt is bracketed by a started and a completed signal
 * carrying the record's prior identity, which AttemptListener turns into strings. CompleteRecord
 * is checked for defaults and track numbers from display names, and ComputeContentHash for byte
 * ranges and unreadable paths.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "Shared/QelThread/ConnectorGroup.h"
#include "app/media/ContentHash.h"
#include "app/records/PeerSignals.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;
using mediatest::FixturePath;
using mediatest::ReadFile;

namespace {

// Receives the processing-attempt signals on the emitting thread.
class AttemptListener {
 public:
  // Both signals are connected here, so only attempts made after the listener is constructed are
  // recorded.
  AttemptListener() : _group(this, nullptr) {
    _group.Connect(PeerSignals::processingAttemptStarted, &AttemptListener::OnStarted);
    _group.Connect(PeerSignals::processingAttemptCompleted, &AttemptListener::OnCompleted);
  }
  void OnStarted(const StatusSignals::ProcessingAttemptParameters& p) { Record("started", p); }
  void OnCompleted(const StatusSignals::ProcessingAttemptParameters& p) { Record("completed", p); }

  std::vector<std::string> calls;

 private:
  void Record(const char* what, const StatusSignals::ProcessingAttemptParameters& p) {
    // Each entry reads "what type hash path"; a record with no hash therefore yields two spaces in
    // a row, as the expected strings below rely on.
    calls.push_back(std::string(what) + " " + std::to_string(p.type) + " " + p.md5Hash + " " + p.path.GetBytes());
  }
  ConnectorGroup<AttemptListener> _group;
};

}  // namespace

TEST(ParseFile, RefusedFormatsAreStillMarkedParsed) {
  // Log prefixes that the WAV, WMA and ALAC cases are known to emit.
  ExpectedErrors expected({"Assertion failure <", "Unhandled file type"});
  const Bytes garbage(400, 0x42);
  const struct {
    const char* name;
    Bytes bytes;
    XFileType type;
    const char* log;
  } cases[] = {
      {"notes.txt", garbage, FILETYPE_UNKNOWN, "Unknown file type for <"},
      {"noextension", garbage, FILETYPE_UNKNOWN, "Unknown file type for <"},
      {"sound.wav", garbage, FILETYPE_WAV, "Returning false for <"},
      {"sound.wma", garbage, FILETYPE_WMA, "WMA Error. WMA file unsupported on this platform: "},
      {"sound.alac", garbage, FILETYPE_ALAC, "Unhandled file type 11 for <"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    TraceCapture capture;
    // The 0x42 bytes match no format's content, so the file type comes from the name's extension
    // alone.
    const Parsed p = ParseBytes(dir, c.name, c.bytes);
    EXPECT_FALSE(p.result);
    EXPECT_EQ(p.reason, ERROR_REASON_UNSUPPORTED_FORMAT);
    EXPECT_EQ(p.file.fileType, c.type);
    EXPECT_TRUE(p.music().parsed);
    // Each refusal logs its message exactly once.
    EXPECT_EQ(capture.Count(c.log), 1u);
  }
}

TEST(ParseFile, AlacExtensionIsReportedTwice) {
  ExpectedErrors expected({"Assertion failure <", "Unhandled file type"});
  TempFolder dir;
  TraceCapture capture;
  ParseBytes(dir, "x.alac", Bytes(64, 0));
  // An ".alac" name trips two assertions in one parse: one naming the ALAC file type and a generic
  // false one.
  EXPECT_EQ(capture.Count("Assertion failure <xfile.fileType != FILETYPE_ALAC>"), 1u);
  EXPECT_EQ(capture.Count("Assertion failure <false>"), 1u);
}

TEST(ParseFile, ContentWinsOverTheExtension) {
  TempFolder dir;
  // An MP4 fixture named ".mp3" still parses, typed as M4A from its content.
  const Parsed mp4 = ParseBytes(dir, "actually-mp4.mp3", ReadFile(FixturePath("aac-m4a.m4a")));
  EXPECT_TRUE(mp4.result);
  EXPECT_EQ(mp4.file.fileType, FILETYPE_M4A);
  const Parsed flac = ParseBytes(dir, "actually-flac.ogg", ReadFile(FixturePath("tone.flac")));
  EXPECT_TRUE(flac.result);
  EXPECT_EQ(flac.file.fileType, FILETYPE_FLAC);
}

TEST(ParseFile, EachAttemptIsAnnouncedAndEnded) {
  AttemptListener listener;
  const std::string good = FixturePath("id3v23.mp3");
  // The record starts with a hash so the signals can be checked to carry the old identity rather
  // than a freshly computed one.
  XFile file({}, "id3v23.mp3", 0, 0, 0, false, false);
  file.SetMediaType(MEDIATYPE_MUSIC);
  file.Music().md5Hash = "old-hash";
  XFileErrorReason reason = ERROR_REASON_NONE;
  ASSERT_TRUE(MediaFileParser::ParseFile(file, QelFilePath(good.c_str()), reason, false));

  TempFolder dir;
  TraceCapture capture;
  // This record has no hash, so its signal entries show an empty one.
  const Parsed bad = ParseBytes(dir, "bad.flac", Bytes(10, 1));
  EXPECT_EQ(bad.reason, ERROR_REASON_NO_MUSIC);
  // Started with the identity the record had, completed the same way.
  const std::vector<std::string> expected = {
      "started 0 old-hash " + good, "completed 0 old-hash " + good,
      "started 0  " + dir.File("bad.flac"), "completed 0  " + dir.File("bad.flac")};
  // Started and completed alternate per attempt in parse order, and the good file's completed
  // signal still reports "old-hash".
  EXPECT_EQ(listener.calls, expected);
}

TEST(CompleteRecord, FillsWhatTheTagsLeftOpen) {
  const struct {
    const char* displayName;
    const char* album;
    uint16_t track;
  } cases[] = {
      {"07 Title.mp3", "Album", 7}, {"01-intro.flac", "Album", 1}, {"01-intro.flac", "", 0},
      {"123 Title.mp3", "Album", 0}, {"7 Title.mp3", "Album", 0},  {"12.m", "Album", 12},
      {"12 .m", "Album", 12}, {"12.", "Album", 0},
  };
  // Two leading digits followed by a space, dash or dot give the track, but only when the album is
  // set: "07 Title.mp3" gives 7, while "123 Title.mp3", "7 Title.mp3" and "12." give 0.
  for (const auto& c : cases) {
    XFile file({}, c.displayName, 0, 0, 0, false, false);
    file.SetMediaType(MEDIATYPE_MUSIC);
    file.Music().album = c.album;
    // Zero channels become 2, the sample rate becomes 44100, and duration is copied into
    // trackDuration.
    file.Music().channels = 0;
    file.Music().duration = 4321;
    MediaFileParser::CompleteRecord(file);
    EXPECT_EQ(file.Music().trackNumber, c.track) << c.displayName << " / " << c.album;
    EXPECT_EQ(file.Music().name, c.displayName);
    EXPECT_EQ(file.Music().channels, 2);
    EXPECT_EQ(file.Music().sampleRate, 44100u);
    EXPECT_EQ(file.Music().trackDuration, 4321u);
  }
  XFile tagged({}, "05 Name.mp3", 0, 0, 0, false, false);
  tagged.SetMediaType(MEDIATYPE_MUSIC);
  tagged.Music().name = "Tagged";
  tagged.Music().album = "Album";
  tagged.Music().trackNumber = 9;
  // A name and track already set by tags survive even though the display name offers "05".
  MediaFileParser::CompleteRecord(tagged);
  EXPECT_EQ(tagged.Music().name, "Tagged");
  EXPECT_EQ(tagged.Music().trackNumber, 9);
}

TEST(ContentHash, RangesOfAFile) {
  ExpectedErrors expected({"while hashing its content", "for its content hash"});
  TempFolder dir;
  const std::string path = dir.File("bytes");
  mediatest::WriteFile(path, {'a', 'b', 'c', 'd'});
  const struct {
    uint64_t start;
    uint64_t length;
    const char* hash;
  } cases[] = {
      {0, 0, "1B2M2Y8AsgTpgAmY7PhCfg"},   // MD5 of nothing
      {0, 3, "kAFQmDzST7DWlj99KOF/cg"},   // MD5 of "abc"
      {1, 1000, "1LfChIgsqeIIu2Xoq9X0yA"},  // "bcd": a range past the end hashes to the end
      {9, 5, "1B2M2Y8AsgTpgAmY7PhCfg"},
  };
  // Hashes are MD5 in unpadded 22-character base64; a range is clipped to the file's end, so
  // 1+1000 hashes "bcd" and a start of 9 hashes nothing.
  for (const auto& c : cases) {
    std::string hash = "unchanged";
    EXPECT_TRUE(ComputeContentHash(QelFilePath(path.c_str()), c.start, c.length, hash));
    EXPECT_EQ(hash, c.hash) << c.start << "+" << c.length;
  }
  // A folder where the file should be cannot be read.
  mkdir(dir.File("folder").c_str(), 0700);
  TraceCapture capture;
  std::string hash = "unchanged";
  EXPECT_FALSE(ComputeContentHash(QelFilePath(dir.File("folder").c_str()), 0, 10, hash));
  EXPECT_FALSE(ComputeContentHash(QelFilePath(dir.File("missing").c_str()), 0, 10, hash));
  // Neither failure touches the output string.
  EXPECT_EQ(hash, "unchanged");
}
