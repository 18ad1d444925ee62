// A timed driver: the metadata of a library of many tracks (10,000 by
// default), one closed revision, sent by the upload requests to the local
// test service, which matches every track. Times the revision from its
// queueing to its mark, best of a few runs, with the processor time this
// process spent in it (the rest is the service's), and, apart, the reading
// of its delta from the file database. Prints the request size, the times
// and the tracks per second.
//   bench_metadata_upload [tracks] [runs]
#include "Core/upload/MusicRevisionUploadRequest.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Core/upload/ServerProcessorUploadRequests.h"
#include "Core/upload/ServerProcessorUploadSampleRequests.h"
#include "Core/upload/ServerProcessorUploadState.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "messages/upload.pb.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerService.h"
#include "tests/support/locker/SignedInService.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Wall seconds from `since` to now, on the monotonic clock.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Processor time of this process (every thread), in seconds.
double CpuSeconds() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  // User and system microseconds are added before the division, so a sum past one second is still
  // counted in full.
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs one or more statements; on failure prints the SQL and SQLite's message and returns false.
bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  if (!ok) fprintf(stderr, "%s: %s\n", sql.c_str(), error != nullptr ? error : "");
  sqlite3_free(error);
  return ok;
}

// The first column of the first row as an integer, or -1 when the statement fails to prepare or
// yields no row.
int64_t Count(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int64_t count = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
    count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return count;
}

// Revision 2 adds `tracks` tagged tracks waiting for their metadata.
bool FillLibrary(const std::string& databaseFile, int tracks) {
  sqlite3* db = nullptr;
  if (sqlite3_open(databaseFile.c_str(), &db) != SQLITE_OK) return false;
  // Revision 1 is already uploaded and revision 2 is not, with Additions equal to the number of
  // tracks added under it.
  bool ok = Exec(db, "begin") &&
            Exec(db, "insert into REVISIONS (Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
                     "PlaylistItemAdditions, PlaylistItemDeletions, Uploaded) values (1, 0, 0, 0, 0, 0, 0, 1), "
                     "(2, " + std::to_string(tracks) + ", 0, 0, 0, 0, 0, 0)");
  // The loop stops at the first failed insert.
  for (int i = 0; ok && i < tracks; ++i) {
    // For i = 25 this gives handle '/music/25.mp3', size 4000025, 'Artist 25', 'Album 2' (25 /
    // 12), track number 2 (25 % 12 + 1), duration 180025 and hash 'bench-hash-00000025'; each
    // album holds 12 consecutive tracks, and artists repeat every 500.
    char* sql = sqlite3_mprintf(
        "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
        "Usage, DateCreated, DateModified, MusicName, MusicArtist, MusicAlbum, MusicAlbumArtist, MusicGenre, "
        "MusicTrackNumber, MusicTrackCount, MusicDuration, MusicBitRate, MD5Hash, MusicUploadStatus, "
        "MusicUploadSelected) values (0, '/music/%d.mp3', 2, '%d.mp3', 'music', 0, %d, 16, 0, 1, 1, "
        "'A title long enough to look like a real one %d', 'Artist %d', 'Album %d', 'Album Artist %d', 'Rock', "
        "%d, 12, %d, 256, 'bench-hash-%08d', 0, 1)",
        i, i, 4000000 + i, i, i % 500, i / 12, i % 500, i % 12 + 1, 180000 + i, i);
    ok = Exec(db, sql);
    sqlite3_free(sql);
  }
  // Commits only when every insert succeeded, otherwise rolls back; the result is false if either
  // the inserts or the commit or rollback failed.
  ok = Exec(db, ok ? "commit" : "rollback") && ok;
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-numeric argument.
  const int tracks = argc > 1 ? atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? atoi(argv[2]) : 3;
  EngineTestConfig& config = EngineTestConfig::Get();
  LockerService locker;
  const std::string token = StartSignedInService(locker);
  // An empty token ends the program with status 1 before anything is timed.
  if (token.empty()) return 1;
  Json::Value settings(Json::objectValue);
  settings["default_verdict"] = "match";
  // The service's track limit is set at twice the library's size.
  settings["locker_track_limit"] = tracks * 2;
  locker.Control("settings", settings);

  // A library without a music source: the file server scans nothing.
  const std::string library = config.ScratchFolder() + "/library";
  // The result is ignored, so an existing folder is reused.
  mkdir(library.c_str(), 0700);
  TheConfig->SetSharedMusicFolders(QelFilePathList());
  TheConfig->SetMusicFilesSharing(1);
  TheConfig->SetFirstScanComplete(true);
  {
    // A file server is started and shut down once, in its own scope, before FillLibrary writes
    // straight into ServerDatabase.db and the tables it expects there.
    FileServer creator(QelFilePath(library.c_str()), 30, 32);
    if (!creator.Initialize() || !creator.Startup()) return 1;
    creator.Shutdown();
    creator.WaitShutdownCompletion();
  }
  const std::string databaseFile = library + "/ServerDatabase.db";
  // The filling is timed apart and is not part of any run's figures.
  Clock::time_point filling = Clock::now();
  if (!FillLibrary(databaseFile, tracks)) return 1;
  printf("%d tracks written to the library in %.2f s\n", tracks, Seconds(filling));

  FileServer fileServer(QelFilePath(library.c_str()), 30, 32);
  ServerProcessorUploadSampleRequests samples(&fileServer);
  ServerProcessorUploadState uploadState;
  ServerProcessorMusicUpload musicUpload(&uploadState, &fileServer);
  ServerProcessorUploadRequests uploadRequests(&samples, &uploadState, &musicUpload, &fileServer);
  // This order is the order of startup; shutdown at the end walks it in reverse.
  std::vector<Processor*> processors = {&fileServer, &samples, &uploadState, &musicUpload, &uploadRequests};
  for (Processor* processor : processors) {
    if (!processor->Initialize() || !processor->Startup()) return 1;
  }

  sqlite3* db = nullptr;
  sqlite3_open(databaseFile.c_str(), &db);
  // The processors write to the same file, so this connection waits up to 10 s for their locks
  // instead of failing with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  // Large starting values, so the first run's figures become the minimums.
  double best = 1e9, bestDelta = 1e9, bestCpu = 1e9;
  size_t requestBytes = 0;
  for (int run = 0; run < runs; ++run) {
    // Each run starts from the same state: every track unmatched and revision 2 unmarked, so each
    // upload repeats the same work.
    Exec(db, "update XFILES set MusicUploadStatus = 0, ServerId = null");
    Exec(db, "update REVISIONS set Uploaded = 0 where Revision = 2");
    {
      wireless_pellis_zephrin::UploadMetadataRequest metadata;
      wireless_pellis_zephrin::UploadPlaylistRequest playlistAdditions, playlistDeletions;
      wireless_pellis_zephrin::UploadPlaylistEntryRequest entryAdditions, entryDeletions;
      std::vector<std::string> tooLarge;
      Clock::time_point start = Clock::now();
      // The delta of revision 2 is read and timed on its own, before and outside the upload.
      fileServer.GetDatabase()->ReadDeltaFromDatabase(metadata, playlistAdditions, playlistDeletions, entryAdditions,
                                                      entryDeletions, 2, tooLarge);
      bestDelta = std::min(bestDelta, Seconds(start));
      // The size in bytes of the metadata request; the last run's value is printed.
      requestBytes = static_cast<size_t>(metadata.ByteSize());
    }
    Clock::time_point start = Clock::now();
    const double cpuBefore = CpuSeconds();
    // Revision 2 is queued for upload; if QueueTask returns false, the program exits with 1.
    if (!uploadRequests.QueueTask(new MusicRevisionUploadRequest(2), false, false)) return 1;
    while (uploadRequests.TasksInProgress() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait is polled every millisecond, so this time can run about a millisecond past the real
    // end.
    const double took = Seconds(start);
    // Counts the processor time of every thread of this process during the run.
    const double cpu = CpuSeconds() - cpuBefore;
    const int64_t matched = Count(db, "select count(*) from XFILES where MusicUploadStatus = 1");
    // A run fails unless revision 2 is marked uploaded and every track has status 1; a -1 from
    // Count fails the check too.
    if (Count(db, "select Uploaded from REVISIONS where Revision = 2") != 1 || matched != tracks) {
      fprintf(stderr, "run %d: the revision was not marked (%lld of %d tracks matched)\n", run,
              static_cast<long long>(matched), tracks);
      return 1;
    }
    printf("run %d: %.2f s, %.2f s of this process's processor time\n", run + 1, took, cpu);
    // The best time and the best processor time are kept apart and may come from different runs.
    best = std::min(best, took);
    bestCpu = std::min(bestCpu, cpu);
  }
  sqlite3_close(db);
  printf("%d tracks, metadata request of %zu bytes, best of %d runs\n", tracks, requestBytes, runs);
  // For example, 10,000 tracks in a best time of 2.5 s prints 4000 tracks/s.
  printf("revision sent, verdicts stored, marked  %8.1f ms  (%.0f tracks/s)\n", best * 1000, tracks / best);
  printf("this process's processor time in it     %8.1f ms  (the rest is the service's)\n", bestCpu * 1000);
  printf("the delta read alone (apart)            %8.1f ms\n", bestDelta * 1000);

  // Shuts down in the reverse of startup order, so uploadRequests stops first and fileServer last.
  for (auto it = processors.rbegin(); it != processors.rend(); ++it) {
    (*it)->Shutdown();
    (*it)->WaitShutdownCompletion();
  }
  // The service is stopped only after every processor has finished.
  locker.Stop();
  return 0;
}
