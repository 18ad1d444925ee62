/*
 * Checks how the library database reads the upload delta of one revision: which XFILES rows become
 * tracks, which are listed as over the size limit, and which LISTS and LISTITEMS rows become
 * playlist and entry additions or deletions. Each test seeds the tables through the fixture's
 * AddRow and Exec, then calls Read, which runs ReadDeltaFromDatabase into a fresh Delta. The
 * results are compared as ordered client ids or as the messages' ShortDebugString. MakeRevisions
 * must come before the reads, because the open database object only learns the latest revision
 * when it is opened again.
 */
#include "messages/upload.pb.h"
#include "tests/library/LibraryFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using wireless_pellis_zephrin::UploadMetadataRequest;
using wireless_pellis_zephrin::UploadPlaylistEntryRequest;
using wireless_pellis_zephrin::UploadPlaylistRequest;

class MetadataDeltaTest : public LibraryFixture {
 protected:
  MetadataDeltaTest() { Open(); }

  // Revisions 1 to `last` exist, so that the database's revision is `last`.
  void MakeRevisions(int last) {
    // "insert or ignore" lets revisions that already exist stay as they are, so calling this twice
    // or after other inserts does not fail on a duplicate revision.
    for (int revision = 1; revision <= last; ++revision)
      Exec("insert or ignore into REVISIONS values (" + std::to_string(revision) + ", 1, 0, 0, 0, 0, 0, 0, 0)");
    // Reopening makes the database object take `last` as its revision; without it a read of a
    // higher revision trips the assertion tested below.
    Open();
  }

  // Holds every output of one ReadDeltaFromDatabase call; overLimit collects the ids of tracks
  // left out for their size.
  struct Delta {
    UploadMetadataRequest metadata;
    UploadPlaylistRequest playlistAdditions;
    UploadPlaylistRequest playlistDeletions;
    UploadPlaylistEntryRequest entryAdditions;
    UploadPlaylistEntryRequest entryDeletions;
    std::vector<std::string> overLimit;

    // Keeps the order of the tracks in the message, so the tests also check the order in which
    // rows are read.
    std::vector<std::string> TrackIds() const {
      std::vector<std::string> ids;
      for (const wireless_pellis_zephrin::Track& track : metadata.track()) ids.push_back(track.client_id());
      return ids;
    }
  };
  // A new Delta per call, so the repeated messages of one read never mix with those of another.
  Delta Read(uint32_t revision) {
    Delta delta;
    Db().ReadDeltaFromDatabase(delta.metadata, delta.playlistAdditions, delta.playlistDeletions,
                               delta.entryAdditions, delta.entryDeletions, revision, delta.overLimit);
    return delta;
  }
};

TEST_F(MetadataDeltaTest, TracksOfTheRevisionWindow) {
  // The untagged row below logs this error; declaring it keeps the fixture from failing the test
  // on it.
  ExpectedErrors expected("has no music metadata, not sent");
  MakeRevisions(4);
  AddRow({{"MD5Hash", "'one'"}, {"RevisionAdded", "1"}});
  AddRow({{"MD5Hash", "'two'"}, {"RevisionAdded", "2"}});
  // Two rows share the hash 'copy' under different paths; the delta carries that hash once.
  AddRow({{"MD5Hash", "'copy'"}, {"RevisionAdded", "2"}, {"FileHandle", "'/a/copy.mp3'"}});
  AddRow({{"MD5Hash", "'copy'"}, {"RevisionAdded", "2"}, {"FileHandle", "'/b/copy.mp3'"}});
  AddRow({{"MD5Hash", "'three'"}, {"RevisionAdded", "3"}});
  // Rows that are never sent.
  AddRow({{"MD5Hash", "'unselected'"}, {"RevisionAdded", "2"}, {"MusicUploadSelected", "0"}});
  AddRow({{"MD5Hash", "'matched'"}, {"RevisionAdded", "2"}, {"MusicUploadStatus", "1"}});
  AddRow({{"MD5Hash", "'unparsed'"}, {"RevisionAdded", "2"}, {"MusicUploadStatus", "-1"}});
  AddRow({{"MD5Hash", "'deleted'"}, {"RevisionAdded", "2"}, {"RevisionDeleted", "3"}});
  // A folder row is never a track, even inside the window.
  AddRow({{"MD5Hash", "'folder'"}, {"RevisionAdded", "2"}, {"IsFolder", "1"}, {"FileType", "1"}});

  // Revision 1 is carried by revision 2; copies of one track go once.
  EXPECT_EQ(Read(2).TrackIds(), (std::vector<std::string>{"one", "two", "copy"}));
  // Window 3 leaves out 'deleted', which was added in 2 and deleted in 3.
  EXPECT_EQ(Read(3).TrackIds(), (std::vector<std::string>{"three"}));
  EXPECT_TRUE(Read(4).TrackIds().empty());
  // Reading revision 1 alone still returns its own row.
  EXPECT_EQ(Read(1).TrackIds(), (std::vector<std::string>{"one"}));

  // Reading changes nothing.
  EXPECT_EQ(Read(2).TrackIds().size(), 3u);

  // The capture starts after the earlier reads, so its count covers only the read below.
  TraceCapture capture;
  // A row of revision 3 without a music name is dropped from the delta and logged instead.
  AddRow({{"MD5Hash", "'untagged'"}, {"RevisionAdded", "3"}, {"MusicName", "null"}});
  EXPECT_EQ(Read(3).TrackIds(), (std::vector<std::string>{"three"}));
  EXPECT_EQ(capture.Count("has no music metadata, not sent"), 1u);
}

TEST_F(MetadataDeltaTest, TracksOverTheSizeLimitAreReturnedNotSent) {
  MakeRevisions(2);
  // With a 1 MB limit, 1048576 bytes is just within it and 1048577 is one byte over.
  _config.SetTrackSizeLimitMb(1);
  AddRow({{"MD5Hash", "'small'"}, {"Size", "1048576"}});
  AddRow({{"MD5Hash", "'big'"}, {"Size", "1048577"}});
  // FLAC goes up transcoded: its duration counts, not its size on disk.
  AddRow({{"MD5Hash", "'long-flac'"}, {"FileType", "12"}, {"Size", "10"}, {"MusicDuration", "3600000"}});
  // 900000000 bytes on disk still goes, because only this FLAC's duration is weighed; 3276799 is
  // within the limit and 3600000 is over it.
  AddRow({{"MD5Hash", "'short-flac'"}, {"FileType", "12"}, {"Size", "900000000"}, {"MusicDuration", "3276799"}});

  Delta delta = Read(2);
  EXPECT_EQ(delta.TrackIds(), (std::vector<std::string>{"small", "short-flac"}));
  // Over-limit ids come back in row order and never appear among the tracks.
  EXPECT_EQ(delta.overLimit, (std::vector<std::string>{"big", "long-flac"}));
}

TEST_F(MetadataDeltaTest, ARevisionBeyondTheLastIsReadWithAnAssertion) {
  ExpectedErrors expected("Assertion failure <toRevision <= _revision>");
  MakeRevisions(2);
  AddRow({{"MD5Hash", "'later'"}, {"RevisionAdded", "7"}});
  TraceCapture capture;
  // Even past the last revision, the read still returns the row, after logging the assertion once.
  EXPECT_EQ(Read(7).TrackIds(), (std::vector<std::string>{"later"}));
  EXPECT_EQ(capture.Count("Assertion failure <toRevision <= _revision>"), 1u);
}

TEST_F(MetadataDeltaTest, PlaylistsAndEntries) {
  ExpectedErrors expected("Don't send Playlist Entry create for empty server id or server list id");
  MakeRevisions(5);
  // LISTS: Id, Name, MediaType, CollectionType, RevisionAdded, RevisionDeleted, ExternalId, ServerId.
  Exec("insert into LISTS values (1, 'New', 1, 1, 5, null, 'ext-new', null)");
  Exec("insert into LISTS values (2, 'Other new', 1, 1, 5, null, 'ext-other', null)");
  Exec("insert into LISTS values (3, 'Earlier', 1, 1, 3, null, 'ext-earlier', null)");
  Exec("insert into LISTS values (4, 'Gone', 1, 1, 2, 5, 'ext-gone', 'srv-gone')");
  Exec("insert into LISTS values (5, 'Gone unknown', 1, 1, 2, 5, 'ext-unknown', null)");
  Exec("insert into LISTS values (6, 'Gone empty', 1, 1, 2, 5, 'ext-empty', '')");
  Exec("insert into LISTS values (7, 'Came and went', 1, 1, 5, 5, 'ext-brief', 'srv-brief')");
  Exec("insert into LISTS values (8, 'Gone before', 1, 1, 2, 4, 'ext-before', 'srv-before')");

  // Status 1 keeps these rows out of delta.metadata, which is checked below; they exist only as
  // targets of list items.
  int64_t known = AddRow({{"MD5Hash", "'known'"}, {"ServerId", "'srv-track'"}, {"MusicUploadStatus", "1"}});
  int64_t unknown = AddRow({{"MD5Hash", "'unknown'"}, {"ServerId", "''"}, {"MusicUploadStatus", "1"}});
  int64_t never = AddRow({{"MD5Hash", "'never'"}, {"MusicUploadStatus", "1"}});
  // deleted, serverList and serverEntry go into the SQL as written, so callers pass quoted strings
  // or null.
  auto item = [&](int id, const char* list, int64_t file, int added, const char* deleted, const char* serverList,
                  const char* serverEntry) {
    Exec("insert into LISTITEMS values (" + std::to_string(id) + ", '" + list + "', " + std::to_string(file) + ", " +
         std::to_string(added) + ", " + deleted + ", " + serverList + ", " + serverEntry + ")");
  };
  // Only item 10 becomes an entry addition. Its client_id joins the item Id and the list's
  // external id ("10-ext-new"), and absolute_position 10 here equals that Id. Items 11 and 12 are
  // logged for an empty track id or server list id, item 13 is not sent, and item 14 lies outside
  // revision 5.
  item(10, "ext-new", known, 5, "null", "'srv-list'", "null");
  item(11, "ext-new", unknown, 5, "null", "'srv-list'", "null");
  item(12, "ext-new", known, 5, "null", "null", "null");
  item(13, "ext-new", never, 5, "null", "'srv-list'", "null");
  item(14, "ext-new", known, 4, "null", "'srv-list'", "null");
  // Of the removed items, only 20 has both a server list id and a server entry id and is deleted;
  // item 22 was added and removed in revision 5.
  item(20, "ext-gone", known, 2, "5", "'srv-gone'", "'srv-entry'");
  item(21, "ext-gone", known, 2, "5", "'srv-gone'", "null");
  item(22, "ext-gone", known, 5, "5", "'srv-gone'", "'srv-brief-entry'");

  TraceCapture capture;
  Delta delta = Read(5);
  EXPECT_EQ(delta.playlistAdditions.ShortDebugString(),
            "playlist { client_id: \"ext-new\" name: \"New\" } playlist { client_id: \"ext-other\" name: \"Other new\" }");
  EXPECT_EQ(delta.playlistDeletions.ShortDebugString(),
            "playlist { id: \"srv-gone\" client_id: \"ext-gone\" name: \"Gone\" }");
  EXPECT_EQ(delta.entryAdditions.ShortDebugString(),
            "playlist_entry { playlist_id: \"srv-list\" absolute_position: 10 track_id: \"srv-track\" "
            "client_id: \"10-ext-new\" }");
  EXPECT_EQ(delta.entryDeletions.ShortDebugString(),
            "playlist_entry { playlist_id: \"srv-gone\" id: \"srv-entry\" }");
  EXPECT_EQ(capture.Count("Don't send Playlist Entry create for empty server id or server list id (, srv-list)"), 1u);
  EXPECT_EQ(capture.Count("Don't send Playlist Entry create for empty server id or server list id (srv-track, )"), 1u);
  EXPECT_TRUE(delta.metadata.track().empty());

  // With playlist filtering only the chosen playlists are added.
  _config.SetPlaylistFiltering(true);
  _config.SetSelectedPlaylists(QelFilePathList{QelFilePath("ext-other")});
  EXPECT_EQ(Read(5).playlistAdditions.ShortDebugString(),
            "playlist { client_id: \"ext-other\" name: \"Other new\" }");
}

}  // namespace
