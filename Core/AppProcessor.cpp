/*
 * Runs the engine's top processor. The constructor creates the server processor, and Initialize
 * checks the configuration and initializes the server processor before itself. The single thread
 * that Startup begins then starts the server processor and waits for the shutdown. The outcome of
 * that start is published through a mutex-guarded state and a condition variable, which
 * WaitServerProcessorStarted blocks on from another thread. The server processor becomes a
 * subprocessor only once its start succeeded, so a start that failed has to be stopped through
 * ShutdownFailedStart.
 */
#include "Core/AppProcessor.h"

#include "Core/PeerCallbackRegistry.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/QelMutexLock.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/library/TextHash.h"

#include <string>

AppProcessor* TheAppProcessor = nullptr;

namespace {

std::string HashOf(const QelUtf8String& text) {
  return TextHash(std::string(text.GetBytes(), static_cast<size_t>(text.GetSizeInBytes())));
}

}  // namespace

AppProcessor::AppProcessor(const ServerProcessor::Timing& timing)
    : Processor("AppProcessor", 1), _serverProcessor(nullptr), _serverStart(SERVER_START_PENDING) {
  QEL_ASSERT(TheConfig != NULL);
  // Only one engine may exist at a time, so TheAppProcessor must still be null while this one is
  // built.
  QEL_ASSERT(TheAppProcessor == NULL);
  _serverProcessor = new ServerProcessor(timing);
}

AppProcessor::~AppProcessor() {
  PeerCallbackRegistry::NotifyStopped();
  delete _serverProcessor;
}

bool AppProcessor::Initialize() {
  if (IsInitialized()) return true;

  QelUtf8String machineIdentifier;
  TheConfig->GetMachineIdentifier(machineIdentifier);
  if (machineIdentifier.IsEmpty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "machineIdentifier is a required setting for the Peer to start");
    return false;
  }
  // The log names the account and the machine only by their hashes.
  QelUtf8String username;
  TheConfig->GetUsername(username);
  QEL_TRACE(QEL_TRACE_INFO, "Screen Name: %s   -  Machine Identifier: %s", HashOf(username).c_str(),
            HashOf(machineIdentifier).c_str());

  // A sharing choice never made counts as no sharing from here on.
  if (TheConfig->GetMusicFilesSharing() == SHARING_NOT_CHOSEN) TheConfig->SetMusicFilesSharing(SHARING_NONE);
  // Applies the stored trace level again so the tracing follows the configuration.
  TheConfig->SetTraceLevel(TheConfig->_traceLevel);

  // The server processor initializes before this one; if it fails, this processor stays
  // uninitialized and a later call tries again.
  if (!_serverProcessor->Initialize()) return false;
  return Processor::Initialize();
}

bool AppProcessor::Process(int threadIndex) {
  QEL_ASSERT(0 == threadIndex);
  bool started = _serverProcessor->Startup();
  if (started) {
    // Adopted only on success, so the tree's own shutdown reaches it only then.
    AddSubprocessor(_serverProcessor);
    QEL_TRACE(QEL_TRACE_DEBUG, "ServerProcessor started");
  } else {
    QEL_TRACE(QEL_TRACE_ERROR, "AppProcessor::Process(): FAILED to Startup() ServerProcessor");
  }
  {
    QelMutexLock lock(_serverStartMutex);
    _serverStart = started ? SERVER_STARTED : SERVER_START_FAILED;
    // Broadcast while the mutex is held, so a waiter cannot miss the change between its check and
    // its wait.
    _serverStartCondition.Broadcast();
  }
  if (!started) return false;
  WaitMustShutdown();
  return true;
}

bool AppProcessor::WaitServerProcessorStarted() {
  QelMutexLock lock(_serverStartMutex);
  while (_serverStart == SERVER_START_PENDING) _serverStartCondition.Wait(_serverStartMutex);
  return _serverStart == SERVER_STARTED;
}

void AppProcessor::ShutdownFailedStart(bool threadRan) {
  Shutdown();
  if (threadRan) Processor::WaitShutdownCompletion();
  // Never adopted, so the shutdown above did not reach it.
  _serverProcessor->ShutdownWithoutThread();
}
