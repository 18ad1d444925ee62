/*
 * Gives each signal a connection list and calls RemoveSignal on it when the signal is destroyed.
 * Holds the single general processor as an atomic pointer that only the first non-null set fills.
 */
#include "Shared/QelThread/Signal.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/ConnectorRefList.h"

#include <atomic>

namespace {

std::atomic<EventLoopInterface*> gGeneralProcessor{nullptr};

}  // namespace

Signal::Signal() : _connectorRefList(ConnectorRefList::Create()) {}

Signal::~Signal() { _connectorRefList->RemoveSignal(); }

void Signal::SetGeneralProcessor(EventLoopInterface* loop) {
  if (!loop) {
    QEL_TRACE(QEL_TRACE_ERROR, "Attempting to clear general processor");
    QEL_ASSERT(false);
    return;
  }
  EventLoopInterface* expected = nullptr;
  // Only the first caller swaps null for its loop; later calls fail, log and keep the first loop.
  if (!gGeneralProcessor.compare_exchange_strong(expected, loop)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Attempting to set multiple general processors");
    QEL_ASSERT(false);
  }
}

EventLoopInterface* Signal::GetGeneralProcessor() { return gGeneralProcessor.load(); }
