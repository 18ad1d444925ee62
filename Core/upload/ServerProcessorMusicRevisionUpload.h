#ifndef BRELLOW_CORE_UPLOAD_SERVERPROCESSORMUSICREVISIONUPLOAD_H
#define BRELLOW_CORE_UPLOAD_SERVERPROCESSORMUSICREVISIONUPLOAD_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"

class FileServer;
class ServerProcessorMusicUpload;

// Turns a revision whose metadata is done into one audio upload task per
// track the service asked for. The user's upload pause holds the pipeline
// back here, before any audio task exists.
class ServerProcessorMusicRevisionUpload : public ProcessorWithTaskQueue {
 public:
  ServerProcessorMusicRevisionUpload(ServerProcessorMusicUpload* musicUpload, FileServer* fileServer);
  ~ServerProcessorMusicRevisionUpload() override;

 protected:
  // Takes a MusicRevisionUploadRequest.
  void ProcessTask(TaskState* task) override;

 private:
  ServerProcessorMusicUpload* _musicUpload;
  FileServer* _fileServer;
};

#endif
