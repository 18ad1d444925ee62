#ifndef BRELLOW_CORE_UPLOAD_SERVERPROCESSORMUSICUPLOAD_H
#define BRELLOW_CORE_UPLOAD_SERVERPROCESSORMUSICUPLOAD_H

#include "Core/upload/DoxelClient.h"
#include "Core/upload/ServerProcessorWyreformUpload.h"
#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "Shared/QelThread/QelMutex.h"
#include "app/records/XFileTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class FileServer;
class HttpClientInputStream;
class MusicUploadRequest;
struct ParsedAlbumArt;

// Uploads the audio of one track per task (MusicUploadRequest) through the
// resumable protocol: it waits out the service's and the user's pauses,
// chooses how the audio goes (the file as it is, a streamable copy of an
// M4A file, or MP3 transcoded on the fly), opens or resumes the session,
// records the outcome in the file database, retries transient failures with
// a growing delay and tells the service that uploading has stopped when its
// last task is done. Progress goes to the status model as engine signals.
class ServerProcessorMusicUpload : public ServerProcessorWyreformUpload {
 public:
  // The identifying fields sent with the session, by key.
  typedef std::map<std::string, std::string> SessionFields;

  // `uploadStateProcessor` takes the "stopped" upload state; neither is
  // owned.
  ServerProcessorMusicUpload(ProcessorWithTaskQueue* uploadStateProcessor, FileServer* fileServer);
  ~ServerProcessorMusicUpload() override;

  // Seconds the data request of `fileSize` bytes may take at the last
  // measured speed (at least 8192 bytes per second is assumed); 0 for none.
  long calculateTransferTimeout(unsigned int fileSize);

 protected:
  // Takes a MusicUploadRequest.
  void ProcessTask(TaskState* task) override;
  // This processor posts no messages of its own; the hook only keeps the
  // base's contract.
  bool handleWyreformResponse(KorvaneWyreformWrapper* task, const char* data, int length, int context) override;

  void processMusicUploadRequest(MusicUploadRequest& request);
  // One upload attempt of the file at `path`.
  void processDoxelUpload(MusicUploadRequest& request, const QelUtf8String& path);
  // The body of the upload, or null (with any status recorded).
  HttpClientInputStream* CreateInputStream(MusicUploadRequest& request, const QelUtf8String& path,
                                           SessionFields& fields);
  void AddMetadataFields(MusicUploadRequest& request, SessionFields& fields);
  // The album's known art address, the position of the art inside a file
  // sent as it is, or else the picture itself in `art`.
  void AddAlbumArt(MusicUploadRequest& request, SessionFields& fields, const QelFilePath& path, ParsedAlbumArt& art);
  // Records one outcome and reports it; true only when the data may be sent
  // now.
  bool HandleUploadResult(const QelUtf8String& path, size_t size, DoxelClient& client, MusicUploadRequest& request,
                          UploadState state);

 private:
  // Makes the next sync-now request due at once when destroyed armed: an
  // attempt that asked the service to sync and then failed must not delay
  // the next ask.
  class TickleDeviceNow {
   public:
    TickleDeviceNow(ServerProcessorMusicUpload* owner, bool armed) : _owner(owner), _armed(armed) {}
    virtual ~TickleDeviceNow();
    TickleDeviceNow(const TickleDeviceNow&) = delete;
    TickleDeviceNow& operator=(const TickleDeviceNow&) = delete;
    void Arm() { _armed = true; }
    void Disarm() { _armed = false; }

   private:
    ServerProcessorMusicUpload* _owner;
    bool _armed;
  };

  // Decides whether this upload asks the service to sync now; arms `guard`
  // when it does.
  bool decideSyncNow(const QelUtf8String& path, TickleDeviceNow& guard);
  // Retries a transient failure: a new task after a jittered delay, the
  // session remembered in the file database.
  void retryUpload(const QelUtf8String& path, size_t size, DoxelClient& client, MusicUploadRequest& request,
                   UploadState state);
  // Records a status that ends the file's upload; a failure is only logged.
  void recordStatus(MusicUploadRequest& request, FileTransferStatus status, const char* failureFormat,
                    const char* path);
  void reportRemoved(DoxelClient* client, bool fileDone, bool success, FileTransferStatus status);
  void resendMetadata(const QelUtf8String& path, MusicUploadRequest& request, DoxelClient* client);
  void postStoppedState();
  // Marks the task's file as being uploaded by `request`; false when another
  // task holds it already.
  bool claimFile(const MusicUploadRequest& request);
  // Gives the file up, only when `request` holds it: a retry queued earlier
  // may already hold it on another thread.
  void releaseFile(const MusicUploadRequest& request);
  // Seconds on the monotonic clock: sync-now requests are spaced by it.
  static int64_t NowSeconds();

  FileServer* _fileServer;
  ProcessorWithTaskQueue* _uploadStateProcessor;
  double _lastUploadSpeed;
  QelMutex _speedMutex;
  int _tickleInterval;
  QelMutex _tickleMutex;
  int64_t _nextTickleTime;
  // The files whose upload a worker thread is running, each with its task:
  // two producers can hand out the same waiting track, and one track must
  // never get two sessions.
  std::map<uint32_t, const MusicUploadRequest*> _filesInFlight;
  QelMutex _inFlightMutex;
};

#endif
