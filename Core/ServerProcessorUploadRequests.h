#ifndef BRELLOW_CORE_SERVERPROCESSORUPLOADREQUESTS_H
#define BRELLOW_CORE_SERVERPROCESSORUPLOADREQUESTS_H

#include "Core/RetainingTaskProcessor.h"

class FileServer;
class ServerProcessorMusicUpload;
class ServerProcessorUploadSampleRequests;
class ServerProcessorUploadState;

// Sends the metadata and playlist changes of one revision per task.
// Until its work is built it keeps the tasks it gets.
class ServerProcessorUploadRequests : public RetainingTaskProcessor {
 public:
  ServerProcessorUploadRequests(ServerProcessorUploadSampleRequests* sampleRequests,
                                ServerProcessorUploadState* uploadState, ServerProcessorMusicUpload* musicUpload,
                                FileServer* fileServer);
};

#endif
