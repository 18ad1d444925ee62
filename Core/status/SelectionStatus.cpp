/*
 * Keeps the latest selection record delivered by the fileSelectionChanged signal and hands out
 * copies of it, or of its counts, under a mutex.
 */
#include "Core/status/SelectionStatus.h"

#include "app/records/PeerSignals.h"

#include <utility>

namespace StatusData {

SelectionStatus::SelectionStatus(EventLoopInterface* eventLoop)
    : _connections(new ConnectorGroup<SelectionStatus>(this, eventLoop)) {
  _connections->Connect(PeerSignals::fileSelectionChanged, &SelectionStatus::onFileSelectionChanged);
}

// Disconnects first, so no delivery can reach _desc or _mutex while they are destroyed.
SelectionStatus::~SelectionStatus() { _connections.reset(); }

StatusSignals::FileSelectionDesc SelectionStatus::GetFileSelectionDesc() {
  std::lock_guard<std::mutex> lock(_mutex);
  // Returns a copy, so the caller's record stays the same while later signals replace _desc.
  return _desc;
}

int SelectionStatus::GetNewTrackCount() {
  std::lock_guard<std::mutex> lock(_mutex);
  // Read under the same lock that guards the replacement, so each count comes from one whole
  // record.
  return _desc.newUnselected;
}

int SelectionStatus::GetUnselectedTrackCount() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _desc.unselected;
}

void SelectionStatus::onFileSelectionChanged(const StatusSignals::FileSelectionDesc& desc) {
  // The copy and the old record's release stay outside the lock, so a
  // reader never waits on either.
  StatusSignals::FileSelectionDesc replacement(desc);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    std::swap(_desc, replacement);
  }
}

}  // namespace StatusData
