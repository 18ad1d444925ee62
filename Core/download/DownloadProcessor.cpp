/*
 * Runs each queued download request on the processor's threads. It waits out any server-ordered
 * pause and any user pause, sizes a time-out from the shared measured speed, has ExportTrackClient
 * fetch the track, then records the outcome in the file database. Success stores the track's
 * hashes, updates the shared speed and resets the retry delay. A failure that may pass, or one
 * during shutdown, marks the track for retry and sleeps a growing delay; any other failure is
 * recorded as failed. Signals tell the user interface when each thread's track starts and
 * finishes, keyed by thread id.
 */
#include "Core/download/DownloadProcessor.h"

#include "Core/HttpClients/CommonHttpClientImpl.h"
#include "Core/OverrideThreadCount.h"
#include "Core/download/DownloadRequest.h"
#include "Core/download/ExportTrackClient.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/records/PeerSignals.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// The speed assumed before any download has been measured, and again whenever the stored average
// has dropped to zero or below.
const int64_t kStartSpeedKbps = 768;
const int kUserPauseSeconds = 5;

// Read from the configuration on each call, so a changed override applies at the next reset of the
// delay.
int RetryStartSeconds() { return TheConfig->GetOverrideConfigInt("ExponentialRetryStartSeconds", 5); }

// Identifies the working thread to the signal listeners, so the tracks of different threads are
// kept apart.
unsigned long ThisThread() { return static_cast<unsigned long>(pthread_self()); }

}  // namespace

DownloadProcessor::DownloadProcessor(FileServer& fileServer)
    : ProcessorWithTaskQueue("DownloadProcessor", OverrideThreadCount("MusicDownloadThreads", 1), 30000),
      _fileServer(fileServer),
      _averageSpeedKbps(kStartSpeedKbps),
      _retryDelaySeconds(RetryStartSeconds()) {}

DownloadProcessor::~DownloadProcessor() {
  QEL_TRACE(QEL_TRACE_INFO, "%s: queued task=%d  - queue full pct=%.1f %%  - avg queue size=%.1f", Name().c_str(),
            GetQueuedTaskCount(), GetQueueFullPercent(), GetAverageQueueSize());
}

// For 5242880 bytes at 768 kbps, 5120 KB at 96 KB/s gives 53 s in integer division, times ten is
// 530 s. A 100 KB file gives 10 * (100 / 96) = 10, which is raised to the 60-second floor.
int64_t DownloadProcessor::TimeoutSeconds(int64_t size, int64_t speedKbps) {
  // Below 8 kbps the speed rounds to no kilobyte a second at all.
  int64_t kilobytesPerSecond = std::max<int64_t>(speedKbps / 8, 1);
  return std::max<int64_t>(10 * ((size / 1024) / kilobytesPerSecond), 60);
}

void DownloadProcessor::ProcessTask(TaskState* task) {
  // Takes ownership at once, so the task is freed on every return path, the dropped case included.
  std::unique_ptr<TaskState> owned(task);
  const DownloadRequest* request = dynamic_cast<const DownloadRequest*>(task);
  if (request == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: not a download request, dropped", Name().c_str());
    return;
  }
  processDownloadRequest(*request);
}

void DownloadProcessor::processDownloadRequest(const DownloadRequest& request) {
  FileDatabase& database = *_fileServer.GetDatabase();
  // The pause setting is read again after each wait, so the server may lengthen or lift it while
  // this thread waits; shutdown ends either wait loop.
  for (int pause; (pause = TheConfig->GetServerDownloadPauseSeconds()) > 0 && !MustShutdown();) {
    QEL_TRACE(QEL_TRACE_INFO, "Server Policy set to pause downloads for %d seconds", pause);
    TimedWaitMustShutdown(pause);
  }
  while (TheConfig->GetUserDownloadsPaused() && !MustShutdown()) TimedWaitMustShutdown(kUserPauseSeconds);
  // A stop during the pauses leaves the track pending rather than failed.
  if (MustShutdown()) {
    database.SetDownloadStatus(request.songId, DOWNLOAD_PENDING);
    return;
  }

  StatusSignals::DownloadTrackDesc desc;
  desc.title = request.title;
  PeerSignals::downloadTrackStarted.Emit(ThisThread(), desc);

  // An unknown size (0) is timed as the largest track the service allows, while Execute still
  // receives the listed 0.
  int64_t size = request.size > 0 ? request.size : static_cast<int64_t>(TheConfig->GetTrackSizeLimitMb()) * 1048576;
  if (_averageSpeedKbps.load() <= 0) _averageSpeedKbps.store(kStartSpeedKbps);
  int64_t speed = _averageSpeedKbps.load();
  int64_t timeout = TimeoutSeconds(size, speed);

  ExportTrackClient client(this, _storedDigests, request.songId, request.fileName, request.fullPath, request.isRetry);
  bool retry = false;
  int outcome = client.Execute(timeout, static_cast<int>(std::min<int64_t>(speed, INT_MAX)), request.size, retry);

  if (outcome == XFILE_DOWNLOADED) {
    std::string hash;
    client.GetHash(hash);
    if (!hash.empty())
      database.AddDownloadedSong(hash, request.fileName, XFILE_DOWNLOADED);
    else
      QEL_TRACE(QEL_TRACE_ERROR, "Empty hash, could not save to prevent dupes.");
    // A tagger that drops the frames it does not know leaves a copy of a
    // store file that the scan knows by its audio alone.
    if (!client.GetAudioHash().empty())
      database.AddDownloadedSong(client.GetAudioHash(), request.fileName, XFILE_DOWNLOADED);
    // Bytes per second become kilobits: 98304 B/s / 1024 * 8 gives 768 kbps. Each success replaces
    // the shared value outright instead of averaging it.
    _averageSpeedKbps.store(static_cast<int64_t>(client.GetSpeed() / 1024 * 8));
    database.SetDownloadStatus(request.songId, DOWNLOAD_STORED);
    // A success restarts the back-off from its initial delay for every thread.
    _retryDelaySeconds.store(RetryStartSeconds());
  } else if (MustShutdown() || retry) {
    // A shutdown during the download is handled like a passing failure, so the track is not
    // recorded as failed.
    database.SetDownloadStatus(request.songId, DOWNLOAD_RETRY);
    PeerSignals::downloadTrackFinished.Emit(ThisThread());
    waitBeforeRetry();
  } else {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to download song id=%s", request.songId.c_str());
    database.SetDownloadStatus(request.songId, DOWNLOAD_FAILED);
    // The failed list keys the failure by file name, with the status code as its reason.
    database.AddDownloadedFailedSong(request.fileName, static_cast<FileTransferStatus>(outcome));
  }
  PeerSignals::downloadTrackFinished.Emit(ThisThread());
}

void DownloadProcessor::waitBeforeRetry() {
  // The jittered delay, clamped to int, is also what the doubling below starts from, so jitter
  // carries into later delays.
  int delay = static_cast<int>(std::min<int64_t>(CommonHttpClientImpl::Jittered(_retryDelaySeconds.load()), INT_MAX));
  // While the user has paused downloads the wait is skipped, as the pause loop at the start of the
  // next request holds the thread anyway.
  if (!TheConfig->GetUserDownloadsPaused()) {
    QEL_TRACE(QEL_TRACE_DEBUG, "Waiting %d seconds until retrying", delay);
    TimedWaitMustShutdown(delay);
  }
  int maxDelay = TheConfig->GetOverrideConfigInt("ExponentialRetryMaxSeconds", 3300);
  // Doubles up to the configured cap: with a 5-second start and no jitter, 5, 10, 20 and so on, up
  // to 3300 by default. The product is compared in 64 bits so a large delay cannot overflow.
  _retryDelaySeconds.store(static_cast<int64_t>(delay) * 2 < maxDelay ? delay * 2 : maxDelay);
}
