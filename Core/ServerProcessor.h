#ifndef BRELLOW_CORE_SERVERPROCESSOR_H
#define BRELLOW_CORE_SERVERPROCESSOR_H

#include "Shared/QelThread/ConnectorGroup.h"
#include "Shared/QelThread/EventLoopProcessor.h"
#include "Shared/QelThread/QelTimer.h"
#include "app/records/FailureReportShare.h"
#include "app/records/StatusSignals.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class AnalyticsProcessor;
class DownloadProcessor;
class ExportTrackIdsProcessor;
class FileServer;
class LocalFileDatabase;
class PersistentDownloadQueueProcessor;
class ServerProcessorMusicRevisionUpload;
class ServerProcessorMusicUpload;
class ServerProcessorRequestJobs;
class ServerProcessorUploadRequests;
class ServerProcessorUploadSampleRequests;
class ServerProcessorUploadState;

// The engine's central event loop. It creates and owns the file server and
// every upload, download and analytics processor, and turns the engine's
// events into work for them: closed revisions go to the upload requests,
// revisions whose metadata is done to the music revision upload. Two timers
// drive a periodic status check (re-queue tracks still waiting for their
// audio, report the upload state, ask the service for jobs) and an hourly
// pass that deletes the files marked for deletion once uploaded.
//
// Initialize runs on the thread that starts the engine, before this
// processor's thread; from then on every slot and timer runs on that thread,
// one at a time, so the members need no lock.
class ServerProcessor : public EventLoopProcessor {
 public:
  // The intervals of the timers and the batch window; tests shorten them.
  struct Timing {
    uint32_t firstStatusCheckMs = 5000;
    // From the end of one check to the next.
    uint32_t statusCheckIntervalMs = 300000;
    uint32_t deleteAfterUploadIntervalMs = 3600000;
    // A batch start within this many seconds of the previous one is
    // suppressed.
    int batchWindowSeconds = 59;
    // Seconds since the epoch.
    time_t (*wallClock)() = &CurrentTime;
  };

  static time_t CurrentTime();

  ServerProcessor();
  explicit ServerProcessor(const Timing& timing);
  // Disconnects the slots and stops the timers first, then deletes the
  // children, which must have stopped.
  ~ServerProcessor() override;

  // Creates, starts and adopts the processor tree, queues the revisions not
  // yet uploaded and arms the timers; runs once. When a child fails to
  // start, the children already running are stopped before it returns
  // false.
  bool Initialize() override;
  // Stops a processor whose own thread never ran, with the children it
  // started: the base waits for the children only from a running processor.
  void ShutdownWithoutThread();

  // Queues every revision not yet uploaded, from `fromRevision` on, to the
  // upload requests. A full queue leaves a revision for a later pass: it
  // stays marked as not uploaded in the file database.
  void queuePendingRevision(int fromRevision);
  // Creates, starts and adopts the three download processors, replacing the
  // current ones, which the caller has stopped.
  bool InitializeDownloader();
  // Lists again, from its first page, the kind of tracks whose listing a
  // stop or a crash cut short.
  void restartCutListing();

  // A scan closed a revision.
  void OnUpdatedRevision(int revision);
  // The revision's metadata and playlists are done.
  void OnMetadataUploaded(int revision);
  // An automatic batch starts at the revision.
  void OnAutoSynchStarting(int revision);
  void OnProcessingAttemptStarted(const StatusSignals::ProcessingAttemptParameters& parameters);
  void OnProcessingAttemptCompleted(const StatusSignals::ProcessingAttemptParameters& parameters);

  // The user's selection requests. Each selects tracks in new revisions,
  // queues them for upload and reports the selection; a selection the file
  // database refuses does neither, except for playlists, which always
  // report.
  void OnSelectNewTracks();
  void OnSelectUnselected();
  // By the playlists' external identifiers, in order.
  void OnSelectPlaylists(const std::vector<std::string>& playlistIds);
  void OnPodcastFilterChanged(bool filterOutPodcasts);
  void OnResendMetadata(unsigned int fileId);
  // Starts a new upload batch at `revision` when the upload was idle before
  // the request queued its revisions (which keep the upload requests busy
  // at once) and the last batch is old enough; refreshes the batch's
  // estimate; emits the selection counts.
  void EmitCurrentStatus(unsigned int revision, bool uploadWasIdle);
  // Asks the service for the client state, through the upload state.
  void OnGetClientState();
  // Fills the troubleshooter's record and its report file, then raises the
  // record's semaphore. The emission's reference goes once this returns.
  void OnPrepareFailureReport(const StatusSignals::FailureReportShare& share);
  // The user's downloads: a listing and the download queue, or a stop that
  // forgets every queued download and replaces the download processors.
  void OnStartDownload(bool purchasesOnly, bool incremental);
  void OnCancelDownload();

  // The status check; the timer passes force = false.
  void OnGetStatus(bool force);
  void OnDeleteAfterUpload();

  // The tree, for the parts that hand work around; null before Initialize,
  // and a download processor also after it failed to start.
  FileServer* GetFileServer() const { return _fileServer; }
  AnalyticsProcessor* GetAnalytics() const { return _analytics; }
  ServerProcessorUploadSampleRequests* GetSampleRequests() const { return _sampleRequests; }
  ServerProcessorUploadState* GetUploadState() const { return _uploadState; }
  ServerProcessorMusicUpload* GetMusicUpload() const { return _musicUpload; }
  ServerProcessorUploadRequests* GetUploadRequests() const { return _uploadRequests; }
  ServerProcessorMusicRevisionUpload* GetMusicRevisionUpload() const { return _musicRevisionUpload; }
  ServerProcessorRequestJobs* GetRequestJobs() const { return _requestJobs; }
  ExportTrackIdsProcessor* GetExportTrackIds() const { return _exportTrackIds; }
  DownloadProcessor* GetDownload() const { return _download; }
  PersistentDownloadQueueProcessor* GetPersistentDownloadQueue() const { return _persistentDownloadQueue; }
  // The children in the order they were adopted.
  std::vector<Processor*> Children() const;

 protected:
  // Starts one child's threads. A seam: tests make a child fail here.
  virtual bool StartupChild(Processor& child);
  // Makes the music upload over the children made before it. A seam: tests
  // of the rest of the tree put one there that sends nothing.
  virtual ServerProcessorMusicUpload* CreateMusicUpload();

 private:
  LocalFileDatabase& Database() const;
  // Neither the music upload nor the upload requests have work.
  bool UploadIdle() const;
  // The music files added from `revision` on: the estimate of a batch that
  // starts there.
  int MusicFilesFrom(int revision) const;
  // Starts `child` and adopts it. A child that fails to start is stopped
  // (a pool may have started some of its threads), deleted, and `member`
  // cleared.
  template <class T>
  bool StartChild(T*& member, T* child, const char* failureText) {
    member = child;
    if (StartupChild(*child)) {
      AddSubprocessor(child);
      return true;
    }
    StopFailedChild(*child, failureText);
    delete child;
    member = nullptr;
    return false;
  }
  void StopFailedChild(Processor& child, const char* failureText);
  // Re-queues the tracks still waiting for their audio; true when any was
  // queued.
  bool RequeueWaitingUploads();
  void ReportUploadStarted();
  void RequestJobs(bool busy, bool force);
  void OnStatusTimer(QelTimerBase& timer);
  void OnDeleteAfterUploadTimer(QelTimerBase& timer);

  Timing _timing;
  FileServer* _fileServer;
  AnalyticsProcessor* _analytics;
  ServerProcessorUploadSampleRequests* _sampleRequests;
  ServerProcessorUploadState* _uploadState;
  ServerProcessorMusicUpload* _musicUpload;
  ServerProcessorUploadRequests* _uploadRequests;
  ServerProcessorMusicRevisionUpload* _musicRevisionUpload;
  ServerProcessorRequestJobs* _requestJobs;
  ExportTrackIdsProcessor* _exportTrackIds;
  DownloadProcessor* _download;
  PersistentDownloadQueueProcessor* _persistentDownloadQueue;
  std::unique_ptr<QelTimer<ServerProcessor> > _statusTimer;
  std::unique_ptr<QelTimer<ServerProcessor> > _deleteAfterUploadTimer;
  // When the current upload batch was last started, seconds since the epoch.
  time_t _lastBatchTime;
  std::unique_ptr<ConnectorGroup<ServerProcessor> > _connections;
};

#endif
