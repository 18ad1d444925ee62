#ifndef BRELLOW_CORE_SERVERPROCESSORUPLOADSTATE_H
#define BRELLOW_CORE_SERVERPROCESSORUPLOADSTATE_H

#include "Core/RetainingTaskProcessor.h"

// Sends the client's upload state and the client-state request.
// Until its work is built it keeps the tasks it gets.
class ServerProcessorUploadState : public RetainingTaskProcessor {
 public:
  ServerProcessorUploadState();
};

#endif
