/*
 * Keeps the single user-interface callback behind one mutex. Set replaces the callback, and each
 * Notify calls it while holding that mutex, so the callback cannot be swapped during a call.
 */
#include "Core/PeerCallbackRegistry.h"

#include "Core/PeerCallbackInterface.h"
#include "Shared/QelBase/QelTrace.h"

#include <mutex>

namespace {

std::mutex gCallbackMutex;
PeerCallbackInterface* gCallback = nullptr;

}  // namespace

void PeerCallbackRegistry::Set(PeerCallbackInterface* callback) {
  std::lock_guard<std::mutex> lock(gCallbackMutex);
  gCallback = callback;
}

void PeerCallbackRegistry::NotifyStarted() {
  std::lock_guard<std::mutex> lock(gCallbackMutex);
  // Having no callback is not an error; it is only logged at debug level.
  if (gCallback == nullptr) {
    QEL_TRACE(QEL_TRACE_DEBUG, "PeerCallback is NULL");
    return;
  }
  // This runs with gCallbackMutex held. A callback that calls Set or Notify on this thread would
  // deadlock, because std::mutex is not recursive.
  gCallback->Started();
}

void PeerCallbackRegistry::NotifyStopped() {
  std::lock_guard<std::mutex> lock(gCallbackMutex);
  if (gCallback == nullptr) {
    QEL_TRACE(QEL_TRACE_DEBUG, "PeerCallback is NULL");
    return;
  }
  gCallback->Stopped();
}
