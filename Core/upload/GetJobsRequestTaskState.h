#ifndef BRELLOW_CORE_UPLOAD_GETJOBSREQUESTTASKSTATE_H
#define BRELLOW_CORE_UPLOAD_GETJOBSREQUESTTASKSTATE_H

#include "Core/upload/KorvaneWyreformWrapper.h"

// The question which tracks the service wants uploaded.
class GetJobsRequestTaskState : public KorvaneWyreformWrapper {
 public:
  GetJobsRequestTaskState(const std::string& serviceUrl, int requestContext, korvane::wyreform::MessageLite* message,
                          bool retryTransportFailures, bool clientBusy, bool forced)
      : KorvaneWyreformWrapper(serviceUrl, requestContext, message, retryTransportFailures),
        busy(clientBusy),
        force(forced) {}

  // The client is uploading, or downloads are switched on.
  bool busy;
  // Asked even while the jobs processor is dormant.
  bool force;
};

#endif
