/*
 * Builds the engine's processor tree in dependency order and turns engine signals and timer ticks
 * into work for it. The constructor wires each signal to a slot. Initialize starts the file server
 * first, because the database accessor and most later children go through it, and each upload
 * processor receives the ones made before it; a failure anywhere stops what already started.
 * Afterwards the status timer is a one-shot that each check re-arms at its end, while the
 * delete-after-upload timer repeats by itself.
 */
#include "Core/ServerProcessor.h"

#include "Core/AnalyticsProcessor.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/download/DownloadProcessor.h"
#include "Core/download/ExportTrackIdsProcessor.h"
#include "Core/download/PersistentDownloadQueueProcessor.h"
#include "Core/upload/GetJobsRequestTaskState.h"
#include "Core/upload/KorvaneWyreformWrapper.h"
#include "Core/upload/MusicRevisionUploadRequest.h"
#include "Core/upload/MusicUploadRequest.h"
#include "Core/upload/ServerProcessorMusicRevisionUpload.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Core/upload/ServerProcessorRequestJobs.h"
#include "Core/upload/ServerProcessorUploadRequests.h"
#include "Core/upload/ServerProcessorUploadSampleRequests.h"
#include "Core/upload/ServerProcessorUploadState.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/library/UploadInfo.h"
#include "app/records/PeerSignals.h"
#include "messages/upload.pb.h"

#include <unistd.h>

#include <string>

namespace {

// The last revision number a file database hands out.
const uint32_t kLastRevision = 2147483647;

}  // namespace

// The default wall clock of Timing; tests put their own function there to control the batch
// window.
time_t ServerProcessor::CurrentTime() { return time(nullptr); }

// A negative revision counts from revision 0. For example, -3 and 0 both count every music file up
// to kLastRevision.
int ServerProcessor::MusicFilesFrom(int revision) const {
  return static_cast<int>(
      Database().GetXFileCount(MEDIATYPE_MUSIC, static_cast<uint32_t>(revision < 0 ? 0 : revision), kLastRevision));
}

// The defaults give a first status check after 5 s, later checks 5 min apart, and an hourly delete
// pass.
ServerProcessor::ServerProcessor() : ServerProcessor(Timing()) {}

// Every child starts null, so the destructor and Children are valid on a tree that never started.
// A _lastBatchTime of 0 lets the first autosync batch pass the window check.
ServerProcessor::ServerProcessor(const Timing& timing)
    : EventLoopProcessor("ServerProcessor", 100000),
      _timing(timing),
      _fileServer(nullptr),
      _analytics(nullptr),
      _sampleRequests(nullptr),
      _uploadState(nullptr),
      _musicUpload(nullptr),
      _uploadRequests(nullptr),
      _musicRevisionUpload(nullptr),
      _requestJobs(nullptr),
      _exportTrackIds(nullptr),
      _download(nullptr),
      _persistentDownloadQueue(nullptr),
      _lastBatchTime(0),
      _connections(new ConnectorGroup<ServerProcessor>(this, this)) {
  _connections->Connect(PeerSignals::revisionClosed, &ServerProcessor::OnUpdatedRevision);
  _connections->Connect(PeerSignals::metadataUploaded, &ServerProcessor::OnMetadataUploaded);
  _connections->Connect(PeerSignals::autoSyncStarting, &ServerProcessor::OnAutoSynchStarting);
  _connections->Connect(PeerSignals::processingAttemptStarted, &ServerProcessor::OnProcessingAttemptStarted);
  _connections->Connect(PeerSignals::processingAttemptCompleted, &ServerProcessor::OnProcessingAttemptCompleted);
  _connections->Connect(PeerSignals::selectNewTracks, &ServerProcessor::OnSelectNewTracks);
  _connections->Connect(PeerSignals::selectUnselectedTracks, &ServerProcessor::OnSelectUnselected);
  _connections->Connect(PeerSignals::selectPlaylists, &ServerProcessor::OnSelectPlaylists);
  _connections->Connect(PeerSignals::podcastFilterChanged, &ServerProcessor::OnPodcastFilterChanged);
  _connections->Connect(PeerSignals::resendMetadata, &ServerProcessor::OnResendMetadata);
  _connections->Connect(PeerSignals::requestClientState, &ServerProcessor::OnGetClientState);
  _connections->Connect(PeerSignals::failureReportRequested, &ServerProcessor::OnPrepareFailureReport);
  _connections->Connect(PeerSignals::startDownload, &ServerProcessor::OnStartDownload);
  _connections->Connect(PeerSignals::cancelDownload, &ServerProcessor::OnCancelDownload);
}

// The file server is deleted last, since the sample requests and the upload processors were built
// over it; deleting a child that is still null does nothing.
ServerProcessor::~ServerProcessor() {
  // No slot or timer may run while the children go.
  _connections.reset();
  _statusTimer.reset();
  _deleteAfterUploadTimer.reset();
  delete _persistentDownloadQueue;
  delete _download;
  delete _exportTrackIds;
  delete _uploadState;
  delete _requestJobs;
  delete _musicRevisionUpload;
  delete _musicUpload;
  delete _uploadRequests;
  delete _sampleRequests;
  delete _analytics;
  delete _fileServer;
}

// The fixed array keeps the adoption order; null entries are skipped, so before Initialize, or
// after a download processor failed to start, fewer children are listed.
std::vector<Processor*> ServerProcessor::Children() const {
  std::vector<Processor*> children;
  Processor* const all[] = {_fileServer,     _analytics,      _sampleRequests,         _uploadState,
                            _musicUpload,    _uploadRequests, _musicRevisionUpload,    _requestJobs,
                            _exportTrackIds, _download,       _persistentDownloadQueue};
  for (Processor* child : all) {
    if (child != nullptr) children.push_back(child);
  }
  return children;
}

bool ServerProcessor::StartupChild(Processor& child) { return child.Startup(); }

// Reads _uploadState and _fileServer, so it must run only after both were started; the order of
// the && chain in Initialize ensures that.
ServerProcessorMusicUpload* ServerProcessor::CreateMusicUpload() {
  return new ServerProcessorMusicUpload(_uploadState, _fileServer);
}

void ServerProcessor::StopFailedChild(Processor& child, const char* failureText) {
  QEL_TRACE(QEL_TRACE_ERROR, "%s", failureText);
  // Initialised means the failure came when its threads were made, and a
  // pool may have some already.
  if (child.IsInitialized()) {
    child.Shutdown();
    child.WaitShutdownCompletion();
  }
}

bool ServerProcessor::Initialize() {
  // A second call changes nothing and reports success, so no child is created twice.
  if (IsInitialized()) return true;
  QEL_TRACE(QEL_TRACE_INFO, "Server Processor::Initialize() starts");

  // The override settings win; otherwise rescans come every 30 seconds with a scan delta of 32.
  uint32_t rescanInterval = static_cast<uint32_t>(TheConfig->GetOverrideConfigInt("RescanIntervalSeconds", 30));
  uint32_t maxScanDelta = static_cast<uint32_t>(TheConfig->GetOverrideConfigInt("MaxScanDelta", 32));
  // The && chain short-circuits: at the first child that fails, StartChild has already removed it,
  // the later children are never created, and the earlier ones stay adopted so the shutdown below
  // can stop them.
  bool started =
      StartChild(_fileServer, new FileServer(TheConfig->_databaseFolder, rescanInterval, maxScanDelta),
                 "ServerProcessor::Initialize(): FAILED to Startup() FileServer") &&
      StartChild(_analytics, new AnalyticsProcessor(), "Failed to Startup() AnalyticsProcessor") &&
      StartChild(_sampleRequests, new ServerProcessorUploadSampleRequests(_fileServer),
                 "Failed to Startup() ServerProcessorUploadSampleRequests") &&
      StartChild(_uploadState, new ServerProcessorUploadState(), "Failed to Startup() ServerProcessorUploadState") &&
      StartChild(_musicUpload, CreateMusicUpload(),
                 "Failed to Startup() ServerProcessorMusicUpload") &&
      StartChild(_uploadRequests,
                 new ServerProcessorUploadRequests(_sampleRequests, _uploadState, _musicUpload, _fileServer),
                 "Failed to Startup() ServerProcessorUploadRequests") &&
      StartChild(_musicRevisionUpload, new ServerProcessorMusicRevisionUpload(_musicUpload, _fileServer),
                 "Failed to Startup() ServerProcessorMusicRevisionUpload") &&
      StartChild(_requestJobs, new ServerProcessorRequestJobs(_musicUpload, _fileServer),
                 "Failed to Startup() ServerProcessorRequestJobs");
  if (!started) {
    // Nothing of a tree that does not start may keep running.
    ShutdownWithoutThread();
    return false;
  }

  // Without downloads the engine still runs.
  InitializeDownloader();
  // Revision 0 means every revision the database still marks as not uploaded is queued at once.
  queuePendingRevision(0);

  // A one-shot timer: OnGetStatus builds the next one itself, so the checks never overlap.
  _statusTimer.reset(
      new QelTimer<ServerProcessor>(this, _timing.firstStatusCheckMs, false, this, &ServerProcessor::OnStatusTimer));
  _statusTimer->Start();
  // A repeating timer; unlike the status timer, nothing re-arms it.
  _deleteAfterUploadTimer.reset(new QelTimer<ServerProcessor>(this, _timing.deleteAfterUploadIntervalMs, true, this,
                                                              &ServerProcessor::OnDeleteAfterUploadTimer));
  _deleteAfterUploadTimer->Start();

  QEL_TRACE(QEL_TRACE_INFO, "Done");
  // The base initialisation runs only once the children and timers exist.
  return EventLoopProcessor::Initialize();
}

// Waits for each adopted child after asking the whole tree to stop, since no thread of this
// processor will do the waiting.
void ServerProcessor::ShutdownWithoutThread() {
  Shutdown();
  for (Processor* child : Children()) child->WaitShutdownCompletion();
}

// Dereferences the file server, so callers may run only after Initialize started it.
LocalFileDatabase& ServerProcessor::Database() const { return *_fileServer->GetDatabase(); }

void ServerProcessor::queuePendingRevision(int fromRevision) {
  // A negative start is read as revision 0.
  std::vector<int> revisions =
      Database().GetRevisionsToUpload(static_cast<uint32_t>(fromRevision < 0 ? 0 : fromRevision));
  int skipped = 0;
  for (int revision : revisions) {
    auto* task = new MusicRevisionUploadRequest(revision);
    // A refused task stays with the caller, so it is deleted here. For example, with 10 revisions
    // and room for 7, the last 3 are deleted and one warning reports 3.
    if (!_uploadRequests->QueueTask(task, false, false)) {
      delete task;
      ++skipped;
    }
  }
  if (skipped > 0)
    QEL_TRACE(QEL_TRACE_WARNING, "Upload requests queue full: %d revisions wait for a later pass", skipped);
}

void ServerProcessor::OnUpdatedRevision(int revision) {
  QEL_TRACE(QEL_TRACE_INFO, "Uploading new revision %d", revision);
  auto* task = new MusicRevisionUploadRequest(revision);
  // The same refusal rule as queuePendingRevision; the revision stays not uploaded in the
  // database, so queuePendingRevision can queue it again later.
  if (!_uploadRequests->QueueTask(task, false, false)) {
    delete task;
    QEL_TRACE(QEL_TRACE_WARNING, "Upload requests queue full: revision %d waits for a later pass", revision);
  }
}

void ServerProcessor::OnMetadataUploaded(int revision) {
  // Goes straight to the music revision upload and skips the upload requests.
  _musicRevisionUpload->QueueTask(new MusicRevisionUploadRequest(revision), true, false);
}

void ServerProcessor::OnAutoSynchStarting(int revision) {
  time_t now = _timing.wallClock();
  // With a window of 59 and the last batch at 1000, a signal at 1059 is dropped (1059 is not below
  // 1059), while one at 1060 passes.
  if (!(_lastBatchTime + _timing.batchWindowSeconds < now)) return;
  // Either condition failing returns before _lastBatchTime changes, so a later signal can still
  // start this batch.
  if (!Database().IsBatchComplete(static_cast<uint32_t>(revision)) || !TheConfig->GetFirstScanComplete()) return;

  _lastBatchTime = now;
  QEL_TRACE(QEL_TRACE_INFO, "Setting current batch to %i due to autosync", revision);
  // A new batch restarts the uploaded count at 0 and sets its estimate to the music files added
  // from this revision on.
  TheConfig->SetCurrentBatchRevision(revision);
  TheConfig->SetMusicFilesUploaded(0);
  TheConfig->SetMusicEstimationStatus(MusicFilesFrom(revision));
}

void ServerProcessor::OnStatusTimer(QelTimerBase&) { OnGetStatus(false); }

void ServerProcessor::OnGetStatus(bool force) {
  QEL_TRACE(QEL_TRACE_INFO, "Event fired");
  // Until the first scan completes the check does nothing, but the timer is still re-armed below.
  if (TheConfig->GetFirstScanComplete()) {
    Database().ClearOverlimitTracksIfNeeded();
    // Waiting tracks are re-queued only when the revision upload, the music upload and the upload
    // requests all have no task in progress; otherwise && skips RequeueWaitingUploads.
    bool idle = _musicRevisionUpload->TasksInProgress() == 0 && _musicUpload->TasksInProgress() == 0 &&
                _uploadRequests->TasksInProgress() == 0;
    bool queued = idle && RequeueWaitingUploads();
    // With uploads queued or running, the upload state is reported as started and jobs are
    // requested as busy; otherwise the busy flag follows the download-music preference.
    if (queued || _musicUpload->TasksInProgress() > 0) {
      ReportUploadStarted();
      RequestJobs(true, force);
    } else {
      RequestJobs(TheConfig->GetDownloadMusic(), force);
    }
  }
  // The next check comes one interval after this one ended.
  _statusTimer.reset(
      new QelTimer<ServerProcessor>(this, _timing.statusCheckIntervalMs, false, this, &ServerProcessor::OnStatusTimer));
  _statusTimer->Start();
}

bool ServerProcessor::RequeueWaitingUploads() {
  std::vector<std::unique_ptr<UploadInfo> > uploads;
  // Fills `uploads` with the music records the database still holds as waiting to upload.
  Database().GetMusicToUpload(uploads, 0);
  if (uploads.empty()) return false;
  QEL_TRACE(QEL_TRACE_INFO, "Attempting to queue %d existing tracks for upload", static_cast<int>(uploads.size()));
  // The first retry delay, 5 seconds unless overridden.
  int retryDelay = TheConfig->GetOverrideConfigInt("ExponentialRetryStartSeconds", 5);
  bool queued = false;
  for (std::unique_ptr<UploadInfo>& upload : uploads) {
    const XMusic& music = upload->file.Music();
    // A track without a server id is skipped and does not count as queued.
    if (music.serverId.empty()) {
      QEL_TRACE(QEL_TRACE_INFO, "Skipped track %s due to missing serverId", music.md5Hash.c_str());
      continue;
    }
    // The file is moved out of its record into the task; the records themselves are freed when
    // this method returns.
    auto* task =
        new MusicUploadRequest(std::unique_ptr<XFile>(new XFile(std::move(upload->file))),
                               MusicUploadRequest::kAttempts, upload->SessionUrl, upload->UploadUrl, retryDelay, false);
    // For example, with 5 tracks where the second lacks a server id and the queue refuses the
    // fourth, the first and third are queued, the fifth is never tried, and the result is true.
    if (!_musicUpload->QueueTask(task, false, false)) {
      // The rest waits for the next check.
      delete task;
      break;
    }
    queued = true;
  }
  return queued;
}

void ServerProcessor::ReportUploadStarted() {
  // Sends START with this machine's identifier to the upload-state address.
  auto* request = new wireless_pellis_zephrin::UpdateUploadStateRequest();
  request->set_state(wireless_pellis_zephrin::UpdateUploadStateRequest::START);
  request->set_uploader_id(TheConfig->GetMachineIdentifierText());
  QEL_TRACE(QEL_TRACE_DEBUG, "Set Upload State in UploadFE to STARTED");
  auto* task = new KorvaneWyreformWrapper(ServiceAddresses::Get("UploadStateUrl"), 0, request, true);
  // A refused report is dropped; the next status check reports again if the upload is still busy.
  if (!_uploadState->QueueTask(task, false, false)) {
    QEL_TRACE(QEL_TRACE_ERROR, "UploadState queue full");
    delete task;
  }
}

void ServerProcessor::RequestJobs(bool busy, bool force) {
  auto* request = new wireless_pellis_zephrin::GetJobsRequest();
  request->set_uploader_id(TheConfig->GetMachineIdentifierText());
  // Passes busy and force on to the task; a refused request is dropped, and the next status check
  // asks again.
  auto* task = new GetJobsRequestTaskState(ServiceAddresses::Get("GetJobsUrl"), 0, request, false, busy, force);
  if (!_requestJobs->QueueTask(task, false, false)) {
    QEL_TRACE(QEL_TRACE_INFO, "GetJobs queue full");
    delete task;
  }
}

void ServerProcessor::OnDeleteAfterUploadTimer(QelTimerBase&) { OnDeleteAfterUpload(); }

void ServerProcessor::OnDeleteAfterUpload() {
  // Off unless the EnableDeleteAfterUpload override is true, so by default the hourly tick does
  // nothing.
  if (!TheConfig->GetOverrideConfigBool("EnableDeleteAfterUpload", false)) return;
  QEL_TRACE(QEL_TRACE_INFO, "Searching for expired delete after upload files to delete");
  // The database hands out only files the service holds that are on disk
  // unchanged since their upload.
  std::vector<uint32_t> fileIds;
  Database().GetDeleteAfterUploadCandidates(fileIds);
  for (uint32_t fileId : fileIds) {
    QelFilePath path;
    // A file id without a known path is skipped.
    if (!Database().GetFilePathById(fileId, path)) continue;
    // A failed unlink is only logged; nothing in the database is changed here in either case.
    if (unlink(path.GetBytes()) == 0) {
      QEL_TRACE(QEL_TRACE_DEBUG, "Successfully deleted file %s", path.GetBytes());
    } else {
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to delete file %s", path.GetBytes());
    }
  }
}
