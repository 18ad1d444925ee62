/*
 * Defines the engine-wide signal objects that the header declares. As namespace-scope globals,
 * they are built during static initialization before main and destroyed at process exit.
 */
#include "app/records/PeerSignals.h"

namespace PeerSignals {

Signal1<CriticalError> serviceInterrupted;
Signal1<int> revisionClosed;
Signal1<int> metadataUploaded;
Signal1<int> autoSyncStarting;
Signal0 authenticationFailed;
Signal0 selectNewTracks;
Signal0 selectUnselectedTracks;
Signal1<std::vector<std::string> > selectPlaylists;
Signal1<bool> podcastFilterChanged;
Signal1<unsigned int> resendMetadata;
Signal0 requestClientState;
Signal2<unsigned long, StatusSignals::TrackDesc> uploadTrackStarted;
Signal2<unsigned long, unsigned long> uploadBytesAlreadySent;
Signal2<unsigned long, unsigned long> uploadProgress;
Signal1<StatusSignals::RemoveFileUploadParams> uploadTrackRemoved;
Signal2<unsigned long, StatusSignals::DownloadTrackDesc> downloadTrackStarted;
Signal1<unsigned long> downloadTrackFinished;
Signal2<unsigned long, StatusSignals::DownloadTrackSizes> downloadProgress;
// The argument is a FailureReportShare passed by value. Each copy an emission makes adds a
// reference to the record under the reference mutex, and drops it when destroyed.
Signal1<StatusSignals::FailureReportShare> failureReportRequested;
Signal1<StatusSignals::FileSelectionDesc> fileSelectionChanged;
Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptStarted;
Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptCompleted;
// The first flag means purchases only, the second means incremental.
Signal2<bool, bool> startDownload;
Signal0 cancelDownload;

}  // namespace PeerSignals
