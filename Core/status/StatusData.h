#ifndef BRELLOW_CORE_STATUS_STATUSDATA_H
#define BRELLOW_CORE_STATUS_STATUSDATA_H

#include "Core/status/SelectionStatus.h"
#include "Core/status/TrackStatus.h"

// What the user interface polls to show the upload: the counters of the
// current batch, the room left in the user's locker, the tracks being sent
// and the counts of tracks not selected for upload.
namespace StatusData {

// The process-wide track and selection status, made on first use and
// connected on the signals' general loop; engine initialisation makes both
// once that loop exists. They live until process exit.
TrackStatus* GetTrackStatus();
SelectionStatus* GetSelectionStatus();

// Computed at each call from the configuration; any thread.
int GetUploadedTrackCount();
// The batch's files with errors and the files that failed to scan.
int GetFailedTrackCount();
// The tracks of the current batch that can still be uploaded, never below 0.
int GetTotalTrackCount();
bool IsUploadIncomplete();
// The locker's room after the batch and `additional` more tracks; negative
// when over the limit.
int GetRemainingLockerSpace(int additional);

}  // namespace StatusData

#endif
