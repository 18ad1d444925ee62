/*
 * Tests the status model that the engine builds: counters derived from stored configuration,
 * per-thread track progress fed by the upload signals, processing-attempt rows in the server
 * database, and the selection counts. Signals are delivered on the general loop, so each test
 * drains that loop (and, for the engine tests, the server processor's loop too) before reading.
 * StatusDataEngineTest starts the engine with every service address pointed at a dead loopback
 * port, then reads the PROCESSINGATTEMPTS table directly. AttemptLog hears the attempt start and
 * end signals in order, so a test can see which attempt was ended before which began.
 */
#include "Core/AppProcessor.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/ServerProcessor.h"
#include "Core/status/StatusData.h"
#include "Shared/QelThread/EventLoopProcessor.h"
#include "Shared/QelThread/Signal.h"
#include "app/library/LocalFileDatabase.h"
#include "app/records/PeerSignals.h"
#include "tests/engine/EngineProcess.h"
#include "tests/engine/ServerProcessorFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"

#include <sqlite3.h>

#include <atomic>
#include <climits>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using StatusData::TrackStatus;
using StatusSignals::FileSelectionDesc;

// A decimal megabyte, so 10 * kMegabyte is 10,000,000 bytes.
const uint64_t kMegabyte = 1000000;

// Waits until `loop` has run every call queued there before.
void Drain(EventLoopInterface* loop) {
  // Because the loop runs its calls in order, this promise is set only after everything queued
  // earlier has run; the wait fails the test after kPatience.
  std::promise<void> done;
  loop->QueueCallable(new FunctionCallable([&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
}

// The general loop delivers the status signals: once it has run every call
// queued so far, the status model has seen every signal emitted before.
void DrainGeneralLoop() { Drain(Signal::GetGeneralProcessor()); }

// The processing attempts announced, as "start <hash>" and "end <hash>", in
// the order the status events announced them.
class AttemptLog {
 public:
  AttemptLog() : _group(this, nullptr) {
    _group.Connect(PeerSignals::processingAttemptStarted, &AttemptLog::OnStarted);
    _group.Connect(PeerSignals::processingAttemptCompleted, &AttemptLog::OnCompleted);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lines;
  }

 private:
  void OnStarted(const StatusSignals::ProcessingAttemptParameters& params) { Add("start " + params.md5Hash, params); }
  void OnCompleted(const StatusSignals::ProcessingAttemptParameters& params) { Add("end " + params.md5Hash, params); }
  void Add(const std::string& line, const StatusSignals::ProcessingAttemptParameters& params) {
    // Every attempt these tests cause is a track upload.
    EXPECT_EQ(params.type, PROCESSING_ATTEMPT_UPLOAD_TRACK);
    std::lock_guard<std::mutex> lock(_mutex);
    _lines.push_back(line);
  }

  std::mutex _mutex;
  std::vector<std::string> _lines;
  ConnectorGroup<AttemptLog> _group;
};

// The status model as the program has it: made by PeerInit on the general
// loop, fed by the engine-wide signals, read through its singletons.
class StatusDataTest : public ::testing::Test {
 protected:
  // One engine process serves the whole suite; the status singletons it makes outlive each test.
  static void SetUpTestSuite() { ASSERT_TRUE(EngineProcess::Start({"-m", "machine-0042"}).Initialised()); }

  // What the music upload announces when one of its threads takes a track.
  static StatusSignals::TrackDesc Track(const std::string& hash, uint64_t size) {
    StatusSignals::TrackDesc desc;
    desc.clientId = hash;
    desc.artist = "Artist " + hash;
    desc.album = "Album " + hash;
    desc.title = "Title " + hash;
    desc.path = "/music/" + hash + ".mp3";
    desc.size = size;
    return desc;
  }
  // The status follows success, so a failed removal reports an upload error.
  static void Remove(unsigned long threadId, bool success, bool fileDone) {
    StatusSignals::RemoveFileUploadParams params;
    params.threadId = threadId;
    params.success = success;
    params.fileDone = fileDone;
    params.status = success ? XFILE_UPLOADED : XFILE_UPLOAD_ERROR;
    PeerSignals::uploadTrackRemoved.Emit(params);
  }
  static TrackStatus::TrackMap Tracks() {
    TrackStatus::TrackMap tracks;
    StatusData::GetTrackStatus()->copyTrackMap(&tracks);
    return tracks;
  }
};

TEST_F(StatusDataTest, CountersComeFromTheConfiguration) {
  const struct {
    int estimation, errors, unscanned, uploaded, scanFailures;
    int limit, songs, additional;
    int total, failed;
    bool incomplete;
    int remaining;
  } cases[] = {
      {100, 5, 0, 95, 0, 20000, 19990, 20, 95, 5, false, -10},
      // More errors than estimated tracks: nothing left, never negative.
      {3, 7, 0, 0, 0, 100, 0, 0, 0, 7, false, 100},
      {3, 7, 10, 2, 4, 100, 0, 0, 6, 11, true, 96},
      {10, 0, 0, 4, 2, 100, 50, 1, 10, 2, true, 43},
      // Stored values near the limits saturate instead of wrapping.
      {INT_MAX, 0, 10, 0, 0, INT_MIN, 10, 10, INT_MAX, 0, true, INT_MIN},
      {0, INT_MAX, 0, 0, 1, 0, 0, 0, 0, INT_MAX, false, 0},
  };
  // The rows fit total = estimation - errors + unscanned, floored at 0; failed = errors +
  // scanFailures; incomplete when uploaded < total; remaining = limit - songs - additional -
  // (total - uploaded). For example, 100 - 50 - 1 - (10 - 4) = 43, and INT_MIN - 10 - 10 - INT_MAX
  // stays at INT_MIN.
  for (const auto& c : cases) {
    TheConfig->SetMusicEstimationStatus(c.estimation);
    TheConfig->SetMusicFilesWithErrors(c.errors);
    TheConfig->SetMusicFileUnscannedEstimate(c.unscanned);
    TheConfig->SetMusicFilesUploaded(c.uploaded);
    TheConfig->SetScanFailureCount(c.scanFailures);
    TheConfig->SetLockerTrackLimit(c.limit);
    TheConfig->SetUserSongsInLocker(c.songs);
    SCOPED_TRACE(testing::Message() << "estimation " << c.estimation << ", errors " << c.errors);
    EXPECT_EQ(StatusData::GetTotalTrackCount(), c.total);
    EXPECT_EQ(StatusData::GetUploadedTrackCount(), c.uploaded);
    EXPECT_EQ(StatusData::GetFailedTrackCount(), c.failed);
    EXPECT_EQ(StatusData::IsUploadIncomplete(), c.incomplete);
    EXPECT_EQ(StatusData::GetRemainingLockerSpace(c.additional), c.remaining);
  }
}

TEST_F(StatusDataTest, TrackPercent) {
  const struct {
    double sent;
    uint64_t already, size;
    int percent;
  } cases[] = {
      {5.0 * kMegabyte, 3 * kMegabyte, 10 * kMegabyte, 80},
      {0, 0, 10 * kMegabyte, 0},
      {9999999, 0, 10 * kMegabyte, 99},
      {10.0 * kMegabyte, 0, 10 * kMegabyte, 100},
      // Reports beyond the size show a full track.
      {8.0 * kMegabyte, 8 * kMegabyte, 10 * kMegabyte, 100},
      {1e300, 0, 1, 100},
      // A track of no bytes shows 0 %, whatever was reported.
      {0, 0, 0, 0},
      {4096, 100, 0, 0},
  };
  // The percent is (sent + already) / size, rounded down and capped at 100: 5 + 3 of 10 gives 80,
  // and 9999999 of 10000000 gives 99.
  for (const auto& c : cases) {
    TrackStatus::TrackEntry entry;
    entry.bytesSent = c.sent;
    entry.bytesAlreadySent = c.already;
    entry.size = c.size;
    EXPECT_EQ(entry.Percent(), c.percent) << c.sent << " + " << c.already << " of " << c.size;
  }
}

// The engine with its server processor and file database: the status model
// records each upload's attempt there and lets go of it when the upload ends.
class StatusDataEngineTest : public StatusDataTest {
 protected:
  void SetUp() override {
    TheConfig->SetMusicFilesSharing(1);
    // Whatever the engine tells the service goes to a loopback port nothing
    // listens on.
    for (const char* key :
         {"ClientStateUrl", "MetadataUploadUrl", "SampleUploadUrl", "UploadStateUrl", "GetJobsUrl", "MusicUploadUrlv2",
          "MusicDownloadExportIdsUrl", "MusicDownloadExportUrl", "AnalyticsUrl"}) {
      std::string address = ServiceAddresses::Default(key);
      std::string path = address.substr(address.find('/', address.find("//") + 2));
      // Loopback port 9 with the built-in path. The assert checks that the override is what
      // ServiceAddresses now returns.
      TheConfig->SetOverrideConfigString(key, "", "https://127.0.0.1:9" + path, 400);
      ASSERT_EQ(ServiceAddresses::Get(key), "https://127.0.0.1:9" + path);
    }
    ASSERT_EQ(PeerStart(), 0);
  }
  void TearDown() override { PeerShutdown(); }

  // Lets the general loop pass on the attempts and the server processor
  // record them.
  static void Settle() {
    // The general loop first: its handlers pass attempts on to the server processor, which the
    // second drain lets write them.
    DrainGeneralLoop();
    Drain(TheAppProcessor->GetServerProcessor());
  }

  // The recorded attempts, as "<hash>|<path>|<type>|<attempts>".
  static std::string Attempts() {
    // Opens the engine's database read-only from outside; the 5 s busy timeout lets a read wait
    // while the engine is writing.
    std::string path = EngineProcess::Start().DatabaseFolder() + "/ServerDatabase.db";
    sqlite3* connection = nullptr;
    std::string rows;
    if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
      // SQLite can hand back a handle even when opening fails, so it is closed here too.
      sqlite3_close(connection);
      return rows;
    }
    sqlite3_busy_timeout(connection, 5000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection,
                       "select Md5Hash, AbsolutePath, Type, Attempts from PROCESSINGATTEMPTS order by Md5Hash", -1,
                       &statement, nullptr);
    // A failed prepare leaves the statement null, which yields the empty string.
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      if (!rows.empty()) rows += ",";
      for (int i = 0; i < 4; ++i) {
        const unsigned char* value = sqlite3_column_text(statement, i);
        // A NULL column is written as empty, as with "hashG||2|1".
        rows += std::string(i > 0 ? "|" : "") + (value != nullptr ? reinterpret_cast<const char*>(value) : "");
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return rows;
  }
};

TEST_F(StatusDataEngineTest, AnUploadFromStartToEnd) {
  AttemptLog log;
  PeerSignals::uploadTrackStarted.Emit(7, Track("hashA", 10 * kMegabyte));
  PeerSignals::uploadBytesAlreadySent.Emit(7, 3 * kMegabyte);
  PeerSignals::uploadProgress.Emit(7, 5 * kMegabyte);
  Settle();

  TrackStatus::TrackMap tracks = Tracks();
  ASSERT_EQ(tracks.size(), 1u);
  const TrackStatus::TrackEntry& entry = tracks.at(7);
  EXPECT_EQ(entry.artist, "Artist hashA");
  EXPECT_EQ(entry.album, "Album hashA");
  EXPECT_EQ(entry.title, "Title hashA");
  EXPECT_EQ(entry.size, 10 * kMegabyte);
  EXPECT_EQ(entry.bytesSent, 5.0 * kMegabyte);
  EXPECT_EQ(entry.bytesAlreadySent, 3 * kMegabyte);
  EXPECT_EQ(entry.Percent(), 80);
  // The start alone recorded one attempt for the file.
  EXPECT_EQ(Attempts(), "hashA|/music/hashA.mp3|2|1");

  PeerSignals::uploadProgress.Emit(7, 7 * kMegabyte);
  Remove(7, true, true);
  Settle();
  EXPECT_TRUE(Tracks().empty());
  // A successful, finished removal deletes the attempt row.
  EXPECT_EQ(Attempts(), "");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"start hashA", "end hashA"}));
}

// A thread that starts a track without having let go of its last one ends
// the last attempt first: when both are for one file, the new attempt stays
// recorded while it runs.
TEST_F(StatusDataEngineTest, ASecondStartEndsTheThreadsEarlierAttempt) {
  const struct {
    const char* second;
    const char* attempts;
  } cases[] = {
      {"hashC", "hashC|/music/hashC.mp3|2|1"},
      {"hashB", "hashB|/music/hashB.mp3|2|1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    AttemptLog log;
    PeerSignals::uploadTrackStarted.Emit(11, Track("hashB", 4 * kMegabyte));
    PeerSignals::uploadBytesAlreadySent.Emit(11, kMegabyte);
    PeerSignals::uploadProgress.Emit(11, 2 * kMegabyte);
    // The same thread starts a new track without a removal: the entry is replaced and its counters
    // are zeroed.
    PeerSignals::uploadTrackStarted.Emit(11, Track(c.second, 6 * kMegabyte));
    Settle();

    TrackStatus::TrackMap tracks = Tracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks.at(11).title, std::string("Title ") + c.second);
    EXPECT_EQ(tracks.at(11).size, 6 * kMegabyte);
    EXPECT_EQ(tracks.at(11).bytesSent, 0.0);
    EXPECT_EQ(tracks.at(11).bytesAlreadySent, 0u);
    EXPECT_EQ(Attempts(), c.attempts);
    // The earlier attempt ends before the new one starts, so with the same hash the row recorded
    // for the new attempt survives.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"start hashB", "end hashB", std::string("start ") + c.second}));

    Remove(11, false, false);
    Settle();
    EXPECT_TRUE(Tracks().empty());
    EXPECT_EQ(Attempts(), "");
  }
}

TEST_F(StatusDataEngineTest, EveryRemovalEndsTheAttemptAndLeavesNoEntry) {
  const struct {
    bool success;
    bool fileDone;
    size_t assertions;
  } cases[] = {{true, true, 0}, {true, false, 1}, {false, true, 0}, {false, false, 0}};
  // Only a success without fileDone trips this assertion.
  ExpectedErrors unfinished("Assertion failure <params.fileDone>");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "success " << c.success << ", fileDone " << c.fileDone);
    AttemptLog log;
    TraceCapture capture;
    PeerSignals::uploadTrackStarted.Emit(21, Track("hashD", kMegabyte));
    PeerSignals::uploadTrackStarted.Emit(22, Track("hashE", kMegabyte));
    Remove(21, c.success, c.fileDone);
    Settle();

    TrackStatus::TrackMap tracks = Tracks();
    EXPECT_EQ(tracks.count(21), 0u);
    EXPECT_EQ(tracks.count(22), 1u);
    EXPECT_EQ(Attempts(), "hashE|/music/hashE.mp3|2|1");
    EXPECT_EQ(capture.Count("params.fileDone"), c.assertions);
    // Only thread 21's attempt ends; thread 22's keeps running.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"start hashD", "start hashE", "end hashD"}));

    Remove(22, false, true);
    Settle();
    EXPECT_TRUE(Tracks().empty());
  }
}

TEST_F(StatusDataEngineTest, SignalsForAThreadWithoutATrackChangeNothing) {
  AttemptLog log;
  TraceCapture capture;
  PeerSignals::uploadTrackStarted.Emit(31, Track("hashF", 2 * kMegabyte));
  // Thread 32 never started a track, so its progress, already-sent count and removals find no
  // entry.
  PeerSignals::uploadProgress.Emit(32, kMegabyte);
  PeerSignals::uploadBytesAlreadySent.Emit(32, kMegabyte);
  Remove(32, true, true);
  Remove(32, false, false);
  Settle();

  TrackStatus::TrackMap tracks = Tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks.at(31).bytesSent, 0.0);
  EXPECT_EQ(tracks.at(31).bytesAlreadySent, 0u);
  EXPECT_EQ(Attempts(), "hashF|/music/hashF.mp3|2|1");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"start hashF"});
  // None of those signals may log at level 3 or above.
  for (const TraceCapture::Record& record : capture.Records()) EXPECT_LT(record.level, 3) << record.message;

  // A second removal of a thread already let go of is as harmless.
  Remove(31, true, true);
  Remove(31, true, true);
  Settle();
  EXPECT_TRUE(Tracks().empty());
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"start hashF", "end hashF"}));
}

TEST_F(StatusDataEngineTest, AnEmptyTrackAndAPathThatIsNotText) {
  // The invalid path logs these errors without stopping the attempt.
  ExpectedErrors notText({"Invalid UTF-8 string", "Assertion failure <(look_ahead_len > 0)"});
  TraceCapture capture;
  StatusSignals::TrackDesc desc = Track("hashG", 0);
  desc.path = "/music/\xff\xfe.mp3";
  PeerSignals::uploadTrackStarted.Emit(41, desc);
  PeerSignals::uploadProgress.Emit(41, 4096);
  Settle();

  EXPECT_EQ(capture.Count("Invalid UTF-8 string"), 1u);
  TrackStatus::TrackMap tracks = Tracks();
  ASSERT_EQ(tracks.count(41), 1u);
  // A track of no bytes shows 0 % even after 4096 bytes were reported.
  EXPECT_EQ(tracks.at(41).Percent(), 0);
  // The attempt is still recorded, under its hash.
  EXPECT_EQ(Attempts(), "hashG||2|1");

  Remove(41, false, true);
  Settle();
  EXPECT_TRUE(Tracks().empty());
  EXPECT_EQ(Attempts(), "");
}

TEST_F(StatusDataTest, CopyTrackMapReplacesTheTarget) {
  TrackStatus::TrackMap target;
  // Entry 99 shows that the copy replaces the target instead of merging into it.
  target[99].title = "stale";
  PeerSignals::uploadTrackStarted.Emit(51, Track("hashH", kMegabyte));
  DrainGeneralLoop();
  StatusData::GetTrackStatus()->copyTrackMap(&target);
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target.at(51).title, "Title hashH");

  TraceCapture capture;
  ExpectedErrors noTarget("NULL target map");
  // A null target only logs "NULL target map".
  StatusData::GetTrackStatus()->copyTrackMap(nullptr);
  EXPECT_EQ(capture.Count("NULL target map"), 1u);

  Remove(51, false, false);
  DrainGeneralLoop();
  EXPECT_TRUE(Tracks().empty());
}

// The selection counts as the server processor publishes them: read from
// the file database, sent as a copy, kept by the selection status.
TEST_F(StatusDataTest, SelectionCountsFromTheFileDatabase) {
  // Before any count arrives, a selection status answers zeros.
  EventLoopProcessor loop("SelectionLoop", 10);
  ASSERT_TRUE(loop.Startup());
  {
    // A selection status on a loop of its own, made before any count is sent.
    StatusData::SelectionStatus fresh(&loop);
    EXPECT_EQ(fresh.GetNewTrackCount(), 0);
    EXPECT_EQ(fresh.GetUnselectedTrackCount(), 0);
    FileSelectionDesc empty = fresh.GetFileSelectionDesc();
    EXPECT_TRUE(empty.perFolder.empty());
    EXPECT_TRUE(empty.perPlaylist.empty());
  }
  loop.Shutdown();
  loop.WaitShutdownCompletion();

  TempFolder folder;
  Processor owner("FileServer", 1);
  // Opening the database creates the tables that the inserts below fill.
  LocalFileDatabase database(owner, QelFilePath(folder.Path().c_str()), 32);
  ASSERT_TRUE(database.Initialize());
  sqlite3* connection = nullptr;
  ASSERT_EQ(sqlite3_open((folder.Path() + "/ServerDatabase.db").c_str(), &connection), SQLITE_OK);
  std::string sql =
      "insert into ROOTS (Id, Directory, RootType) values (1, '/music/a', 0), (2, '/music/b', 0);"
      "insert into XFILES (RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, FileType, "
      "Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, MusicUploadSelected) values ";
  for (int i = 0; i < 10; ++i) {
    // Roots 1 and 2 alternate; rows 0, 3, 6 and 9 are selected.
    std::string n = std::to_string(i);
    sql += std::string(i > 0 ? "," : "") + "(" + std::to_string(1 + i % 2) + ", '/f" + n + ".mp3', 1, 'f" + n +
           "', 'music', 0, 1, 16, 0, 1, 1, 'T', 'h" + n + "', 0, " + (i % 3 == 0 ? "1" : "0") + ")";
  }
  ASSERT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(connection);

  int sharing = TheConfig->GetMusicFilesSharing();
  // Sharing 4 is in force only for the count and is restored before the counts are sent.
  TheConfig->SetMusicFilesSharing(4);
  TheConfig->SetLastUploadTime(0);
  FileSelectionDesc counts;
  database.GetSelectionCounts(counts);
  TheConfig->SetMusicFilesSharing(sharing);
  PeerSignals::fileSelectionChanged.Emit(counts);
  DrainGeneralLoop();

  StatusData::SelectionStatus* status = StatusData::GetSelectionStatus();
  // Ten rows with four selected leave 6 unselected. Root 1 (rows 0, 2, 4, 6, 8) has 2, 4 and 8
  // unselected; root 2 (rows 1, 3, 5, 7, 9) has 1, 5 and 7. That gives 3 per folder.
  EXPECT_EQ(status->GetNewTrackCount(), 6);
  EXPECT_EQ(status->GetUnselectedTrackCount(), 6);
  FileSelectionDesc kept = status->GetFileSelectionDesc();
  EXPECT_EQ(kept.perFolder, (std::map<std::string, int>{{"/music/a", 3}, {"/music/b", 3}}));
  EXPECT_TRUE(kept.perPlaylist.empty());
}

// The user interface reads while the general loop replaces: every read is
// one whole record, never a mix of two or one being freed.
TEST_F(StatusDataTest, ReadsWhileTheGeneralLoopReplaces) {
  const int kRounds = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    TrackStatus::TrackMap tracks;
    while (!done.load()) {
      FileSelectionDesc desc = StatusData::GetSelectionStatus()->GetFileSelectionDesc();
      // In each round the writer sets newUnselected, unselected and "/music" to the same i, so any
      // difference means a read mixed two records.
      auto folder = desc.perFolder.find("/music");
      if (desc.newUnselected != desc.unselected ||
          (folder != desc.perFolder.end() && folder->second != desc.unselected))
        ++mixed;
      StatusData::GetTrackStatus()->copyTrackMap(&tracks);
      // Progress and already-sent are both i in a round, so a record that has its already-sent
      // value must show the same bytesSent.
      for (const auto& track : tracks)
        if (track.second.bytesAlreadySent != 0 && track.second.bytesSent != double(track.second.bytesAlreadySent))
          ++mixed;
    }
  });
  for (int i = 1; i <= kRounds; ++i) {
    FileSelectionDesc desc;
    desc.newUnselected = i;
    desc.unselected = i;
    desc.perFolder["/music"] = i;
    desc.perFolder["/music/other-" + std::to_string(i)] = i;
    PeerSignals::fileSelectionChanged.Emit(desc);
    PeerSignals::uploadTrackStarted.Emit(61, Track("hashI", 10 * kMegabyte));
    PeerSignals::uploadProgress.Emit(61, i);
    PeerSignals::uploadBytesAlreadySent.Emit(61, i);
    Remove(61, false, false);
    // The general loop's queue is bounded: stay within it.
    if (i % 100 == 0) DrainGeneralLoop();
  }
  DrainGeneralLoop();
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  // The last round's count is the one kept.
  EXPECT_EQ(StatusData::GetSelectionStatus()->GetUnselectedTrackCount(), kRounds);
  EXPECT_TRUE(Tracks().empty());
}

}  // namespace
