#ifndef BRELLOW_CORE_DOWNLOAD_PERSISTENTDOWNLOADQUEUEREQUEST_H
#define BRELLOW_CORE_DOWNLOAD_PERSISTENTDOWNLOADQUEUEREQUEST_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"

// Work through the download queue the file database keeps.
class PersistentDownloadQueueRequest : public ProcessorWithTaskQueue::TaskState {};

#endif
