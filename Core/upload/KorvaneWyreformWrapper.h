#ifndef BRELLOW_CORE_UPLOAD_KORVANEWYREFORMWRAPPER_H
#define BRELLOW_CORE_UPLOAD_KORVANEWYREFORMWRAPPER_H

#include "Shared/QelThread/ProcessorWithTaskQueue.h"
#include "korvane/wyreform/message_lite.h"

#include <memory>
#include <string>

// One serialised request of the upload protocol, queued to the processor
// that posts it (ServerProcessorWyreformUpload). Processors that need more
// per request derive from it.
class KorvaneWyreformWrapper : public ProcessorWithTaskQueue::TaskState {
 public:
  // Takes ownership of `message`, which may be null until the processor
  // builds it; the message is deleted with the task.
  KorvaneWyreformWrapper(const std::string& serviceUrl, int requestContext, korvane::wyreform::MessageLite* message,
                         bool retryTransportFailures)
      : url(serviceUrl), context(requestContext), request(message), retryTransport(retryTransportFailures) {}
  KorvaneWyreformWrapper(const KorvaneWyreformWrapper&) = delete;
  KorvaneWyreformWrapper& operator=(const KorvaneWyreformWrapper&) = delete;

  // The service URL without its query.
  std::string url;
  // Handed back unchanged with each reply; 0 unless the task's kind sets it.
  int context;
  std::unique_ptr<korvane::wyreform::MessageLite> request;
  // The HTTP client repeats transport failures itself.
  bool retryTransport;
};

#endif
