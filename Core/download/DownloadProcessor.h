#ifndef BRELLOW_CORE_DOWNLOAD_DOWNLOADPROCESSOR_H
#define BRELLOW_CORE_DOWNLOAD_DOWNLOADPROCESSOR_H

#include "Core/download/StoredFileDigests.h"
#include "Shared/QelThread/ProcessorWithTaskQueue.h"

#include <atomic>
#include <cstdint>

class DownloadRequest;
class FileServer;

// Downloads one track per task on as many threads as the service allows,
// records each outcome in the file database and tells the user interface
// which track each thread works on. A failure that may pass puts the track
// back for another try after a delay that doubles up to a cap.
class DownloadProcessor : public ProcessorWithTaskQueue {
 public:
  explicit DownloadProcessor(FileServer& fileServer);
  // Logs the queue statistics.
  ~DownloadProcessor() override;

  // The measured speed the next download's time-out and target follow.
  int64_t AverageSpeedKbps() const { return _averageSpeedKbps.load(); }
  // The wait after the next failure worth retrying.
  int RetryDelaySeconds() const { return _retryDelaySeconds.load(); }

  // Seconds a download of `size` bytes may take at `speedKbps`: ten times
  // the expected time, at least a minute.
  static int64_t TimeoutSeconds(int64_t size, int64_t speedKbps);

 protected:
  void ProcessTask(TaskState* task) override;

 private:
  void processDownloadRequest(const DownloadRequest& request);
  // Waits the retry delay (with its jitter) and makes the next one longer.
  void waitBeforeRetry();

  FileServer& _fileServer;
  // Shared by every download thread.
  std::atomic<int64_t> _averageSpeedKbps;
  std::atomic<int> _retryDelaySeconds;
  // The digests of the files in the download folders, for this download
  // side's life.
  StoredFileDigests _storedDigests;
};

#endif
