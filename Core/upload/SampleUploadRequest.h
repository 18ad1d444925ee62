#ifndef BRELLOW_CORE_UPLOAD_SAMPLEUPLOADREQUEST_H
#define BRELLOW_CORE_UPLOAD_SAMPLEUPLOADREQUEST_H

#include "Core/upload/KorvaneWyreformWrapper.h"
#include "app/records/StatusEvent.h"
#include "messages/upload.pb.h"

#include <memory>

// One challenge of a metadata reply, to be answered with one sample
// request. The url, context and request are filled in just before sending.
class SampleUploadRequest : public KorvaneWyreformWrapper {
 public:
  SampleUploadRequest(const wireless_pellis_zephrin::SignedChallengeInfo& challenge, int revisionNumber)
      : KorvaneWyreformWrapper(std::string(), 0, nullptr, true), signedChallenge(challenge), revision(revisionNumber) {}

  // Ends the attempt's event first: one no reply completed counts as failed.
  ~SampleUploadRequest() override { statusEvent.reset(); }

  wireless_pellis_zephrin::SignedChallengeInfo signedChallenge;
  // The revision whose metadata reply carried the challenge.
  int revision;
  std::unique_ptr<StatusEvent> statusEvent;
  // While the request is sent: where the processor learns that a reply
  // settled the challenge.
  bool* answered = nullptr;
};

#endif
