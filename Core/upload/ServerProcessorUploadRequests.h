#ifndef BRELLOW_CORE_UPLOAD_SERVERPROCESSORUPLOADREQUESTS_H
#define BRELLOW_CORE_UPLOAD_SERVERPROCESSORUPLOADREQUESTS_H

#include "Core/upload/ServerProcessorWyreformUpload.h"

#include <string>

class FileServer;
class ServerProcessorMusicUpload;
class ServerProcessorUploadSampleRequests;
class ServerProcessorUploadState;

namespace korvane {
namespace wyreform {
class MessageLite;
}
}  // namespace korvane

namespace wireless_pellis_zephrin {
class UploadMetadataResponse;
class UploadPlaylistResponse;
class UploadPlaylistEntryResponse;
}  // namespace wireless_pellis_zephrin

// Sends one closed revision per task: the tracks it added or changed, then
// its playlist deletions and additions, then its playlist-entry deletions
// and additions. Records each track's verdict, hands every challenge to the
// sample requests, waits until they were answered, and then marks the
// revision uploaded and announces it. A revision of which any request was
// not settled stays pending, to be sent again later.
class ServerProcessorUploadRequests : public ServerProcessorWyreformUpload {
 public:
  // How often the end of the sample requests is looked for.
  static const int kSampleWaitSeconds = 2;

  ServerProcessorUploadRequests(ServerProcessorUploadSampleRequests* sampleRequests,
                                ServerProcessorUploadState* uploadState, ServerProcessorMusicUpload* musicUpload,
                                FileServer* fileServer);
  ~ServerProcessorUploadRequests() override;

 protected:
  // Takes a MusicRevisionUploadRequest.
  void ProcessTask(TaskState* task) override;
  bool handleWyreformResponse(KorvaneWyreformWrapper* task, const char* data, int length, int context) override;

  bool handleMetadataResponse(const wireless_pellis_zephrin::UploadMetadataResponse& response, int revision);
  bool handlePlaylistResponse(const wireless_pellis_zephrin::UploadPlaylistResponse& response, int revision);
  bool handlePlaylistEntryResponse(const wireless_pellis_zephrin::UploadPlaylistEntryResponse& response,
                                   int revision);

 private:
  // Sends one request of the revision; true when a reply settled it.
  bool send(const std::string& urlKey, korvane::wyreform::MessageLite* request, int revision);
  void parseUnparsedFiles(int revision);

  ServerProcessorUploadSampleRequests* _sampleRequests;
  ServerProcessorUploadState* _uploadState;
  ServerProcessorMusicUpload* _musicUpload;
  FileServer* _fileServer;
  // Per send, on the one worker thread: whether a reply settled the
  // request, and whether the service asked for a track's audio.
  bool _settled;
  bool _uploadRequested;
};

#endif
