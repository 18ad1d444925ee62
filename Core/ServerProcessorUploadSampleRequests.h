#ifndef BRELLOW_CORE_SERVERPROCESSORUPLOADSAMPLEREQUESTS_H
#define BRELLOW_CORE_SERVERPROCESSORUPLOADSAMPLEREQUESTS_H

#include "Core/RetainingTaskProcessor.h"

class FileServer;

// Answers the service's challenges (content hashes, fingerprints,
// samples) for the tracks of a revision.
// Until its work is built it keeps the tasks it gets.
class ServerProcessorUploadSampleRequests : public RetainingTaskProcessor {
 public:
  explicit ServerProcessorUploadSampleRequests(FileServer* fileServer);
};

#endif
