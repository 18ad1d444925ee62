/*
 * Implements the bridge as a lazily made singleton guarded by a mutex. Its slots call the engine's
 * start and shutdown functions and report through signals. The engine callback object is a global,
 * registered when the singleton is made. ResetPeer reuses StopPeer and StartPeer, so it emits
 * peerStopped and then peerStarted, never peerReset.
 */
#include "app/shell/PeerInterface.h"

#include <mutex>

#include "Core/PeerMain.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/shell/PeerCallback.h"
#include "app/ui/AppUtils.h"

namespace {

PeerCallback gPeerCallback;
std::mutex gInstanceMutex;
PeerInterface* gInstance = nullptr;

}  // namespace

// No parent, so the creator can move the object into its own thread; the engine callback is
// registered once, because instance() makes at most one bridge.
PeerInterface::PeerInterface() : QThread(nullptr) { PeerSetCallback(&gPeerCallback); }

PeerInterface* PeerInterface::instance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  // The mutex makes concurrent first calls share one bridge instead of each making their own.
  if (gInstance == nullptr) gInstance = new PeerInterface();
  return gInstance;
}

bool PeerInterface::QuitThread(unsigned long milliseconds) {
  PeerInterface* bridge;
  {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    // The pointer is copied under the lock and used after it; this is sound because the instance
    // is never deleted.
    bridge = gInstance;
  }
  // No bridge was ever made, so there is nothing to wait for.
  if (bridge == nullptr) return true;
  // Queued behind the requests already asked for, so that a stop the
  // window asked for still runs; quit() alone would drop them.
  QMetaObject::invokeMethod(
      bridge, [bridge]() { bridge->quit(); }, Qt::QueuedConnection);
  return bridge->wait(milliseconds);
}

bool PeerInterface::StartPeer() {
  QEL_TRACE(QEL_TRACE_INFO, "PeerInterface::StartPeer() called");
  // Any non-zero result from PeerStart is a failure; the code is only logged, and
  // peerStarted(false) goes out.
  int result = PeerStart();
  if (result != 0) {
    emit peerStarted(false);
    QEL_TRACE(QEL_TRACE_ERROR, "Thread creation failed with error %d", result);
    return false;
  }
  emit peerStarted(true);
  QEL_TRACE(QEL_TRACE_INFO, "Exiting PeerInterface::StartPeer()");
  return true;
}

bool PeerInterface::StopPeer(bool resetDb) {
  QEL_TRACE(QEL_TRACE_INFO, "PeerInterface::StopPeer() called");
  PeerShutdown();
  // The files are deleted only after the engine has shut down. The counters and the first-scan
  // flag are zeroed with them, but without a config only the files go.
  if (resetDb) {
    AppUtils::DeleteDatabaseFiles();
    if (TheConfig != nullptr) {
      TheConfig->SetMusicFilesUploaded(0);
      TheConfig->SetCurrentBatchRevision(0);
      TheConfig->SetFirstScanComplete(false);
    }
    QEL_TRACE(QEL_TRACE_INFO, "DB files deleted");
  }
  emit peerStopped(true);
  QEL_TRACE(QEL_TRACE_INFO, "Exiting PeerInterface::StopPeer()");
  return true;
}

bool PeerInterface::ResetPeer(bool resetDb) {
  QEL_TRACE(QEL_TRACE_INFO, "PeerInterface::ResetPeer() called");
  // StopPeer always returns true, so its result is not checked; a failed start returns false after
  // both peerStopped(true) and peerStarted(false) were emitted.
  StopPeer(resetDb);
  if (!StartPeer()) {
    QEL_TRACE(QEL_TRACE_ERROR, "PeerInterface::ResetPeer() failed to start peer.");
    return false;
  }
  QEL_TRACE(QEL_TRACE_INFO, "Exiting PeerInterface::ResetPeer()");
  return true;
}
