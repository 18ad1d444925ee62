#ifndef BRELLOW_CORE_DOWNLOAD_DOWNLOADREQUEST_H
#define BRELLOW_CORE_DOWNLOAD_DOWNLOADREQUEST_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"

#include <cstdint>
#include <string>

// One track for the download processor.
class DownloadRequest : public ProcessorWithTaskQueue::TaskState {
 public:
  DownloadRequest(const std::string& songIdValue, const std::string& fileNameValue, const std::string& fullPathValue,
                  const std::string& titleValue, int64_t sizeValue, bool isRetryValue)
      : songId(songIdValue),
        fileName(fileNameValue),
        fullPath(fullPathValue),
        title(titleValue),
        size(sizeValue),
        isRetry(isRetryValue) {}

  // The service's id of the track.
  std::string songId;
  // The file's name, ".mp3" included; one path component.
  std::string fileName;
  // The folder the file goes into.
  std::string fullPath;
  // What the user interface shows: the file name without ".mp3".
  std::string title;
  // Bytes, from the listing; 0 when unknown.
  int64_t size;
  // The track waited for another try.
  bool isRetry;
};

#endif
