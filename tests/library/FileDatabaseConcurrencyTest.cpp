#include "tests/library/LibraryFixture.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The file server's thread and the engine's processors call one object at
// once; every operation must run whole, as if alone.
class FileDatabaseConcurrencyTest : public LibraryFixture {
 protected:
  FileDatabaseConcurrencyTest() { Open(); }

  template <typename Body>
  void RunThreads(int count, Body body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back([&body, i] { body(i); });
    for (std::thread& thread : threads) thread.join();
  }
};

TEST_F(FileDatabaseConcurrencyTest, ReadThenWriteOperationsLoseNoUpdate) {
  const QelFilePath path("/music/track.mp3");
  TraceCapture capture;
  // Counting an attempt reads the count and writes it back: without the one
  // lock around both, two threads would write the same number.
  RunThreads(8, [&](int) {
    for (int i = 0; i < 25; ++i) Db().StartProcessingAttempt("hash", path, PROCESSING_ATTEMPT_UPLOAD_TRACK);
  });
  EXPECT_EQ(QueryRows("select count(*), max(Attempts) from PROCESSINGATTEMPTS"), "1|200");
  EXPECT_EQ(capture.Count("Database Error"), 0u);
}

TEST_F(FileDatabaseConcurrencyTest, EverySongAndUploadIsHandedOutOnce) {
  std::string script = "begin;";
  for (int i = 0; i < 3000; ++i)
    script += "insert into FILESTODOWNLOAD (songId, track_number, Status, track_size) values ('song-" +
              std::to_string(i) + "', 1, 0, 1);";
  Exec(script + "commit;");

  TraceCapture capture;
  std::mutex resultsMutex;
  std::map<std::string, int> handedOut;
  std::atomic<int> rounds(0);
  RunThreads(6, [&](int index) {
    for (;;) {
      std::vector<std::unique_ptr<FileDownloadInfo>> songs;
      Db().GetSongsToDownload(songs);
      if (songs.empty()) break;
      ++rounds;
      std::lock_guard<std::mutex> lock(resultsMutex);
      for (const auto& song : songs) ++handedOut[song->songId];
      // Meanwhile other threads work on the upload side of the same file.
      if (index % 2 == 0) Db().UpdateStatusCounters();
    }
  });
  EXPECT_EQ(handedOut.size(), 3000u);
  for (const auto& entry : handedOut) ASSERT_EQ(entry.second, 1) << entry.first;
  EXPECT_EQ(QueryInt("select count(*) from FILESTODOWNLOAD where Status = 1"), 3000);
  EXPECT_EQ(capture.Count("Database Error"), 0u);
}

TEST_F(FileDatabaseConcurrencyTest, MixedOperationsFromManyThreadsKeepTheFileConsistent) {
  std::string script = "begin;";
  for (int i = 0; i < 200; ++i)
    script += "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
              "FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, "
              "MusicUploadSelected) values (0, '/f" + std::to_string(i) + "', 1, 'n', '', 0, 1, 16, 0, 1, 1, 'T', "
              "'h" + std::to_string(i) + "', 0, 1);";
  Exec(script + "commit;");

  TraceCapture capture;
  // Each thread owns fifty tracks: queues them, hands them out and
  // finishes their upload, while reading the shared counters.
  RunThreads(4, [&](int index) {
    for (int i = index * 50; i < index * 50 + 50; ++i) {
      std::string hash = "h" + std::to_string(i);
      Db().UpdateServerId(hash, ("srv-" + hash).c_str(), XFILE_READY_TO_UPLOAD);
      Db().AddToUpload(hash, 1);
      XFile file;
      ASSERT_TRUE(Db().ReadXFileByMD5(hash, file));
      ASSERT_TRUE(Db().UpdateUploadSession(file.id, 1, "https://s/" + hash, "https://u/" + hash));
      ASSERT_TRUE(Db().SetUploadStatusByMD5(file.id, hash, XFILE_UPLOADED));
      if (i % 10 == 0) {
        std::vector<std::unique_ptr<UploadInfo>> uploads;
        Db().GetMusicToUpload(uploads, 0);
        Db().IsBatchComplete(2147483647);
      }
    }
  });
  EXPECT_EQ(QueryInt("select count(*) from XFILES where MusicUploadStatus = 2 and ServerId = 'srv-' || MD5Hash"), 200);
  EXPECT_EQ(QueryInt("select count(*) from FILESTOUPLOAD"), 0);
  EXPECT_TRUE(Db().IsBatchComplete(2147483647));
  Db().UpdateStatusCounters();
  EXPECT_EQ(_config.GetMusicFilesUploaded(), 200);
  EXPECT_EQ(capture.Count("Database Error"), 0u);
}

}  // namespace
