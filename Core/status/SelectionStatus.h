#ifndef BRELLOW_CORE_STATUS_SELECTIONSTATUS_H
#define BRELLOW_CORE_STATUS_SELECTIONSTATUS_H

#include "Shared/QelThread/ConnectorGroup.h"
#include "app/records/FileSelectionDesc.h"

#include <memory>
#include <mutex>

class EventLoopInterface;

namespace StatusData {

// The newest counts of tracks not selected for upload, kept for the
// selection pages and the upload status view. The counts are replaced on
// the general loop's thread while the user interface reads them on its
// own, so readers get a copy taken under the lock, never the kept record.
class SelectionStatus {
 public:
  // Connects to the selection signal, delivered on `eventLoop` (null: on
  // the emitting thread). Until the first signal the counts are 0.
  explicit SelectionStatus(EventLoopInterface* eventLoop);
  // Runs on the loop's thread or after the loop has stopped.
  ~SelectionStatus();
  SelectionStatus(const SelectionStatus&) = delete;
  SelectionStatus& operator=(const SelectionStatus&) = delete;

  // Any thread.
  StatusSignals::FileSelectionDesc GetFileSelectionDesc();
  int GetNewTrackCount();
  int GetUnselectedTrackCount();

  // The slot.
  void onFileSelectionChanged(const StatusSignals::FileSelectionDesc& desc);

 private:
  std::mutex _mutex;
  StatusSignals::FileSelectionDesc _desc;
  // Last member: disconnected before the record goes.
  std::unique_ptr<ConnectorGroup<SelectionStatus> > _connections;
};

}  // namespace StatusData

#endif
