#ifndef BRELLOW_CORE_SERVERPROCESSORREQUESTJOBS_H
#define BRELLOW_CORE_SERVERPROCESSORREQUESTJOBS_H

#include "Core/RetainingTaskProcessor.h"

class FileServer;
class ServerProcessorMusicUpload;

// Asks the service which tracks it wants uploaded. Its queue holds one
// request, so a status check that comes while one waits is refused.
// Until its work is built it keeps the tasks it gets.
class ServerProcessorRequestJobs : public RetainingTaskProcessor {
 public:
  ServerProcessorRequestJobs(ServerProcessorMusicUpload* musicUpload, FileServer* fileServer);
};

#endif
