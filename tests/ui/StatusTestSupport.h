#ifndef BRELLOW_TESTS_UI_STATUSTESTSUPPORT_H
#define BRELLOW_TESTS_UI_STATUSTESTSUPPORT_H

#include "Shared/QelThread/Callable.h"
#include "Shared/QelThread/EventLoopInterface.h"
#include "Shared/QelThread/Signal.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"
#include "tests/engine/EngineProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>

// What the status views need of the program: the engine initialised as at
// start-up (configuration, general loop, status model), with the counters
// and switches they read put back to a fresh install's.
inline void StartEngineForStatus() {
  ASSERT_TRUE(EngineProcess::Start().Initialised());
  TheConfig->SetMusicEstimationStatus(0);
  TheConfig->SetMusicFilesWithErrors(0);
  TheConfig->SetMusicFileUnscannedEstimate(0);
  TheConfig->SetMusicFilesUploaded(0);
  TheConfig->SetScanFailureCount(0);
  TheConfig->SetFirstScanComplete(true);
  TheConfig->SetServerUploadPauseSeconds(0);
  TheConfig->SetServerDownloadPauseSeconds(0);
  TheConfig->SetUserUploadsPaused(false);
  TheConfig->SetUserDownloadsPaused(false);
  TheConfig->SetTrackLimitExceeded(false);
  TheConfig->SetLockerTrackLimit(50000);
  TheConfig->SetUserSongsInLocker(0);
  TheConfig->SetMusicFilesSharing(0);
  TheConfig->SetUsername(QelUtf8String("listener@example.com"));
  TheConfig->SetMusicTotalFilesToDownload(0);
  TheConfig->SetMusicFilesDownloaded(0);
  TheConfig->SetMusicFilesFailedToDownload(0);
  TheConfig->SetMusicEstimatedFilesToDownload(0);
  TheConfig->SetDownloadMusic(false);
  TheConfig->SetExportMusic(false);
  TheConfig->SetDownloadListingFailed(false);
  TheConfig->SetDownloadInProgressPurchasesOnly(false);
  TheConfig->SetDownloadPurchasedIncrementalServerToken(0);
  TheConfig->SetDownloadPurchasedAuto(false);
  TheConfig->SetTotalTrackCount(0);
  TheConfig->SetUserPurchasedTracksSince(0);
}

// Waits until the general loop has run every call queued before, so the
// status model has seen every signal emitted so far.
inline void DrainGeneralLoop() {
  class Done : public Callable {
   public:
    explicit Done(std::promise<void>* done) : _done(done) {}
    void Execute() override { _done->set_value(); }

   private:
    std::promise<void>* _done;
  };
  std::promise<void> done;
  std::future<void> ready = done.get_future();
  Signal::GetGeneralProcessor()->QueueCallable(new Done(&done));
  ASSERT_EQ(ready.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

inline void SetSelection(int newUnselected, int unselected, std::map<std::string, int> perFolder = {},
                         std::map<std::string, int> perPlaylist = {}) {
  StatusSignals::FileSelectionDesc desc;
  desc.newUnselected = newUnselected;
  desc.unselected = unselected;
  desc.perFolder = std::move(perFolder);
  desc.perPlaylist = std::move(perPlaylist);
  PeerSignals::fileSelectionChanged.Emit(desc);
  DrainGeneralLoop();
}

// A track that upload thread `thread` is sending, `sent` of its `size`
// bytes so far, through the engine's signals.
inline void StartUploadTrack(unsigned long thread, const std::string& title, uint64_t size, unsigned long sent) {
  StatusSignals::TrackDesc desc;
  desc.clientId = "hash" + std::to_string(thread);
  desc.title = title;
  desc.path = "/music/track.mp3";
  desc.size = size;
  PeerSignals::uploadTrackStarted.Emit(thread, desc);
  PeerSignals::uploadProgress.Emit(thread, sent);
}

// The track of upload thread `thread` is done, uploaded.
inline void EndUploadTrack(unsigned long thread) {
  StatusSignals::RemoveFileUploadParams params;
  params.threadId = thread;
  params.success = true;
  params.fileDone = true;
  params.status = XFILE_UPLOADED;
  PeerSignals::uploadTrackRemoved.Emit(params);
}

// Runs the main thread's events until `done` holds; false after 20 s.
inline bool ProcessEventsUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

#endif
