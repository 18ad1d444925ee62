#include "Core/download/DownloadProcessor.h"
#include "Core/download/ExportTrackIdsProcessor.h"
#include "Core/download/PersistentDownloadQueueProcessor.h"
#include "Core/upload/MusicRevisionUploadRequest.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Core/upload/ServerProcessorUploadRequests.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/records/FailureReportParameters.h"
#include "app/records/FailureReportReferences.h"
#include "app/records/FailureReportShare.h"
#include "app/records/PeerSignals.h"
#include "tests/engine/ServerProcessorFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<time_t> gNow{1700000000};
time_t TestClock() { return gNow.load(); }

// What the selection pages receive.
class SelectionLog {
 public:
  SelectionLog() : _group(this, nullptr) {
    _group.Connect(PeerSignals::fileSelectionChanged, &SelectionLog::OnSelectionChanged);
  }
  std::vector<StatusSignals::FileSelectionDesc> Received() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _received;
  }

 private:
  void OnSelectionChanged(StatusSignals::FileSelectionDesc selection) {
    std::lock_guard<std::mutex> lock(_mutex);
    _received.push_back(selection);
  }

  std::mutex _mutex;
  std::vector<StatusSignals::FileSelectionDesc> _received;
  ConnectorGroup<SelectionLog> _group;
};

class ServerProcessorRequestsTest : public ServerProcessorFixture {
 protected:
  // Upload requests hold whatever reaches them; the clock is the test's.
  void StartQuiet() {
    ServerProcessor::Timing timing = Quiet();
    timing.wallClock = &TestClock;
    Start(timing);
  }

  static void WaitIdle(ProcessorWithTaskQueue& processor) {
    ASSERT_TRUE(WaitFor([&] { return processor.TasksInProgress() == 0; })) << processor.Name();
  }

  // A track the user has not selected, scanned at `scanned` (seconds since
  // the epoch).
  int64_t AddUnselected(const std::string& hash, int64_t scanned, bool podcast = false) {
    int64_t id =
        AddRow({{"MD5Hash", "'" + hash + "'"}, {"MusicUploadSelected", "0"}, {"MusicIsPodcast", podcast ? "1" : "0"}});
    Exec("update XFILES set MusicLastScanned = datetime(" + std::to_string(scanned) +
         ", 'unixepoch') where Id = " + std::to_string(id));
    return id;
  }

  std::string Selected() {
    return QueryRows("select MD5Hash from XFILES where MusicUploadSelected = 1 order by MD5Hash");
  }

  // Holds the processor's worker on a task of its own, so it counts as busy.
  template <class Keeper>
  static void MakeBusy(Keeper& processor) {
    size_t kept = processor.KeptTasks().size();
    processor.Hold();
    ASSERT_TRUE(processor.QueueTask(new MusicRevisionUploadRequest(100), false, false));
    ASSERT_TRUE(WaitFor([&] { return processor.KeptTasks().size() == kept + 1; })) << processor.Name();
  }
};

// Every selection request, as the options pages send it: the tracks it
// selects, the revision queued for upload, the batch it starts and the
// counts reported back.
TEST_F(ServerProcessorRequestsTest, SelectionRequests) {
  const int64_t lastUpload = 1500000000;
  struct Case {
    const char* name;
    std::function<void(int64_t chosenId)> emit;
    bool filterOutPodcasts;
    const char* selected;
    const char* logged;
    int unselectedAfter;
  } cases[] = {
      {"new tracks", [](int64_t) { PeerSignals::selectNewTracks.Emit(); }, true, "chosen,new", "Select new tracks", 2},
      {"unselected tracks", [](int64_t) { PeerSignals::selectUnselectedTracks.Emit(); }, true, "chosen,listed,new,old",
       "Select unselected tracks", 0},
      {"a playlist", [](int64_t) { PeerSignals::selectPlaylists.Emit(std::vector<std::string>{"list-a"}); }, true,
       "chosen,listed", "Selected playlist: list-a", 2},
      {"podcasts no longer filtered out", [](int64_t) { PeerSignals::podcastFilterChanged.Emit(false); }, false,
       "chosen,podcast", "", 3},
      {"one track again", [](int64_t id) { PeerSignals::resendMetadata.Emit(static_cast<unsigned int>(id)); }, true,
       "chosen", "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    CreateDatabase();
    Exec("delete from XFILES; delete from LISTS; delete from LISTITEMS; delete from REVISIONS");
    AddRevision(1, true);
    int64_t chosen = AddRow({{"MD5Hash", "'chosen'"}, {"MusicUploadStatus", "2"}});
    AddUnselected("old", lastUpload - 100);
    AddUnselected("new", lastUpload + 100);
    AddUnselected("podcast", lastUpload + 100, true);
    int64_t listed = AddUnselected("listed", lastUpload - 100);
    Exec(
        "insert into LISTS (Name, MediaType, CollectionType, RevisionAdded, ExternalId) values "
        "('A', 1, 0, 1, 'list-a'); insert into LISTITEMS (ListId, XFileId, RevisionAdded) values ('list-a', " +
        std::to_string(listed) + ", 1)");
    _config.SetLastUploadTime(static_cast<int>(lastUpload));
    _config.SetFirstScanComplete(true);
    _config.SetFilterOutPodcasts(c.filterOutPodcasts);
    _config.SetCurrentBatchRevision(1);
    _config.SetMusicFilesUploaded(5);
    gNow += 3600;
    StartQuiet();

    SelectionLog selections;
    TraceCapture capture;
    c.emit(chosen);
    Drain();

    EXPECT_EQ(Selected(), c.selected);
    // Each request selects into revision 2, the first after the database's
    // last one, and the upload requests get it (a playlist also its own):
    // they stay busy sending it to a service that never answers.
    EXPECT_EQ(QueryInt("select min(Revision) from REVISIONS where Uploaded = 0"), 2);
    EXPECT_EQ(_server->GetUploadRequests()->TasksInProgress(),
              static_cast<int>(QueryInt("select count(*) from REVISIONS where Uploaded = 0")));
    EXPECT_EQ(_config.GetCurrentBatchRevision(), 2) << "the idle pipeline starts a batch there";
    EXPECT_EQ(_config.GetMusicFilesUploaded(), 0);
    EXPECT_EQ(_config.GetMusicEstimationStatus(), std::string(c.selected) == "chosen,listed,new,old" ? 3 : 1);
    EXPECT_EQ(capture.Count("Setting current batch to 2 due to manual sync"), 1u);
    if (*c.logged != '\0') {
      EXPECT_EQ(capture.Count(c.logged), 1u);
    }
    auto received = selections.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].unselected, c.unselectedAfter);
    bool newTracks = std::string(c.logged) == "Select new tracks";
    EXPECT_EQ(_config.GetLastUploadTime(), newTracks ? static_cast<int>(gNow.load()) : static_cast<int>(lastUpload))
        << "set by the new-tracks request only, to the time it ran";
  }
}

// Playlists: each one selects and queues on its own; none at all still
// reports, for revision 0.
TEST_F(ServerProcessorRequestsTest, PlaylistSelectionAlwaysReports) {
  CreateDatabase();
  AddUnselected("unlisted", 1000);
  _config.SetCurrentBatchRevision(7);
  StartQuiet();

  SelectionLog selections;
  TraceCapture capture;
  PeerSignals::selectPlaylists.Emit(std::vector<std::string>());
  Drain();
  EXPECT_EQ(capture.Count("Select playlists:"), 1u);
  EXPECT_EQ(capture.Count("Selected playlist:"), 0u);
  EXPECT_EQ(capture.Count("Setting current batch to 0 due to manual sync"), 1u);
  EXPECT_EQ(_config.GetCurrentBatchRevision(), 0);
  auto received = selections.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].unselected, 1);
  EXPECT_EQ(_server->GetUploadRequests()->TasksInProgress(), 0);
}

// A batch starts only when the upload is idle and the last batch, automatic
// or manual, began more than 59 seconds before; otherwise the request only
// refreshes the current batch's estimate.
TEST_F(ServerProcessorRequestsTest, ASelectionStartsABatchOnlyWhenIdleAndOutsideTheWindow) {
  CreateDatabase();
  AddRow({{"MD5Hash", "'uploaded-before'"}, {"RevisionAdded", "3"}, {"MusicUploadStatus", "2"}});
  _config.SetFirstScanComplete(true);
  _config.SetCurrentBatchRevision(0);
  StartQuiet();

  // The automatic batch of revision 5.
  PeerSignals::autoSyncStarting.Emit(5);
  Drain();
  ASSERT_EQ(_config.GetCurrentBatchRevision(), 5);

  enum Busy { IDLE, MUSIC_UPLOAD, UPLOAD_REQUESTS };
  struct Step {
    const char* name;
    int secondsLater;
    Busy busy;
    bool startsBatch;
  } steps[] = {
      {"30 s after the automatic batch", 30, IDLE, false},
      {"60 s after it", 30, IDLE, true},
      {"an hour later, the music upload busy", 3600, MUSIC_UPLOAD, false},
      {"a day later, the upload requests busy", 86400, UPLOAD_REQUESTS, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    gNow += step.secondsLater;
    std::function<void()> release;
    if (step.busy == MUSIC_UPLOAD) {
      MakeBusy(MusicUpload());
      release = [this] { MusicUpload().Release(); };
    }
    if (step.busy == UPLOAD_REQUESTS) {
      // Sending a revision to a service that never answers, until the end:
      // once it connects, the request has done its own database work.
      AddRow({{"MD5Hash", "'waiting-in-revision-1'"}, {"RevisionAdded", "1"}});
      ASSERT_TRUE(_server->GetUploadRequests()->QueueTask(new MusicRevisionUploadRequest(1), false, false));
      ASSERT_TRUE(_silentService.WaitForConnection());
      ASSERT_EQ(_server->GetUploadRequests()->TasksInProgress(), 1);
    }
    int batchBefore = _config.GetCurrentBatchRevision();
    _config.SetMusicFilesUploaded(4);
    _config.SetMusicEstimationStatus(-1);

    // Nothing is left to select, so the request queues nothing itself.
    TraceCapture capture;
    PeerSignals::selectUnselectedTracks.Emit();
    Drain();
    // An empty selection names the revision the next one would take.
    int revision = 0;
    RunOnServerThread(
        [&] { revision = static_cast<int>(_server->GetFileServer()->GetDatabase()->GetCurrentRevision()) + 1; });
    int batch = step.startsBatch ? revision : batchBefore;
    EXPECT_EQ(_config.GetCurrentBatchRevision(), batch);
    // The busy upload requests count their revision's tracks themselves.
    if (step.busy != UPLOAD_REQUESTS) {
      EXPECT_EQ(_config.GetMusicFilesUploaded(), step.startsBatch ? 0 : 4);
    }
    EXPECT_EQ(_config.GetMusicEstimationStatus(),
              QueryInt("select count(*) from XFILES where MusicUploadSelected = 1 and RevisionAdded >= " +
                       std::to_string(batch)))
        << "the estimate is refreshed either way";
    EXPECT_EQ(capture.Count("due to manual sync"), step.startsBatch ? 1u : 0u);
    if (release) release();
    WaitIdle(*_server->GetMusicUpload());
  }
}

// Turning the podcast filter on selects nothing; the report then starts no
// batch at revision 0, which would count every track ever selected.
TEST_F(ServerProcessorRequestsTest, FilteringPodcastsOutSelectsNothing) {
  CreateDatabase();
  AddRevision(1, true);
  AddRevision(2, true);
  AddUnselected("podcast", 1000, true);
  AddRow({{"MD5Hash", "'old-batch'"}, {"RevisionAdded", "1"}});
  _config.SetFilterOutPodcasts(true);
  StartQuiet();

  SelectionLog selections;
  PeerSignals::podcastFilterChanged.Emit(true);
  Drain();
  EXPECT_EQ(Selected(), "old-batch");
  EXPECT_EQ(_config.GetCurrentBatchRevision(), 3);
  EXPECT_EQ(_config.GetMusicEstimationStatus(), 0);
  ASSERT_EQ(selections.Received().size(), 1u);
  EXPECT_EQ(selections.Received()[0].unselected, 0) << "podcasts are not counted while filtered out";
}

// A selection the database refuses queues nothing and reports nothing.
TEST_F(ServerProcessorRequestsTest, ARefusedSelectionReportsNothing) {
  ExpectedErrors provoked({"Constraint Violation", "SQL error updating XFILES"});
  CreateDatabase();
  StartQuiet();
  AddUnselected("unselected", 1000);
  Exec("create trigger refuse before update on XFILES begin select raise(abort, 'refused'); end");

  SelectionLog selections;
  TraceCapture capture;
  PeerSignals::selectUnselectedTracks.Emit();
  PeerSignals::selectNewTracks.Emit();
  Drain();
  EXPECT_TRUE(selections.Received().empty());
  EXPECT_EQ(_server->GetUploadRequests()->TasksInProgress(), 0);
  EXPECT_EQ(capture.Count("SQL error updating XFILES"), 2u);
}

// The troubleshooter's request, as the user interface makes it: a record
// with one reference of its own, a second one for the engine, and a wait of
// at most 15 seconds for the semaphore.
class FailureReportRequest {
 public:
  explicit FailureReportRequest(const std::string& reportPath) : _record(new StatusSignals::FailureReportParameters()) {
    _record->reportPath = QelFilePath(reportPath.c_str());
    _record->reasonLabels[1] = QelUtf8String("Unreadable");
    _record->statusLabels[4] = QelUtf8String("Rejected");
  }
  ~FailureReportRequest() { Drop(); }

  void Emit() { PeerSignals::failureReportRequested.Emit(StatusSignals::FailureReportShare(_record)); }
  bool Wait(int milliseconds = 15000) { return _record->done.TimedTake(milliseconds); }
  StatusSignals::FailureReportParameters& Record() { return *_record; }
  // The user interface is done with it.
  void Drop() {
    if (_record == nullptr) return;
    FailureReportReferences::Release(_record);
    _record = nullptr;
  }

 private:
  StatusSignals::FailureReportParameters* _record;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The report reaches the file in the log folder and the record, and the
// record goes exactly once, with whichever holder drops it last.
TEST_F(ServerProcessorRequestsTest, FailureReportIsFilledAndFreedByItsLastHolder) {
  CreateDatabase();
  Exec("insert into SCANFAILURES (FilePath, ErrorReason) values ('/music/broken.mp3', 1)");
  _config._traceFolder = QelFilePath(_folder.File("user").c_str());
  const std::string reportPath = _folder.File("user") + "/FailureReport.txt";
  StartQuiet();

  for (bool interfaceDropsFirst : {false, true}) {
    SCOPED_TRACE(interfaceDropsFirst ? "the user interface drops first" : "the engine drops first");
    remove(reportPath.c_str());
    TraceCapture capture;
    FailureReportRequest request(reportPath);
    if (interfaceDropsFirst) {
      // The troubleshooter gave up before the engine got to the request.
      Gate gate;
      _server->QueueCallable(new FunctionCallable([&] { gate.Wait(); }));
      request.Emit();
      request.Drop();
      EXPECT_EQ(capture.Count("~FailureReportParameters()"), 0u);
      gate.Open();
      Drain();
    } else {
      request.Emit();
      ASSERT_TRUE(request.Wait());
      EXPECT_EQ(std::string(request.Record().lastUploadSummary.GetBytes()), "Unreadable: 1\n");
      ASSERT_EQ(request.Record().scanFailures.size(), 1u);
      Drain();
      EXPECT_EQ(capture.Count("~FailureReportParameters()"), 0u) << "the user interface still holds it";
      request.Drop();
    }
    EXPECT_EQ(capture.Count("~FailureReportParameters()"), 1u);
    EXPECT_EQ(ReadFile(reportPath), "Unreadable:\n/music/broken.mp3\n\n");
  }
}

// A request without a record, one while the engine stops and one with no
// engine at all: logged or dropped, and each record still goes exactly once.
TEST_F(ServerProcessorRequestsTest, FailureReportsTheEngineCannotServe) {
  ExpectedErrors provoked("Failure report requested without a record");
  CreateDatabase();
  StartQuiet();
  {
    TraceCapture capture;
    PeerSignals::failureReportRequested.Emit(StatusSignals::FailureReportShare());
    Drain();
    EXPECT_EQ(capture.Count("Failure report requested without a record"), 1u);
  }

  TraceCapture capture;
  const std::string reportPath = _folder.File("FailureReport.txt");
  {
    FailureReportRequest request(reportPath);
    Gate gate;
    _server->QueueCallable(new FunctionCallable([&] { gate.Wait(); }));
    request.Emit();
    _server->Shutdown();
    gate.Open();
    _server->WaitShutdownCompletion();
    // Whether the stopping loop ran the request or dropped it unrun, the
    // engine's reference is gone with the engine.
    _server.reset();
    EXPECT_FALSE(request.Wait(0)) << "an empty report is no report";
    EXPECT_EQ(capture.Count("~FailureReportParameters()"), 0u) << "the user interface still holds it";
  }
  EXPECT_EQ(capture.Count("~FailureReportParameters()"), 1u);

  {
    FailureReportRequest request(reportPath);
    request.Emit();
    EXPECT_FALSE(request.Wait(0));
  }
  EXPECT_EQ(capture.Count("~FailureReportParameters()"), 2u);
  EXPECT_NE(access(reportPath.c_str(), F_OK), 0);
}

// Many requests with both sides dropping at once.
TEST_F(ServerProcessorRequestsTest, FailureReportReferencesAcrossThreads) {
  CreateDatabase();
  StartQuiet();
  TraceCapture capture;
  const int kRequests = 50;
  for (int i = 0; i < kRequests; ++i) {
    FailureReportRequest request("");
    request.Emit();
  }
  Drain();
  EXPECT_EQ(capture.Count("~FailureReportParameters()"), static_cast<size_t>(kRequests));
}

// A cancel forgets every download, queued or recorded, and leaves a fresh
// set of download processors that has nothing to do.
TEST_F(ServerProcessorRequestsTest, CancelDownloadReplacesTheDownloadProcessors) {
  CreateDatabase();
  Exec("insert into FILESTODOWNLOAD (songId, track_number, track_size) values ('song-1', 1, 10), ('song-2', 2, 10)");
  _config.SetExportMusic(false);
  _config.SetDownloadMusic(false);
  StartQuiet();
  // A listing and downloads running.
  _config.SetExportMusic(true);
  _config.SetDownloadMusic(true);

  TraceCapture capture;
  PeerSignals::cancelDownload.Emit();
  Drain();
  EXPECT_FALSE(_config.GetExportMusic());
  EXPECT_FALSE(_config.GetDownloadMusic());
  EXPECT_EQ(QueryInt("select count(*) from FILESTODOWNLOAD"), 0);
  RunOnServerThread([&] {
    std::vector<Processor*> after = {_server->GetExportTrackIds(), _server->GetPersistentDownloadQueue(),
                                     _server->GetDownload()};
    for (Processor* processor : after) {
      ASSERT_NE(processor, nullptr);
      EXPECT_TRUE(processor->IsInitialized());
      EXPECT_FALSE(processor->MustShutdown()) << "a new processor, not a stopped one";
    }
    EXPECT_EQ(_server->Children().size(), 11u);
  });
  Stop();
  // The old queue and the new one, neither given anything to do.
  EXPECT_EQ(capture.Count("PersistentDownloadQueueProcessor: queued task="), 2u);
  EXPECT_EQ(capture.Count("PersistentDownloadQueueProcessor: queued task=0 "), 2u);
}

// While the engine stops, a cancel only clears the preferences and the
// recorded queue.
TEST_F(ServerProcessorRequestsTest, CancelWhileStoppingOnlyForgetsTheQueue) {
  CreateDatabase();
  Exec("insert into FILESTODOWNLOAD (songId, track_number, track_size) values ('song-1', 1, 10)");
  StartQuiet();
  _config.SetDownloadMusic(true);
  TraceCapture capture;
  _server->Shutdown();
  _server->WaitShutdownCompletion();
  _server->OnCancelDownload();
  EXPECT_FALSE(_config.GetDownloadMusic());
  EXPECT_EQ(QueryInt("select count(*) from FILESTODOWNLOAD"), 0);
  _server.reset();
  EXPECT_EQ(capture.Count("PersistentDownloadQueueProcessor: queued task="), 1u) << "no new set was made";
}

}  // namespace
