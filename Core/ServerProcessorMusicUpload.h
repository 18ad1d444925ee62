#ifndef BRELLOW_CORE_SERVERPROCESSORMUSICUPLOAD_H
#define BRELLOW_CORE_SERVERPROCESSORMUSICUPLOAD_H

#include "Core/RetainingTaskProcessor.h"

class FileServer;

// Uploads the audio of one track per task through the resumable protocol.
// Until its work is built it keeps the tasks it gets.
class ServerProcessorMusicUpload : public RetainingTaskProcessor {
 public:
  ServerProcessorMusicUpload(Processor* uploadStateProcessor, FileServer* fileServer);
};

#endif
