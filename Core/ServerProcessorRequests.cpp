// The server processor's handling of requests from other parts of the
// program: the user's selections, the client state, the troubleshooter's
// failure report, processing-attempt bookkeeping and the download
// processors.

#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/ServerProcessor.h"
#include "Core/download/DownloadProcessor.h"
#include "Core/download/ExportTrackIdsProcessor.h"
#include "Core/download/ExportTrackIdsRequest.h"
#include "Core/download/PersistentDownloadQueueProcessor.h"
#include "Core/download/PersistentDownloadQueueRequest.h"
#include "Core/upload/KorvaneWyreformWrapper.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Core/upload/ServerProcessorUploadRequests.h"
#include "Core/upload/ServerProcessorUploadState.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/records/FailureReportParameters.h"
#include "app/records/PeerSignals.h"
#include "messages/upload.pb.h"

#include <initializer_list>

bool ServerProcessor::UploadIdle() const {
  return _musicUpload->TasksInProgress() == 0 && _uploadRequests->TasksInProgress() == 0;
}

void ServerProcessor::OnSelectNewTracks() {
  QEL_TRACE(QEL_TRACE_INFO, "Select new tracks");
  bool idle = UploadIdle();
  uint32_t revision = 0;
  if (!Database().SelectNewTracks(static_cast<time_t>(TheConfig->GetLastUploadTime()), revision)) return;
  queuePendingRevision(static_cast<int>(revision));
  TheConfig->SetLastUploadTime(static_cast<int>(_timing.wallClock()));
  EmitCurrentStatus(revision, idle);
}

void ServerProcessor::OnSelectUnselected() {
  QEL_TRACE(QEL_TRACE_INFO, "Select unselected tracks");
  bool idle = UploadIdle();
  uint32_t revision = 0;
  if (!Database().SelectUnselectedTracks(revision)) return;
  queuePendingRevision(static_cast<int>(revision));
  EmitCurrentStatus(revision, idle);
}

void ServerProcessor::OnSelectPlaylists(const std::vector<std::string>& playlistIds) {
  QEL_TRACE(QEL_TRACE_INFO, "Select playlists:");
  bool idle = UploadIdle();
  uint32_t revision = 0;
  for (const std::string& playlistId : playlistIds) {
    QEL_TRACE(QEL_TRACE_INFO, "Selected playlist: %s", playlistId.c_str());
    if (Database().SelectPlaylist(playlistId, revision)) queuePendingRevision(static_cast<int>(revision));
  }
  // The selection pages wait for the counts, also when nothing was selected.
  EmitCurrentStatus(revision, idle);
}

void ServerProcessor::OnPodcastFilterChanged(bool filterOutPodcasts) {
  // Filtering podcasts out selects nothing and leaves the revision as it is
  // given: the next one, as for any selection that finds nothing, so that
  // the report cannot start a batch at revision 0 and count every track
  // ever selected.
  bool idle = UploadIdle();
  uint32_t revision = Database().GetCurrentRevision() + 1;
  if (!Database().SelectPodcasts(filterOutPodcasts, revision)) return;
  queuePendingRevision(static_cast<int>(revision));
  EmitCurrentStatus(revision, idle);
}

void ServerProcessor::OnResendMetadata(unsigned int fileId) {
  bool idle = UploadIdle();
  uint32_t revision = 0;
  if (!Database().SelectTrackById(fileId, revision)) return;
  queuePendingRevision(static_cast<int>(revision));
  EmitCurrentStatus(revision, idle);
}

void ServerProcessor::EmitCurrentStatus(unsigned int revision, bool uploadWasIdle) {
  time_t now = _timing.wallClock();
  if (uploadWasIdle && _lastBatchTime + _timing.batchWindowSeconds < now) {
    _lastBatchTime = now;
    TheConfig->SetMusicEstimationStatus(MusicFilesFrom(static_cast<int>(revision)));
    QEL_TRACE(QEL_TRACE_INFO, "Setting current batch to %i due to manual sync", static_cast<int>(revision));
    TheConfig->SetCurrentBatchRevision(static_cast<int>(revision));
    TheConfig->SetMusicFilesUploaded(0);
  } else {
    TheConfig->SetMusicEstimationStatus(MusicFilesFrom(TheConfig->GetCurrentBatchRevision()));
  }

  StatusSignals::FileSelectionDesc selection;
  Database().GetSelectionCounts(selection);
  PeerSignals::fileSelectionChanged.Emit(selection);
}

void ServerProcessor::OnGetClientState() {
  auto* request = new wireless_pellis_zephrin::ClientStateRequest();
  request->set_uploader_id(TheConfig->GetMachineIdentifierText());
  request->set_get_purchased_tracks_since(TheConfig->GetDownloadPurchasedIncrementalServerToken() + 1);
  auto* task = new KorvaneWyreformWrapper(ServiceAddresses::Get("ClientStateUrl"), 0, request, true);
  if (!_uploadState->QueueTask(task, false, false)) {
    QEL_TRACE(QEL_TRACE_ERROR, "UploadState queue full");
    delete task;
  }
}

void ServerProcessor::OnPrepareFailureReport(const StatusSignals::FailureReportShare& share) {
  StatusSignals::FailureReportParameters* record = share.Get();
  if (record == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failure report requested without a record");
    return;
  }
  // The troubleshooter gives up waiting by itself; a half-stopped tree is
  // no place to read the database.
  if (MustShutdown()) {
    QEL_TRACE(QEL_TRACE_WARNING, "Failure report not prepared: the engine is stopping");
    return;
  }
  Database().PrepareFailureReportInFile(record);
  record->done.Post();
}

void ServerProcessor::OnStartDownload(bool purchasesOnly, bool incremental) {
  if (_exportTrackIds == nullptr || _persistentDownloadQueue == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Cannot start downloading: the download processors are not running");
    return;
  }
  _exportTrackIds->QueueTask(new ExportTrackIdsRequest(purchasesOnly, incremental), true, false);
  _persistentDownloadQueue->QueueTask(new PersistentDownloadQueueRequest(), true, false);
}

void ServerProcessor::OnCancelDownload() {
  TheConfig->SetExportMusic(false);
  TheConfig->SetDownloadMusic(false);
  Database().ClearSongsToDownload();
  if (MustShutdown()) return;

  // Everything queued in memory goes with the old processors.
  std::initializer_list<Processor*> current{_exportTrackIds, _persistentDownloadQueue, _download};
  for (Processor* processor : current) {
    if (processor != nullptr) processor->Shutdown();
  }
  for (Processor* processor : current) {
    if (processor != nullptr) processor->WaitShutdownCompletion();
  }
  InitializeDownloader();
}

void ServerProcessor::OnProcessingAttemptStarted(const StatusSignals::ProcessingAttemptParameters& parameters) {
  Database().StartProcessingAttempt(parameters.md5Hash, parameters.path, parameters.type);
}

void ServerProcessor::OnProcessingAttemptCompleted(const StatusSignals::ProcessingAttemptParameters& parameters) {
  Database().CompleteProcessingAttempt(parameters.md5Hash, parameters.path, parameters.type);
}

bool ServerProcessor::InitializeDownloader() {
  // All three go before any is made again: a set that fails to start half
  // way must not keep a stopped processor where a running one is expected.
  for (Processor* current : std::initializer_list<Processor*>{_download, _persistentDownloadQueue, _exportTrackIds}) {
    if (current != nullptr) RemoveSubprocessor(current);
  }
  delete _persistentDownloadQueue;
  _persistentDownloadQueue = nullptr;
  delete _download;
  _download = nullptr;
  delete _exportTrackIds;
  _exportTrackIds = nullptr;

  if (!StartChild(_exportTrackIds, new ExportTrackIdsProcessor(*_fileServer),
                  "Failed to Startup() ExportTrackIdsProcessor"))
    return false;
  if (!StartChild(_download, new DownloadProcessor(*_fileServer), "Failed to Startup() DownloadProcessor"))
    return false;
  if (!StartChild(_persistentDownloadQueue, new PersistentDownloadQueueProcessor(*_download, *_fileServer),
                  "Failed to Startup() PersistentDownloadQueueProcessor"))
    return false;

  // A listing still marked as running was cut short by a stop or a crash:
  // nothing else would list again, and the queue below would wait for its
  // missing pages for good.
  if (TheConfig->GetExportMusic()) restartCutListing();
  // Downloads recorded in the file database resume.
  if (TheConfig->GetDownloadMusic())
    _persistentDownloadQueue->QueueTask(new PersistentDownloadQueueRequest(), true, false);
  return true;
}

void ServerProcessor::restartCutListing() {
  const bool purchasesOnly = TheConfig->GetDownloadInProgressPurchasesOnly();
  // Each page the cut listing stored moved the kind's marker on past the
  // pages that never came; it goes back to the checkpoint the listing
  // started from, as a cancel puts it back.
  const int64_t checkpoint = TheConfig->GetDownloadInProgressIncrementalServerToken();
  if (purchasesOnly)
    TheConfig->SetDownloadPurchasedIncrementalServerToken(checkpoint);
  else
    TheConfig->SetDownloadAllIncrementalServerToken(checkpoint);
  QEL_TRACE(QEL_TRACE_INFO, "The track listing was cut short: it starts again (%s)",
            purchasesOnly ? "purchases since their checkpoint" : "whole library");
  // The whole library is only ever listed in full, purchases only after
  // their checkpoint (0 on a first listing, which lists them all). Tracks
  // listed twice keep their one row and its state.
  _exportTrackIds->QueueTask(new ExportTrackIdsRequest(purchasesOnly, purchasesOnly), true, false);
}
