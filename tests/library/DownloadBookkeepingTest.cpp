/*
 * Tests the download bookkeeping the library database keeps in FILESTODOWNLOAD and
 * FILESALREADYDOWNLOADED. The fixture opens a database, and the tests fill the tables through Db()
 * methods or raw SQL via Exec before checking rows with QueryRows and QueryInt. The methods
 * covered add songs, hand out batches and mark them in progress, reset and clear the table, and
 * work out completion counters into the fixture's configuration. Lookups of already-downloaded
 * hashes are tested both between and during full scan passes.
 */
#include "messages/download.pb.h"
#include "tests/library/LibraryFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using wireless_pellis_zephrin::DownloadTrackInfo;

class DownloadBookkeepingTest : public LibraryFixture {
 protected:
  DownloadBookkeepingTest() { Open(); }

  void AddSongs(int count, int status, const std::string& prefix) {
    // The inserts run in a single transaction. Ids are the prefix plus the index, and every row
    // gets track size 1000.
    std::string script = "begin;";
    for (int i = 0; i < count; ++i)
      script += "insert into FILESTODOWNLOAD (songId, track_number, Status, track_size) values ('" + prefix +
                std::to_string(i) + "', 1, " + std::to_string(status) + ", 1000);";
    Exec(script + "commit;");
  }
};

TEST_F(DownloadBookkeepingTest, ListingASongTwiceKeepsItsRowAndState) {
  DownloadTrackInfo track;
  track.set_id("song-1");
  track.set_title("Don't Stop");
  track.set_album("Album");
  track.set_album_artist("Band");
  track.set_artist("Band");
  track.set_track_number(4);
  track.set_disc_number(2);
  track.set_total_disc_count(3);
  // 5000000000 does not fit in 32 bits, so the row must keep the full 64-bit size.
  track.set_track_size(5000000000);
  Db().AddSongToDownload(track);
  EXPECT_TRUE(Db().SetDownloadStatus("song-1", DOWNLOAD_STORED));
  track.set_title("changed");
  // Listing the song again changes neither its title nor the stored status, which reads as 3 in
  // the row.
  Db().AddSongToDownload(track);
  EXPECT_EQ(QueryRows("select songId, title, album, album_artist, artist, track_number, disc_number, "
                      "total_disc_count, Status, track_size from FILESTODOWNLOAD"),
            "song-1|Don't Stop|Album|Band|Band|4|2|3|3|5000000000");
}

TEST_F(DownloadBookkeepingTest, RetriesComeFirstAndEverySongHandedOutIsInProgress) {
  AddSongs(1500, DOWNLOAD_PENDING, "new-");
  AddSongs(10, DOWNLOAD_RETRY, "again-");
  AddSongs(5, DOWNLOAD_STORED, "done-");

  std::vector<std::unique_ptr<FileDownloadInfo>> songs;
  Db().GetSongsToDownload(songs);
  // A batch stops at 1024 songs even though 1510 are waiting.
  ASSERT_EQ(songs.size(), 1024u);
  for (size_t i = 0; i < songs.size(); ++i) {
    EXPECT_EQ(songs[i]->retry, i < 10) << i;
    // The 10 retries come first, with their retry flag set, and pending songs follow.
    EXPECT_EQ(songs[i]->songId.compare(0, 6, "again-") == 0, i < 10) << i;
  }
  EXPECT_EQ(songs[10]->track_size, 1000);
  // Every song handed out is now marked in progress.
  EXPECT_EQ(QueryInt("select count(*) from FILESTODOWNLOAD where Status = 1"), 1024);

  songs.clear();
  Db().GetSongsToDownload(songs);
  // 1024 were handed out, 10 of them retries, so 1500 - 1014 = 486 pending songs are left.
  EXPECT_EQ(songs.size(), 1500u - 1014u) << "the rest, never a song twice";

  EXPECT_TRUE(Db().ResetInProgressDownloads());
  EXPECT_EQ(QueryInt("select count(*) from FILESTODOWNLOAD where Status = 1"), 0);
  // 1510 is every song handed out over both calls, retries included, all now back in state 0. The
  // stored songs keep their state.
  EXPECT_EQ(QueryInt("select count(*) from FILESTODOWNLOAD where Status = 0"), 1510);
}

TEST_F(DownloadBookkeepingTest, DoneWhenEverySongIsStoredOrFailed) {
  _config.SetMusicTotalFilesToDownload(9);
  _config.SetDownloadFullFileBytesRemaining(9);
  // On an empty table the downloads are done and every counter is reset to zero.
  EXPECT_TRUE(Db().IsDoneWithDownloads());
  EXPECT_EQ(_config.GetMusicTotalFilesToDownload(), 0);
  EXPECT_EQ(_config.GetMusicFilesDownloaded(), 0);
  EXPECT_EQ(_config.GetMusicFilesFailedToDownload(), 0);
  EXPECT_EQ(_config.GetDownloadFullFileBytesRemaining(), 0);

  AddSongs(2, DOWNLOAD_STORED, "stored-");
  AddSongs(1, DOWNLOAD_FAILED, "failed-");
  AddSongs(3, DOWNLOAD_PENDING, "pending-");
  Exec("update FILESTODOWNLOAD set track_size = 3000000000 where songId like 'pending-%'");
  EXPECT_FALSE(Db().IsDoneWithDownloads());
  EXPECT_EQ(_config.GetMusicTotalFilesToDownload(), 6);
  EXPECT_EQ(_config.GetMusicFilesDownloaded(), 2);
  EXPECT_EQ(_config.GetMusicFilesFailedToDownload(), 1);
  // Three pending songs at 3000000000 bytes each give 9000000000 remaining, which overflows 32
  // bits.
  EXPECT_EQ(_config.GetDownloadFullFileBytesRemaining(), 9000000000);

  // Once the pending songs take the stored state, nothing remains and the downloads are done.
  Exec("update FILESTODOWNLOAD set Status = 3 where songId like 'pending-%'");
  EXPECT_TRUE(Db().IsDoneWithDownloads());
  EXPECT_TRUE(Db().ClearSongsToDownload());
  EXPECT_EQ(QueryInt("select count(*) from FILESTODOWNLOAD"), 0);
}

TEST_F(DownloadBookkeepingTest, OnlyStoredDownloadsMarkAFileAsFromTheService) {
  EXPECT_TRUE(Db().AddDownloadedFailedSong("Band - One", XFILE_DOWNLOAD_NO_URL));
  // The duplicate failure is stored as a second row, not merged with the first.
  EXPECT_TRUE(Db().AddDownloadedFailedSong("Band - One", XFILE_DOWNLOAD_NO_URL));
  EXPECT_TRUE(Db().AddDownloadedSong("stored-hash", "Band - Two", XFILE_DOWNLOADED));
  EXPECT_EQ(QueryRows("select md5hash, description, result from FILESALREADYDOWNLOADED order by rowid"),
            "|Band - One|1041,|Band - One|1041,stored-hash|Band - Two|1024");
  EXPECT_TRUE(Db().IsAlreadyDownloaded("stored-hash"));
  EXPECT_FALSE(Db().IsAlreadyDownloaded("other-hash"));
  // Failed downloads leave an empty hash, which is no file's identity.
  EXPECT_FALSE(Db().IsAlreadyDownloaded(""));

  // A scanned file whose hash is not known yet is not taken for a download.
  int64_t id = AddTrack(Track("", -1));
  XFile file;
  file.id = static_cast<uint32_t>(id);
  file.SetMediaType(MEDIATYPE_MUSIC);
  file.Music().parsed = true;
  Db().UpdateXFile(file, ERROR_REASON_NONE);
  EXPECT_EQ(QueryInt("select MusicUploadStatus from XFILES"), 0);
}

// A scan pass asks about every file it parses; it must see the downloads
// stored before it began and those that land while it runs.
TEST_F(DownloadBookkeepingTest, APassSeesTheDownloadsStoredBeforeAndWhileItRuns) {
  EXPECT_TRUE(Db().AddDownloadedSong("before-hash", "Band - One", XFILE_DOWNLOADED));
  EXPECT_TRUE(Db().AddDownloadedFailedSong("Band - Two", XFILE_DOWNLOAD_NO_URL));
  bool firstScan = false;
  // `firstScan` is an output of BeginFullUpdate and is not checked here.
  ASSERT_TRUE(Db().BeginFullUpdate(firstScan, false));
  EXPECT_TRUE(Db().IsAlreadyDownloaded("before-hash"));
  EXPECT_FALSE(Db().IsAlreadyDownloaded("during-hash"));
  EXPECT_FALSE(Db().IsAlreadyDownloaded(""));
  EXPECT_TRUE(Db().AddDownloadedSong("during-hash", "Band - Three", XFILE_DOWNLOADED));
  // A song stored while the pass is running is found at once.
  EXPECT_TRUE(Db().IsAlreadyDownloaded("during-hash"));
  EXPECT_FALSE(Db().IsAlreadyDownloaded("after-hash"));
  Db().AbortFullUpdate();

  // The next pass reads them afresh.
  EXPECT_TRUE(Db().AddDownloadedSong("after-hash", "Band - Four", XFILE_DOWNLOADED));
  ASSERT_TRUE(Db().BeginFullUpdate(firstScan, false));
  // The pass is aborted, so the next one starts from the current table and finds songs from both
  // before and after.
  EXPECT_TRUE(Db().IsAlreadyDownloaded("during-hash"));
  EXPECT_TRUE(Db().IsAlreadyDownloaded("after-hash"));
  Db().AbortFullUpdate();
}

}  // namespace
