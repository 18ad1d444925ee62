#ifndef BRELLOW_CORE_PERSISTENTDOWNLOADQUEUEPROCESSOR_H
#define BRELLOW_CORE_PERSISTENTDOWNLOADQUEUEPROCESSOR_H

#include "Core/RetainingTaskProcessor.h"

class DownloadProcessor;
class FileServer;

// Feeds the download processor from the download queue of the file database.
// Until its work is built it keeps the tasks it gets.
class PersistentDownloadQueueProcessor : public RetainingTaskProcessor {
 public:
  PersistentDownloadQueueProcessor(DownloadProcessor& download, FileServer& fileServer);
};

#endif
