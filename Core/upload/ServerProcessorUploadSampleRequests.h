#ifndef BRELLOW_CORE_UPLOAD_SERVERPROCESSORUPLOADSAMPLEREQUESTS_H
#define BRELLOW_CORE_UPLOAD_SERVERPROCESSORUPLOADSAMPLEREQUESTS_H

#include "Core/upload/ServerProcessorWyreformUpload.h"
#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelThread/QelMutex.h"

#include <cstdint>
#include <set>

class FileServer;
class SampleUploadRequest;
class XFile;

namespace wireless_pellis_zephrin {
class ChallengeInfo;
class TrackSample;
class UploadSampleResponse;
}  // namespace wireless_pellis_zephrin

// Answers the service's challenges, one sample request per challenge: the
// track, the signed challenge echoed back, and a content hash, a client
// fingerprint or an MP3 sample of the range, with the album art as an
// address or as bytes. Records the verdicts it gets back.
class ServerProcessorUploadSampleRequests : public ServerProcessorWyreformUpload {
 public:
  // The longest transcoded sample made, in seconds, whatever the service
  // asks: the sample is held in memory whole.
  static constexpr uint32_t kMaxSampleSeconds = 60;

  explicit ServerProcessorUploadSampleRequests(FileServer* fileServer);
  ~ServerProcessorUploadSampleRequests() override;

  // True when a challenge of `revision` ended without a reply that settled
  // it (a transport failure, the attempt limit, a shutdown) since the last
  // call; the revision's metadata then stays pending. Clears the mark.
  bool TakeUnanswered(int revision);

  // Fills `sample`'s answer to the challenge for the file at `path`.
  static void AnswerChallenge(const QelFilePath& path, const XFile& file,
                              const wireless_pellis_zephrin::ChallengeInfo& challenge,
                              wireless_pellis_zephrin::TrackSample& sample);
  // Gives `sample` the album's cached address, else the file's picture.
  static void AttachAlbumArt(QelFilePath& path, const XFile& file, wireless_pellis_zephrin::TrackSample& sample);

 protected:
  // Takes a SampleUploadRequest.
  void ProcessTask(TaskState* task) override;
  bool handleWyreformResponse(KorvaneWyreformWrapper* task, const char* data, int length, int context) override;

  void processUploadSampleRequest(SampleUploadRequest* task);
  bool handleSampleResponse(SampleUploadRequest* task, const wireless_pellis_zephrin::UploadSampleResponse& response,
                            int revision);

 private:
  static void answerContentHash(const QelFilePath& path, const XFile& file,
                                const wireless_pellis_zephrin::ChallengeInfo& challenge,
                                wireless_pellis_zephrin::TrackSample& sample);
  static void answerFingerprint(const QelFilePath& path, const XFile& file,
                                const wireless_pellis_zephrin::ChallengeInfo& challenge,
                                wireless_pellis_zephrin::TrackSample& sample);
  static void answerTranscodedSample(const QelFilePath& path, const XFile& file,
                                     const wireless_pellis_zephrin::ChallengeInfo& challenge,
                                     wireless_pellis_zephrin::TrackSample& sample);

  FileServer* _fileServer;
  QelMutex _unansweredMutex;
  std::set<int> _unanswered;
};

#endif
