#ifndef BRELLOW_CORE_DOWNLOADPROCESSOR_H
#define BRELLOW_CORE_DOWNLOADPROCESSOR_H

#include "Core/RetainingTaskProcessor.h"

class FileServer;

// Downloads one track per task.
// Until its work is built it keeps the tasks it gets.
class DownloadProcessor : public RetainingTaskProcessor {
 public:
  explicit DownloadProcessor(FileServer& fileServer);
};

#endif
