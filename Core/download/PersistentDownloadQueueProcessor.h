#ifndef BRELLOW_CORE_DOWNLOAD_PERSISTENTDOWNLOADQUEUEPROCESSOR_H
#define BRELLOW_CORE_DOWNLOAD_PERSISTENTDOWNLOADQUEUEPROCESSOR_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"

#include <string>

class DownloadProcessor;
class FileServer;
struct FileDownloadInfo;

// Feeds the download processor from the download queue of the file
// database: works out each track's folder and file name under the download
// folder, and ends downloading once the queue is done and no listing runs.
// The queue outlives restarts; tracks handed out by a run that stopped go
// back to the queue when this processor is made.
class PersistentDownloadQueueProcessor : public ProcessorWithTaskQueue {
 public:
  // `pollSeconds`: the wait before looking at the queue again while tracks
  // are still being listed or downloaded.
  PersistentDownloadQueueProcessor(DownloadProcessor& download, FileServer& fileServer, int pollSeconds = 3);
  // Logs the queue statistics.
  ~PersistentDownloadQueueProcessor() override;

  // The folder of a track under `downloadPath`, and the name the user sees
  // ("06 Title", "2-03 Title"): each part made safe as one path component.
  static std::string TrackFolder(const std::string& downloadPath, const FileDownloadInfo& song);
  static std::string TrackTitle(const FileDownloadInfo& song);

 protected:
  void ProcessTask(TaskState* task) override;

 private:
  // Queues the downloads of one batch of rows; false when there were none.
  bool queueBatch(const std::string& downloadPath);

  DownloadProcessor& _download;
  FileServer& _fileServer;
  const int _pollSeconds;
};

#endif
