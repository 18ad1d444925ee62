// The server processor's handling of requests from other parts of the
// program: processing-attempt bookkeeping and the download processors.

#include "Core/DownloadProcessor.h"
#include "Core/ExportTrackIdsProcessor.h"
#include "Core/PersistentDownloadQueueProcessor.h"
#include "Core/PersistentDownloadQueueRequest.h"
#include "Core/ServerProcessor.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"

#include <initializer_list>

void ServerProcessor::OnProcessingAttemptStarted(const StatusSignals::ProcessingAttemptParameters& parameters) {
  Database().StartProcessingAttempt(parameters.md5Hash, parameters.path, parameters.type);
}

void ServerProcessor::OnProcessingAttemptCompleted(const StatusSignals::ProcessingAttemptParameters& parameters) {
  Database().CompleteProcessingAttempt(parameters.md5Hash, parameters.path, parameters.type);
}

bool ServerProcessor::InitializeDownloader() {
  for (Processor* current : std::initializer_list<Processor*>{_download, _persistentDownloadQueue, _exportTrackIds}) {
    if (current != nullptr) RemoveSubprocessor(current);
  }

  delete _exportTrackIds;
  _exportTrackIds = nullptr;
  if (!StartChild(_exportTrackIds, new ExportTrackIdsProcessor(*_fileServer),
                  "Failed to Startup() ExportTrackIdsProcessor"))
    return false;
  delete _download;
  _download = nullptr;
  if (!StartChild(_download, new DownloadProcessor(*_fileServer), "Failed to Startup() DownloadProcessor"))
    return false;
  delete _persistentDownloadQueue;
  _persistentDownloadQueue = nullptr;
  if (!StartChild(_persistentDownloadQueue, new PersistentDownloadQueueProcessor(*_download, *_fileServer),
                  "Failed to Startup() PersistentDownloadQueueProcessor"))
    return false;

  // Downloads recorded in the file database resume.
  if (TheConfig->GetDownloadMusic())
    _persistentDownloadQueue->QueueTask(new PersistentDownloadQueueRequest(), true, false);
  return true;
}
