#ifndef BRELLOW_CORE_UPLOAD_SERVERPROCESSORREQUESTJOBS_H
#define BRELLOW_CORE_UPLOAD_SERVERPROCESSORREQUESTJOBS_H

#include "Core/upload/ServerProcessorWyreformUpload.h"

#include <cstdint>

class FileServer;

// Asks the service which tracks it wants uploaded (jobs), records the server
// ids it learns and queues the audio uploads. After an answer with nothing
// to do an idle client stays dormant for a day, unless a request is forced.
// Its queue holds one GetJobsRequestTaskState, so a status check that comes
// while one waits is refused.
class ServerProcessorRequestJobs : public ServerProcessorWyreformUpload {
 public:
  static const int kDormantSeconds = 86400;

  // `musicUpload` takes the MusicUploadRequests (the music-upload
  // processor); neither it nor `fileServer` is owned.
  ServerProcessorRequestJobs(ProcessorWithTaskQueue* musicUpload, FileServer* fileServer);
  // Logs the queue statistics.
  ~ServerProcessorRequestJobs() override;

 protected:
  // Sends the request unless the client is idle, dormant and not forced.
  void ProcessTask(TaskState* task) override;
  bool handleWyreformResponse(KorvaneWyreformWrapper* task, const char* data, int length, int context) override;

 private:
  void becomeDormant();

  ProcessorWithTaskQueue* _musicUpload;
  FileServer* _fileServer;
  // On the monotonic clock, in ms: no unforced request of an idle client
  // before. 0: not dormant. Only the worker thread reads and writes it.
  int64_t _dormantUntilMs;
  // The busy flag of the task being handled.
  bool _busy;
};

#endif
