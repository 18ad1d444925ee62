/*
 * Implements the engine's entry points. PeerInit sets up process state, the configuration, the
 * photo parser and the general event loop. PeerStart and PeerShutdown, serialised by the engine
 * mutex, create and destroy the AppProcessor tree. PeerTerm stops a running tree and frees the
 * configuration. The download calls save the download's state in the configuration and then signal
 * the engine. Order: PeerInit, any number of PeerStart and PeerShutdown pairs, then PeerTerm.
 */
#include "Core/PeerMain.h"

#include "Core/AppProcessor.h"
#include "Core/PeerCallbackRegistry.h"
#include "Core/status/StatusData.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortC.h"
#include "Shared/QelThread/EventLoopProcessor.h"
#include "Shared/QelThread/Signal.h"
#include "app/config/ConfigManager.h"
#include "app/media/MediaFileParser.h"
#include "app/records/PeerSignals.h"

#include <openssl/ssl.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

// Serialises PeerStart and PeerShutdown for their whole run; taken before
// the callback mutex.
std::mutex gEngineMutex;

// Lives from PeerInit to process exit.
EventLoopProcessor* gGeneralProcessor = nullptr;

void DeleteFailedTree() {
  // Clearing the global lets a later PeerStart try again.
  delete TheAppProcessor;
  TheAppProcessor = nullptr;
}

}  // namespace

bool PeerSetCallback(PeerCallbackInterface* callback) {
  QEL_TRACE(QEL_TRACE_DEBUG, "PeerSetCallback()");
  PeerCallbackRegistry::Set(callback);
  // The result is always true.
  return true;
}

bool PeerInit(int argc, const char** argv) {
  // A write to a closed socket then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  // Seeds random() from the tick count.
  srandom(_Port_GetTickCount());
  // The TLS library locks its own tables since version 1.1; it needs no
  // locking callbacks and frees its tables at process exit.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

  TheConfig = new ConfigManager();
  // The configuration result is kept and returned at the end; a failure here does not stop the
  // rest of the set-up.
  bool configured = TheConfig->Init(argc, const_cast<char**>(argv));

  if (!MediaFileParser::InitPhotoParser()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not initialize the photo parser!");
    return false;
  }

  gGeneralProcessor = new EventLoopProcessor("GeneralProcessor", 1000);
  // A failed start is only logged, and the processor is still registered below.
  if (!gGeneralProcessor->Startup()) QEL_TRACE(QEL_TRACE_ERROR, "Could not start the GeneralProcessor");
  Signal::SetGeneralProcessor(gGeneralProcessor);
  // Made now, after the general loop, so that their slots run on its thread.
  StatusData::GetTrackStatus();
  StatusData::GetSelectionStatus();
  return configured;
}

int PeerStart() {
  QEL_TRACE(QEL_TRACE_INFO, "PeerStart()");
  std::lock_guard<std::mutex> lock(gEngineMutex);
  // A second start reports 0 as if it succeeded, and no second Started callback is made.
  if (TheAppProcessor != nullptr) {
    QEL_TRACE(QEL_TRACE_WARNING, "The App processor is already running.");
    return 0;
  }

  TheAppProcessor = new AppProcessor();
  if (!TheAppProcessor->Initialize()) {
    QEL_TRACE(QEL_TRACE_ERROR, ">>>>>>> App processor FAILED TO INITIALIZE <<<<<<");
    DeleteFailedTree();
    return -1;
  }
  if (!TheAppProcessor->Startup()) {
    QEL_TRACE(QEL_TRACE_ERROR, ">>>>>>> App processor FAILED TO START UP <<<<<<");
    // Startup may have begun threads, so they are shut down before the tree is deleted. This path
    // passes false; the path after the server wait passes true.
    TheAppProcessor->ShutdownFailedStart(false);
    DeleteFailedTree();
    return -1;
  }
  // The engine runs only once the server processor's thread does: before,
  // no event reaches the tree.
  if (!TheAppProcessor->WaitServerProcessorStarted()) {
    QEL_TRACE(QEL_TRACE_ERROR, ">>>>>>> App processor FAILED TO START UP <<<<<<");
    TheAppProcessor->ShutdownFailedStart(true);
    DeleteFailedTree();
    return -1;
  }

  QEL_TRACE(QEL_TRACE_INFO, ">>>>>>> App processor started up <<<<<<");
  // Called with gEngineMutex held, so the engine mutex is taken before the callback mutex, the
  // order the registry requires.
  PeerCallbackRegistry::NotifyStarted();
  return 0;
}

void PeerShutdown() {
  QEL_TRACE(QEL_TRACE_INFO, "PeerShutdown()");
  std::lock_guard<std::mutex> lock(gEngineMutex);
  if (TheAppProcessor == nullptr) {
    QEL_TRACE(QEL_TRACE_WARNING, "The App processor is not created but shutdown was called.");
    return;
  }
  QEL_TRACE(QEL_TRACE_INFO, "Starting App processor shutdown...");
  TheAppProcessor->Shutdown();
  QEL_TRACE(QEL_TRACE_INFO, "Waiting for App processor shutdown completion...");
  // Shutdown only begins the stop. The tree is deleted only after this wait returns.
  TheAppProcessor->WaitShutdownCompletion();
  QEL_TRACE(QEL_TRACE_INFO, "App processor shutdown completed");
  delete TheAppProcessor;
  TheAppProcessor = nullptr;
}

void PeerTerm() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(gEngineMutex);
    // The lock is released before PeerShutdown, which takes gEngineMutex itself and would deadlock
    // on the non-recursive mutex.
    running = TheAppProcessor != nullptr;
  }
  // Its threads use the configuration object deleted below.
  if (running) PeerShutdown();
  MediaFileParser::TermPhotoParser();
  delete TheConfig;
  TheConfig = nullptr;
}

void PeerRequestDownload(bool purchasesOnly, bool incremental, const QelUtf8String& downloadPath) {
  QEL_TRACE(QEL_TRACE_INFO, "PeerRequestDownload(%s, %s)", purchasesOnly ? "purchases" : "whole library",
            incremental ? "incremental" : "full");
  // The token and last download time of the chosen kind are saved as the in-progress values, so
  // PeerCancelDownload can put them back.
  const int64_t token = purchasesOnly ? TheConfig->GetDownloadPurchasedIncrementalServerToken()
                                      : TheConfig->GetDownloadAllIncrementalServerToken();
  const int64_t lastTime =
      purchasesOnly ? TheConfig->GetDownloadPurchasedLastDownloadTime() : TheConfig->GetDownloadAllLastDownloadTime();
  TheConfig->SetDownloadInProgressPurchasesOnly(purchasesOnly);
  TheConfig->SetDownloadInProgressIncrementalServerToken(token);
  TheConfig->SetDownloadInProgressLastDownloadTime(lastTime);
  TheConfig->SetMusicEstimatedFilesToDownload(purchasesOnly ? TheConfig->GetUserPurchasedTracksSince()
                                                            : TheConfig->GetTotalTrackCount());
  TheConfig->SetDownloadPath(downloadPath);
  TheConfig->SetMusicTotalFilesToDownload(0);
  TheConfig->SetMusicFilesDownloaded(0);
  TheConfig->SetExportMusic(true);
  TheConfig->SetDownloadMusic(true);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  // The last download time moves to now before the download runs. A cancel restores the saved
  // value.
  if (purchasesOnly)
    TheConfig->SetDownloadPurchasedLastDownloadTime(now);
  else
    TheConfig->SetDownloadAllLastDownloadTime(now);
  TheConfig->FlushPreferences();
  PeerSignals::startDownload.Emit(purchasesOnly, incremental);
}

void PeerCancelDownload() {
  QEL_TRACE(QEL_TRACE_INFO, "PeerCancelDownload()");
  const int64_t token = TheConfig->GetDownloadInProgressIncrementalServerToken();
  const int64_t lastTime = TheConfig->GetDownloadInProgressLastDownloadTime();
  // The kind restored is the one the in-progress flag names.
  if (TheConfig->GetDownloadInProgressPurchasesOnly()) {
    TheConfig->SetDownloadPurchasedIncrementalServerToken(token);
    TheConfig->SetDownloadPurchasedLastDownloadTime(lastTime);
  } else {
    TheConfig->SetDownloadAllIncrementalServerToken(token);
    TheConfig->SetDownloadAllLastDownloadTime(lastTime);
  }
  // Only the token and the time are restored. Flags such as DownloadMusic keep the values the
  // request set, and nothing is flushed here.
  PeerSignals::cancelDownload.Emit();
}
