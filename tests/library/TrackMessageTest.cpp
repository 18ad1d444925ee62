/*
 * Tests how FileDatabase::ReadTrackFromXFile turns a library row into a Track message. Each
 * fixture test adds a row, reads it back by its MD5 hash as an XFile, converts it and checks the
 * Track's short debug text, either whole or by searching for expected and forbidden pieces.
 * Error-level trace records are counted per case, so a value that is dropped as bad must log
 * exactly one matching error. The last test builds XFiles in memory, without the database, to
 * check how the album id is put together.
 */
#include "app/library/TextHash.h"
#include "messages/locker.pb.h"
#include "tests/library/LibraryFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The fixture has a Track of its own: the row it writes.
using TrackMessage = wireless_pellis_zephrin::Track;

class TrackMessageTest : public LibraryFixture {
 protected:
  // Every test here works on an opened database, so the constructor opens it before any row is
  // added.
  TrackMessageTest() { Open(); }

  // The Track of the row with this hash, as read back from the file.
  std::string TrackOfRow(const std::string& hash) {
    XFile file;
    // EXPECT rather than ASSERT: a missing row still reaches the conversion with an empty XFile,
    // and the later text comparison fails with the hash shown in the message.
    EXPECT_TRUE(Db().ReadXFileByMD5(hash, file)) << hash;
    TrackMessage track;
    FileDatabase::ReadTrackFromXFile(file, track);
    // The short debug text prints set fields in field-number order on one line, which is what lets
    // tests compare it whole or search it for pieces.
    return track.ShortDebugString();
  }
};

// Traces the column mapping: StoreType 1 makes store_id equal to the hash, FileType 13 becomes
// M4A, MusicContentRating 1 becomes EXPLICIT, MusicRating 3 becomes THREE_STARS, and the sample
// rate lands inside track_extras rather than at top level.
TEST_F(TrackMessageTest, EveryFieldOfAFullRow) {
  AddRow({{"MD5Hash", "'full'"},
          {"StoreType", "1"},
          {"MusicLabelCode", "'LBL'"},
          {"MusicName", "'Name'"},
          {"MusicArtist", "'Artist'"},
          {"MusicAlbum", "'Album'"},
          {"MusicAlbumArtist", "'Band'"},
          {"MusicComposer", "'Composer'"},
          {"MusicComment", "'Comment'"},
          {"MusicGenre", "'Genre'"},
          {"MusicYear", "1999"},
          {"MusicTrackNumber", "3"},
          {"MusicTrackCount", "12"},
          {"MusicDiscNumber", "1"},
          {"MusicDiscCount", "2"},
          {"MusicDuration", "215000"},
          {"MusicBpm", "120"},
          {"MusicBitRate", "256"},
          {"DateCreated", "1400000000"},
          {"DateModified", "1500000000"},
          {"Size", "7000000"},
          {"MusicPlayCount", "7"},
          {"MusicRating", "3"},
          {"MusicDateAdded", "1300000000"},
          {"MusicDatePlayed", "1600000000"},
          {"MusicSampleRate", "44100"},
          {"FileType", "13"},
          {"MusicUitsJson", "'[{\"owner\":\"o1\",\"data\":\"d1\"},{\"owner\":\"o2\",\"data\":\"d2\"}]'"},
          {"MusicContentRating", "1"},
          {"MusicAdditionalMetadataJson",
           "'[{\"tag_name\":\"ALBUM_ART_HASH\",\"value\":\"old\"},{\"tag_name\":\"TXXX\",\"value\":\"v\"},"
           "{\"tag_name\":\"ALBUM_ART_HASH\",\"value\":\"X\"}]'"},
          {"DisplayPath", "'Artist|Album'"}});

  // The album id is "P" plus the hash of DisplayPath, then " A" plus the art hash. Of the two
  // ALBUM_ART_HASH entries the later value X is used, yet all three entries still appear under
  // additional_metadata.
  std::string albumKey = TextHash("Artist|Album");
  EXPECT_EQ(TrackOfRow("full"),
            "client_id: \"full\" creation_timestamp: 1400000000 last_modified_timestamp: 1500000000 title: \"Name\" "
            "artist: \"Artist\" composer: \"Composer\" album: \"Album\" album_artist: \"Band\" year: 1999 "
            "comment: \"Comment\" track_number: 3 genre: \"Genre\" duration_millis: 215000 beats_per_minute: 120 "
            "play_count: 7 total_track_count: 12 disc_number: 1 total_disc_count: 2 rating: THREE_STARS "
            "estimated_size: 7000000 store_id: \"full\" client_date_added: 1300000000 "
            "recent_timestamp: 1600000000 original_bit_rate: 256 client_album_id: \"P" +
                albumKey +
                " AX\" label_owner_code: \"LBL\" original_content_type: M4A "
                "uploaded_uits { owner: \"o1\" data: \"d1\" } uploaded_uits { owner: \"o2\" data: \"d2\" } "
                "explicit_type: EXPLICIT track_extras { additional_metadata { tag_name: \"ALBUM_ART_HASH\" "
                "value: \"old\" } additional_metadata { tag_name: \"TXXX\" value: \"v\" } additional_metadata { "
                "tag_name: \"ALBUM_ART_HASH\" value: \"X\" } original_sample_rate: 44100 }");
}

// One row per case; the Track must hold every `present` text and none of
// the `absent` field names, and the case logs `error` (or no error).
TEST_F(TrackMessageTest, FieldRulesOverFixtureRows) {
  // Names the error texts that the cases below provoke on purpose.
  ExpectedErrors expected({"is out of range, not sent", "Assertion failure <false>", "is no JSON array, ignored"});
  struct Case {
    const char* name;
    std::map<std::string, std::string> columns;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    const char* error;
  };
  // Rating -1 is logged as 4294967295, the same bits read as an unsigned 32-bit value. The
  // odd-elements case shows that non-object elements are skipped, a numeric owner becomes the text
  // "5" and an object as data becomes empty. Five thousand nested brackets are rejected as no JSON
  // array, while track_extras still appears.
  const std::vector<Case> cases = {
      {"title falls back to the display name",
       {{"MusicName", "''"}, {"DisplayName", "'Untitled.mp3'"}},
       {"title: \"Untitled.mp3\""},
       {},
       nullptr},
      {"plain row: extras and label code always there, no store id",
       {{"StoreType", "0"}},
       {"label_owner_code: \"\"", "track_extras { original_sample_rate: 0 }", "client_album_id: \"P"},
       {"store_id", "explicit_type", "uploaded_uits", "additional_metadata"},
       nullptr},
      {"store type 2 is no store id", {{"StoreType", "2"}}, {}, {"store_id"}, nullptr},
      {"rating 0", {{"MusicRating", "0"}}, {"rating: NOT_RATED"}, {}, nullptr},
      {"rating 5", {{"MusicRating", "5"}}, {"rating: FIVE_STARS"}, {}, nullptr},
      {"rating 6 is no rating", {{"MusicRating", "6"}}, {}, {"rating"}, "Rating 6 of"},
      {"negative rating", {{"MusicRating", "-1"}}, {}, {"rating"}, "Rating 4294967295 of"},
      {"content rating 2 is edited", {{"MusicContentRating", "2"}}, {"explicit_type: EDITED"}, {}, nullptr},
      {"content rating 3 is nothing", {{"MusicContentRating", "3"}}, {}, {"explicit_type"}, nullptr},
      {"ALAC", {{"FileType", "11"}}, {"original_content_type: ALAC"}, {}, nullptr},
      {"FLAC", {{"FileType", "12"}}, {"original_content_type: FLAC"}, {}, nullptr},
      {"M4P", {{"FileType", "15"}}, {"original_content_type: M4P"}, {}, nullptr},
      {"MP3", {{"FileType", "16"}}, {"original_content_type: MP3"}, {}, nullptr},
      {"Ogg Vorbis", {{"FileType", "17"}}, {"original_content_type: OGG"}, {}, nullptr},
      {"WMA", {{"FileType", "19"}}, {"original_content_type: WMA"}, {}, nullptr},
      {"M4B has no content type", {{"FileType", "14"}}, {}, {"original_content_type"}, "Assertion failure <false>"},
      {"UITS text that is no JSON",
       {{"MusicUitsJson", "'[{\"owner\":'"}},
       {},
       {"uploaded_uits"},
       "MusicUitsJson is no JSON array"},
      {"UITS text that is no array",
       {{"MusicUitsJson", "'{\"owner\":\"o\"}'"}},
       {},
       {"uploaded_uits"},
       "MusicUitsJson is no JSON array"},
      {"odd elements and members",
       {{"MusicUitsJson", "'[1, [\"a\"], {\"owner\": 5, \"data\": {\"x\": 1}}]'"}},
       {"uploaded_uits { owner: \"5\" data: \"\" }"},
       {},
       nullptr},
      {"deep nesting",
       {{"MusicAdditionalMetadataJson", "'" + std::string(5000, '[') + std::string(5000, ']') + "'"}},
       {"track_extras { original_sample_rate: 0 }"},
       {"additional_metadata"},
       "MusicAdditionalMetadataJson is no JSON array"},
  };

  for (const Case& c : cases) {
    // The hash comes from the case's index (its pointer minus the start of the vector), so case 3
    // gets "case-3" and every row is distinct.
    std::string hash = std::string("case-") + std::to_string(&c - cases.data());
    std::map<std::string, std::string> columns = c.columns;
    columns["MD5Hash"] = "'" + hash + "'";
    AddRow(columns);
    // The capture starts after AddRow, so only records logged while reading the Track are counted.
    TraceCapture capture;
    std::string track = TrackOfRow(hash);
    for (const std::string& text : c.present) EXPECT_NE(track.find(text), std::string::npos) << c.name << ": " << track;
    // A field counts as present in either form: "name:" for a scalar or "name {" for a nested
    // message.
    for (const std::string& field : c.absent)
      EXPECT_EQ(track.find(field + ":") == std::string::npos && track.find(field + " {") == std::string::npos, true)
          << c.name << ": " << track;
    size_t errors = 0;
    // Level 3 records are counted as errors; a case without an expected error must log none at
    // all.
    for (const TraceCapture::Record& record : capture.Records())
      if (record.level == 3) ++errors;
    EXPECT_EQ(errors, c.error != nullptr ? 1u : 0u) << c.name;
    if (c.error != nullptr) {
      // The named text must appear exactly once, so a repeated log of the same failure also fails
      // the case.
      EXPECT_EQ(capture.Count(c.error), 1u) << c.name;
    }
  }
}

// The album id joins album key and album-art hash only when both are there.
TEST(TrackAlbumIdTest, KeyAndHashParts) {
  // The cases show the rule: "P" before the album key and "A" before the art hash, joined by a
  // space only when both are there. With neither, the id is still set, but empty.
  struct Case {
    const char* albumKey;
    const char* metadata;
    const char* albumId;
  } cases[] = {
      {"123", "[{\"tag_name\":\"ALBUM_ART_HASH\",\"value\":\"X\"}]", "P123 AX"},
      {"", "[{\"tag_name\":\"ALBUM_ART_HASH\",\"value\":\"X\"}]", "AX"},
      {"123", "", "P123"},
      {"", "[{\"tag_name\":\"OTHER\",\"value\":\"X\"}]", ""},
  };
  for (const Case& c : cases) {
    XFile file;
    file.SetMediaType(MEDIATYPE_MUSIC);
    file.fileType = FILETYPE_MP3;
    file.Music().albumKey = c.albumKey;
    file.Music().additionalMetadataJson = c.metadata;
    TrackMessage track;
    FileDatabase::ReadTrackFromXFile(file, track);
    EXPECT_TRUE(track.has_client_album_id());
    EXPECT_EQ(track.client_album_id(), c.albumId) << c.albumKey << " " << c.metadata;
  }
}

}  // namespace
