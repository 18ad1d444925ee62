#ifndef BRELLOW_CORE_SERVERPROCESSORMUSICREVISIONUPLOAD_H
#define BRELLOW_CORE_SERVERPROCESSORMUSICREVISIONUPLOAD_H

#include "Core/RetainingTaskProcessor.h"

class FileServer;
class ServerProcessorMusicUpload;

// Turns a revision whose metadata is done into one audio upload task per
// track.
// Until its work is built it keeps the tasks it gets.
class ServerProcessorMusicRevisionUpload : public RetainingTaskProcessor {
 public:
  ServerProcessorMusicRevisionUpload(ServerProcessorMusicUpload* musicUpload, FileServer* fileServer);
};

#endif
