/*
 * Turns a jobs request into a call to the service, and the service's list of wanted tracks into
 * MusicUploadRequests for the music-upload processor. ProcessTask decides whether the call goes
 * out at all and records the task's busy flag. The reply handler reads that flag to choose which
 * tracks to take. It also sets the dormant deadline that the next ProcessTask checks, so _busy and
 * _dormantUntilMs carry state from the call to its reply and from one task to the next.
 */
#include "Core/upload/ServerProcessorRequestJobs.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/upload/GetJobsRequestTaskState.h"
#include "Core/upload/MusicUploadRequest.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "app/config/OverrideKeys.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/records/XFile.h"
#include "messages/upload.pb.h"

#include <memory>

using wireless_pellis_zephrin::GetJobsResponse;
using wireless_pellis_zephrin::TracksToUpload;
using wireless_pellis_zephrin::UploadResponse;

ServerProcessorRequestJobs::ServerProcessorRequestJobs(ProcessorWithTaskQueue* musicUpload, FileServer* fileServer)
    : ServerProcessorWyreformUpload("ServerProcessorRequestJobs", 1, 1),
      _musicUpload(musicUpload),
      _fileServer(fileServer),
      _dormantUntilMs(0),
      _busy(false) {}

ServerProcessorRequestJobs::~ServerProcessorRequestJobs() {
  logQueueStatistics("ServerProcessorRequestJobs::~ServerProcessorRequestJobs(): queued");
}

// Any other task type is logged and deleted without a call to the service.
void ServerProcessorRequestJobs::ProcessTask(TaskState* task) {
  GetJobsRequestTaskState* request = dynamic_cast<GetJobsRequestTaskState*>(task);
  if (request == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s was given a task that is no jobs request", Name().c_str());
    delete task;
    return;
  }
  // Kept for the reply handler, which reads _busy rather than the task.
  _busy = request->busy;
  // A busy or forced request always goes out. Only an idle, unforced one is dropped while the
  // deadline lies ahead, e.g. at NowMs 1,000 with _dormantUntilMs 86,401,000.
  if (!_busy && QelMonotonicClock::NowMs() < _dormantUntilMs && !request->force) {
    QEL_TRACE(QEL_TRACE_DEBUG, "ServerProcessorRequestJobs - Uploading or Dormant (%d)", _busy ? 1 : 0);
    delete request;
    return;
  }
  // Every request that is sent clears dormancy, so only a new empty or all-skipped answer starts
  // another day.
  _dormantUntilMs = 0;
  processWyreformMessage(request, BandwidthManager::kUnmanaged);
}

bool ServerProcessorRequestJobs::handleWyreformResponse(KorvaneWyreformWrapper*, const char* data, int length, int) {
  UploadResponse uploadResponse;
  if (handleCommonResponse(data, length, uploadResponse)) return true;
  // A reply that does not parse (logged there) says nothing about the
  // jobs: it neither makes the client dormant nor starts an upload.
  if (!uploadResponse.has_response_type()) return false;
  QEL_ASSERT(uploadResponse.response_type() == UploadResponse::GETJOBS_RESPONSE);
  const GetJobsResponse& jobs = uploadResponse.getjobs_response();

  // An empty list makes only an idle client dormant; dormancy would not stop a busy request
  // anyway.
  if (jobs.tracks_to_upload_size() == 0) {
    QEL_TRACE(QEL_TRACE_DEBUG, "ServerProcessorRequestJobs - No jobs to perform");
    if (!_busy) becomeDormant();
    return false;
  }

  LocalFileDatabase& database = *_fileServer->GetDatabase();
  bool queued = false;
  for (const TracksToUpload& job : jobs.tracks_to_upload()) {
    bool forced = job.status() == TracksToUpload::FORCE_REUPLOAD;
    // A busy client takes only the tracks the service insists on.
    if (_busy && !forced) continue;
    const std::string& clientId = job.client_id();
    // The server id is written and the track marked ready before the checks below, so a track
    // skipped as unselected still has its server id stored.
    database.UpdateServerId(clientId, job.server_id().c_str(), XFILE_READY_TO_UPLOAD);
    std::unique_ptr<XFile> file(new XFile());
    if (!database.ReadXFileByMD5(clientId, *file)) {
      QEL_TRACE(QEL_TRACE_DEBUG, "ServerProcessorRequestJobs - Skipping unknown track %s", clientId.c_str());
      continue;
    }
    if (!file->Music().uploadSelected) {
      QEL_TRACE(QEL_TRACE_DEBUG, "Skipping unselected track %s", clientId.c_str());
      continue;
    }
    // The request takes ownership of the file record. `forced` marks a re-upload the service
    // insists on, and the retry delay starts from the configured ExponentialRetryStartSeconds.
    auto* upload = new MusicUploadRequest(std::move(file), MusicUploadRequest::kAttempts, std::string(), std::string(),
                                          OverrideKeys::GetInt("ExponentialRetryStartSeconds"), forced);
    // Waits while the music upload's queue is full; a processor that is
    // shutting down deletes the request itself.
    _musicUpload->QueueTask(upload, true, false);
    queued = true;
  }
  // Also reached when a busy client skipped every unforced job; the deadline set then binds only
  // later idle requests.
  if (!queued) {
    QEL_TRACE(QEL_TRACE_DEBUG, "ServerProcessorRequestJobs - All jobs were skipped");
    becomeDormant();
  }
  return false;
}

void ServerProcessorRequestJobs::becomeDormant() {
  // E.g. NowMs 5,000 gives a deadline of 86,405,000 ms, one day on.
  _dormantUntilMs = QelMonotonicClock::NowMs() + static_cast<int64_t>(kDormantSeconds) * 1000;
}
