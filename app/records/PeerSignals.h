#ifndef BRELLOW_APP_RECORDS_PEERSIGNALS_H
#define BRELLOW_APP_RECORDS_PEERSIGNALS_H

#include "Shared/QelThread/Signal0.h"
#include "Shared/QelThread/Signal1.h"
#include "Shared/QelThread/Signal2.h"
#include "app/records/DownloadTrackDesc.h"
#include "app/records/DownloadTrackSizes.h"
#include "app/records/FailureReportShare.h"
#include "app/records/FileSelectionDesc.h"
#include "app/records/RemoveFileUploadParams.h"
#include "app/records/StatusSignals.h"
#include "app/records/TrackDesc.h"

#include <string>
#include <vector>

// The engine-wide cross-thread signals through which the engine's parts and
// the user interface talk. They exist before program entry (static
// construction), survive every engine start and stop, and live until process
// exit. Each emission copies its arguments.
namespace PeerSignals {

// Critical conditions of the engine that the user interface reports.
enum CriticalError {
  // The service's policy ordered the client to stop; the only one emitted.
  CRITICAL_ERROR_SERVER_ABORT = 0
};

// The service's policy ordered an abort.
extern Signal1<CriticalError> serviceInterrupted;

// The file database closed a revision (argument: its number), after a scan
// or the removal of a root folder.
extern Signal1<int> revisionClosed;
// Every metadata and playlist reply of the revision was handled.
extern Signal1<int> metadataUploaded;
// The first revision an automatic scan pass closed (argument: its number):
// a new upload batch may start there.
extern Signal1<int> autoSyncStarting;

// An HTTP request was refused for its credentials; the account session
// renews the access token.
extern Signal0 authenticationFailed;

// The user's selection requests.
extern Signal0 selectNewTracks;
extern Signal0 selectUnselectedTracks;
// The external identifiers of the playlists whose tracks are selected.
extern Signal1<std::vector<std::string> > selectPlaylists;
// The new value of "FilterOutPodcasts".
extern Signal1<bool> podcastFilterChanged;
// The file (its id) whose metadata is sent again.
extern Signal1<unsigned int> resendMetadata;
extern Signal0 requestClientState;

// The audio upload's progress, by uploading thread (pthread_self).
extern Signal2<unsigned long, StatusSignals::TrackDesc> uploadTrackStarted;
// Bytes the service already held when an upload resumed.
extern Signal2<unsigned long, unsigned long> uploadBytesAlreadySent;
// Bytes a transfer has uploaded so far.
extern Signal2<unsigned long, unsigned long> uploadProgress;
extern Signal1<StatusSignals::RemoveFileUploadParams> uploadTrackRemoved;

// The download's progress, by downloading thread.
extern Signal2<unsigned long, StatusSignals::DownloadTrackDesc> downloadTrackStarted;
extern Signal1<unsigned long> downloadTrackFinished;
extern Signal2<unsigned long, StatusSignals::DownloadTrackSizes> downloadProgress;

// The troubleshooter asks for a failure report. The emission holds the
// receiver's reference to the record and drops it once the request was
// handled, or discarded unrun (no engine, or one that is stopping).
extern Signal1<StatusSignals::FailureReportShare> failureReportRequested;
// New selection counts. Sent as a copy: every receiver gets its own, and
// none is lost when no one listens.
extern Signal1<StatusSignals::FileSelectionDesc> fileSelectionChanged;

// A file's processing attempt started / ended (emitted by StatusEvent).
extern Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptStarted;
extern Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptCompleted;

// The user's download requests.
extern Signal2<bool, bool> startDownload;  // purchasesOnly, incremental
extern Signal0 cancelDownload;

}  // namespace PeerSignals

#endif
