/*
 * Tests the additional-metadata list that a parse produces as a JSON string. ID3 and MP4 files
 * yield their entries in a fixed order, ending with the front cover's hash. A file with nothing to
 * list, a tag with non-UTF-8 identifier bytes, or the switched-off setting each yields an empty
 * string. Entries turns the JSON into "name=value" texts for comparison, ArtHash gives the
 * expected hash value, and ParseTagged builds small tagged MP3 inputs.
 */
#include <json/reader.h>

#include <gtest/gtest.h>

#include "app/media/ContentHash.h"
#include "tests/media/Id3TestBuilder.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/media/Mp4TestBuilder.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;
using id3test::Frame;
using mediatest::FixturePath;
using mediatest::ReadFile;

namespace {

// The list as "name=value" texts, in order; every entry has exactly the
// two members.
std::vector<std::string> Entries(const std::string& json) {
  std::vector<std::string> entries;
  // An empty string means no list at all, so it yields no entries rather than failing the parse
  // expectation below.
  if (json.empty()) return entries;
  Json::Value list;
  EXPECT_TRUE(Json::Reader().parse(json, list)) << json;
  for (const Json::Value& entry : list) {
    EXPECT_EQ(entry.size(), 2u);
    entries.push_back(entry["tag_name"].asString() + "=" + entry["value"].asString());
  }
  return entries;
}

// The expected ALBUM_ART_HASH value is the MD5 of the fixture's bytes in base64, compared to what
// the parser reports for the embedded cover.
std::string ArtHash(const std::string& fixture) {
  const Bytes bytes = ReadFile(FixturePath(fixture));
  return Md5Base64(bytes.data(), bytes.size());
}

// Prepends a version-3 ID3 tag holding `frames` to the tone.mp3 audio and parses the result from a
// temporary folder.
Parsed ParseTagged(std::vector<Bytes> frames) {
  TempFolder dir;
  return ParseBytes(dir, "tagged.mp3", Cat({id3test::Tag(3, frames), ReadFile(FixturePath("tone.mp3"))}));
}

}  // namespace

TEST(AdditionalMetadata, Id3Entries) {
  // Parsing this fixture logs these two errors; they are declared so the test does not count them
  // as failures.
  ExpectedErrors provoked({"Invalid UTF-8 string <", "Assertion failure <(look_ahead_len > 0)"});
  const Parsed p = ParseFixture("id3v23.mp3");
  ASSERT_TRUE(p.result);
  const std::vector<std::string> expected = {
      "TSRC=USRC17607839",
      "TPUB=",  // an empty text still makes an entry
      "TLEN=1500",
      "COMM:iTunNORM= 0000 0001",
      "TXXX:MusicBrainz Album Id=4a1c",
      "UFID:http://musicbrainz.org=ufid-123",
      "ALBUM_ART_HASH=" + ArtHash("cover.jpg"),
  };
  EXPECT_EQ(Entries(p.music().additionalMetadataJson), expected);

  const Parsed two = ParseTagged({Frame(3, "TLEN", id3test::TextContent("90")),
                                  Frame(3, "TSRC", id3test::TextContent("ISRC"))});
  // TLEN is given first yet listed after TSRC, so entries follow the parser's fixed order, not the
  // order of frames in the tag.
  EXPECT_EQ(Entries(two.music().additionalMetadataJson), (std::vector<std::string>{"TSRC=ISRC", "TLEN=90"}));

  // Identifier bytes that are not UTF-8 spoil the whole list.
  TraceCapture capture;
  const Parsed binary = ParseTagged({Frame(3, "TSRC", id3test::TextContent("ISRC")),
                                     Frame(3, "UFID", id3test::OwnerContent("owner", {0xFF, 0xFE, 0x01}))});
  EXPECT_EQ(binary.music().additionalMetadataJson, "");
}

TEST(AdditionalMetadata, Mp4Entries) {
  const Parsed p = ParseFixture("aac-m4a.m4a");
  ASSERT_TRUE(p.result);
  const std::vector<std::string> entries = Entries(p.music().additionalMetadataJson);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], "XID_=Brellow:isrc:USRC17607839");
  // The encoder's version follows "Lavf", so only the value's prefix is checked.
  EXPECT_EQ(entries[1].rfind("CTOO=Lavf", 0), 0u);
  EXPECT_EQ(entries[2], "CPRT=(c) Brellow");
  // The same front cover gives the same hash in any container.
  EXPECT_EQ(entries[3], "ALBUM_ART_HASH=" + ArtHash("cover.jpg"));

  mp4test::TrackBoxes track;
  track.timeScale = 1000;
  track.duration = 2000;
  track.sizes = {4};
  track.stts = {{1, 2000}};
  track.stsc = {{1, 1, 1}};
  track.chunkOffsets = {28};
  // The moov box holds only the track and no tag data, so the list is empty.
  const Bytes bare = Cat({mp4test::Ftyp("M4A ", {}), mp4test::Box("mdat", Bytes(4, 0)),
                          mp4test::Box("moov", mp4test::Trak(track))});
  TempFolder dir;
  const Parsed plain = ParseBytes(dir, "bare.m4a", bare);
  ASSERT_TRUE(plain.result);
  EXPECT_EQ(plain.music().additionalMetadataJson, "");
}

TEST(AdditionalMetadata, SwitchedOff) {
  ScopedConfig config;
  // With the setting off, both containers give an empty string even though their fixtures carry
  // entries.
  config.Set("AdditionalMetadataParsing", false);
  EXPECT_EQ(ParseFixture("id3v23.mp3").music().additionalMetadataJson, "");
  EXPECT_EQ(ParseFixture("aac-m4a.m4a").music().additionalMetadataJson, "");
}
