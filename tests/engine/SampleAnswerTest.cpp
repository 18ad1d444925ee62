/*
 * Tests how ServerProcessorUploadSampleRequests answers an upload challenge for a parsed media
 * file. Depending on the challenge, it writes a content hash, a fingerprint or a transcoded audio
 * sample into a TrackSample. ParseFixture parses a media fixture the way the library does,
 * Challenge builds a ChallengeInfo over a time range, and ExpectedAnswer computes the hash
 * independently to compare with. The last test covers AttachAlbumArt, which sends either a cached
 * art address or the picture itself.
 */
#include "Core/upload/AlbumArtUrlCache.h"
#include "Core/upload/ServerProcessorUploadSampleRequests.h"
#include "Shared/QelOpt/Base64.h"
#include "app/media/MediaFileParser.h"
#include "app/records/XFile.h"
#include "messages/upload.pb.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

using wireless_pellis_zephrin::ChallengeInfo;
using wireless_pellis_zephrin::ClientFpChallenge;
using wireless_pellis_zephrin::EnhancedChallenge;
using wireless_pellis_zephrin::TrackSample;

namespace {

// A fixture's path paired with the record parsed from it; AnswerChallenge takes both.
struct Parsed {
  QelFilePath path;
  XFile file;
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void; a failed parse still returns the record.
Parsed ParseFixture(const std::string& name) {
  Parsed parsed;
  std::string path = mediatest::FixturePath(name);
  parsed.path = QelFilePath(path.c_str());
  // A record for a music file with no metadata yet; ParseFile fills in the format and the audio
  // range.
  parsed.file = XFile({}, name, 0, 0, 0, false, false);
  parsed.file.SetMediaType(MEDIATYPE_MUSIC);
  XFileErrorReason reason = ERROR_REASON_NONE;
  EXPECT_TRUE(MediaFileParser::ParseFile(parsed.file, parsed.path, reason, true)) << name;
  return parsed;
}

// What the service computes for a content-hash challenge.
std::string ExpectedAnswer(const std::string& path, const XMusic& music, const std::string& seed) {
  std::vector<uint8_t> bytes = mediatest::ReadFile(path);
  // The hashed input is the seed followed by the bytes from music.start to music.start +
  // music.length; a zero length hashes the seed alone.
  std::string input = seed + std::string(bytes.begin() + static_cast<long>(music.start),
                                         bytes.begin() + static_cast<long>(music.start + music.length));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  std::string text;
  Base64().EncodeBuffer(reinterpret_cast<const char*>(digest), sizeof digest, text, false);
  // A SHA-256 digest is 32 bytes, which Base64 turns into 44 characters ending in a single '='
  // pad; keeping the first 43 drops that pad.
  return text.substr(0, 43);
}

// The track id is the same fixed text for every challenge; only the range changes.
ChallengeInfo Challenge(int startMillis, int durationMillis) {
  ChallengeInfo challenge;
  challenge.set_client_track_id("client");
  challenge.set_start_millis(startMillis);
  challenge.set_duration_millis(durationMillis);
  return challenge;
}

TEST(SampleAnswerTest, ContentHashOverTheAudioBytesOfEachFormat) {
  for (const char* name : {"tone.mp3", "tone.flac", "aac-tagged.m4a"}) {
    SCOPED_TRACE(name);
    Parsed parsed = ParseFixture(name);
    // The FLAC record carries no audio range: its answer covers the seed.
    if (parsed.file.fileType != FILETYPE_FLAC) {
      ASSERT_GT(parsed.file.Music().length, 0u);
    }
    ChallengeInfo challenge = Challenge(0, 10000);
    challenge.mutable_enhanced_challenge()->set_hash_algorithm(EnhancedChallenge::SHA_256);
    // The seed has a NUL byte, so its length is given explicitly; built from a plain C string it
    // would stop at the NUL.
    challenge.mutable_enhanced_challenge()->set_random_seed(std::string("\x00\x9f seed", 7));
    // A fingerprint challenge beside it is not answered: the hash wins.
    challenge.mutable_client_fp_challenge()->set_fingerprint_algorithm(ClientFpChallenge::LIGHTMP3FP_CLIENT);
    TrackSample sample;
    // A stale sample is put in so the test can show that answering the hash challenge clears it.
    sample.set_sample("stale");
    ServerProcessorUploadSampleRequests::AnswerChallenge(parsed.path, parsed.file, challenge, sample);
    ASSERT_TRUE(sample.has_enhanced_challenge_response());
    const std::string& answer = sample.enhanced_challenge_response();
    // 43 characters and no trailing '=' confirm the pad was cut.
    EXPECT_EQ(answer.size(), 43u);
    EXPECT_NE(answer.back(), '=');
    EXPECT_EQ(answer, ExpectedAnswer(mediatest::FixturePath(name), parsed.file.Music(), std::string("\x00\x9f seed", 7)));
    EXPECT_FALSE(sample.has_sample());
  }
}

TEST(SampleAnswerTest, ChallengesThatCannotBeAnswered) {
  ExpectedErrors unanswerable({"EnhancedChallenge: invalid hash algorithm 2", "for its content hash",
                               "ClientFpChallenge failed for file",
                               "ClientFpChallenge: invalid fingerprint algorithm 0"});
  Parsed mp3 = ParseFixture("tone.mp3");
  Parsed m4a = ParseFixture("aac-tagged.m4a");
  TraceCapture capture;

  ChallengeInfo md5 = Challenge(0, 10000);
  md5.mutable_enhanced_challenge()->set_hash_algorithm(EnhancedChallenge::MD5);
  TrackSample sample;
  ServerProcessorUploadSampleRequests::AnswerChallenge(mp3.path, mp3.file, md5, sample);
  EXPECT_FALSE(sample.has_enhanced_challenge_response());
  EXPECT_FALSE(sample.has_sample());
  EXPECT_EQ(capture.Count("EnhancedChallenge: invalid hash algorithm 2"), 1u);

  // The file changed since its parse: the range is not there any more.
  XFile shrunk = mp3.file;
  // Stretching the recorded length by about a megabyte puts the end of the range past the end of
  // the file, so the bytes cannot be read.
  shrunk.Music().length += 1000000;
  ChallengeInfo sha = Challenge(0, 10000);
  sha.mutable_enhanced_challenge()->set_hash_algorithm(EnhancedChallenge::SHA_256);
  // The sample is cleared between challenges so each check sees only its own answer.
  sample.Clear();
  ServerProcessorUploadSampleRequests::AnswerChallenge(mp3.path, shrunk, sha, sample);
  EXPECT_FALSE(sample.has_enhanced_challenge_response());

  ChallengeInfo fp = Challenge(0, 2000);
  fp.mutable_client_fp_challenge()->set_fingerprint_algorithm(ClientFpChallenge::LIGHTMP3FP_CLIENT);
  sample.Clear();
  ServerProcessorUploadSampleRequests::AnswerChallenge(m4a.path, m4a.file, fp, sample);
  EXPECT_TRUE(sample.has_sample());
  // The fingerprinter refuses this format but still sets an empty sample instead of leaving it
  // unset.
  EXPECT_TRUE(sample.sample().empty());
  EXPECT_EQ(capture.Count("ClientFpChallenge failed for file"), 1u);
  EXPECT_EQ(capture.Count("file format 13"), 1u);

  // With no fingerprint algorithm nothing is set at all.
  fp.mutable_client_fp_challenge()->set_fingerprint_algorithm(ClientFpChallenge::NONE);
  sample.Clear();
  ServerProcessorUploadSampleRequests::AnswerChallenge(mp3.path, mp3.file, fp, sample);
  EXPECT_FALSE(sample.has_sample());
  EXPECT_EQ(capture.Count("ClientFpChallenge: invalid fingerprint algorithm 0"), 1u);
}

TEST(SampleAnswerTest, FingerprintAndTranscodedSampleOfARange) {
  Parsed mp3 = ParseFixture("tone.mp3");
  // The cases below depend on the fixture lasting one whole second.
  ASSERT_EQ(mp3.file.Music().duration / 1000, 1u);

  ChallengeInfo fp = Challenge(0, 1000);
  fp.mutable_client_fp_challenge()->set_fingerprint_algorithm(ClientFpChallenge::LIGHTMP3FP_CLIENT);
  TrackSample sample;
  ServerProcessorUploadSampleRequests::AnswerChallenge(mp3.path, mp3.file, fp, sample);
  EXPECT_FALSE(sample.sample().empty());
  // The fingerprint is made of 40-byte granules, so its size is a multiple of 40.
  EXPECT_EQ(sample.sample().size() % 40, 0u) << "40 bytes per granule";

  struct Case {
    int startMillis;
    int durationMillis;
    bool empty;
  } cases[] = {
      {0, 999, true},          // under a second: nothing fits
      {0, 1999, false},        // one whole second, all the track has
      {0, 2147483647, false},  // the service's largest number: held to the track
      {3600000, 10000, true},  // past the end of the track
  };
  // A range past the end of the track is refused by the transcoder.
  ExpectedErrors pastTheEnd({"Assertion failure <(endOfRangeInSeconds || startOfRangeInSeconds)",
                             "Bad read in file: ", "MP3 Couldn't seek to time 3600",
                             "Could not initialize the PCM Stream", "Music Transcoder Initialization Failed!"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.startMillis) + "+" + std::to_string(c.durationMillis));
    sample.Clear();
    ServerProcessorUploadSampleRequests::AnswerChallenge(mp3.path, mp3.file, Challenge(c.startMillis, c.durationMillis),
                                                         sample);
    // Every case sets the sample, even the ones that leave it empty.
    ASSERT_TRUE(sample.has_sample());
    EXPECT_EQ(sample.sample().empty(), c.empty);
    // 128 kbit/s at most, for at most the track's length.
    EXPECT_LE(sample.sample().size(), (mp3.file.Music().duration / 1000 + 1) * 16000u + 4096u);
  }
}

TEST(SampleAnswerTest, AlbumArtIsTheCachedAddressElseThePicture) {
  Parsed m4a = ParseFixture("aac-tagged.m4a");
  XMusic& music = m4a.file.Music();
  // Album and album artist are set before both AttachAlbumArt calls and the SetUrl call, so all
  // three see the same record.
  music.album = "Sample Answer Album";
  music.albumArtist = "Sample Answer Artist";
  TrackSample sample;
  ServerProcessorUploadSampleRequests::AttachAlbumArt(m4a.path, m4a.file, sample);
  ASSERT_TRUE(sample.has_user_album_art());
  // With nothing cached, the picture from the file is attached and no address is.
  EXPECT_FALSE(sample.user_album_art().has_album_art_url());

  // The cache is a single shared instance, so this entry stays there after the test ends.
  ASSERT_TRUE(AlbumArtUrlCache::Instance().SetUrl(m4a.file, "https://art/sample-answer"));
  sample.Clear();
  ServerProcessorUploadSampleRequests::AttachAlbumArt(m4a.path, m4a.file, sample);
  EXPECT_EQ(sample.user_album_art().album_art_url(), "https://art/sample-answer");
  EXPECT_FALSE(sample.user_album_art().has_user_album_art()) << "the address, not the bytes";
}

}  // namespace
