#include "Core/status/StatusData.h"

#include "Shared/QelThread/Signal.h"
#include "app/config/ConfigManager.h"

#include <cstdint>
#include <limits>

namespace StatusData {

namespace {

// The counters come from preferences stored on disk: the sums are taken in
// 64 bits so that no stored value can overflow them.
int Saturate(int64_t value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace

// Never deleted: the general loop runs until process exit and may still
// deliver to them.
TrackStatus* GetTrackStatus() {
  static TrackStatus* const instance = new TrackStatus(Signal::GetGeneralProcessor());
  return instance;
}

SelectionStatus* GetSelectionStatus() {
  static SelectionStatus* const instance = new SelectionStatus(Signal::GetGeneralProcessor());
  return instance;
}

int GetUploadedTrackCount() { return TheConfig->GetMusicFilesUploaded(); }

int GetFailedTrackCount() {
  return Saturate(static_cast<int64_t>(TheConfig->GetMusicFilesWithErrors()) + TheConfig->GetScanFailureCount());
}

int GetTotalTrackCount() {
  int64_t total = static_cast<int64_t>(TheConfig->GetMusicEstimationStatus()) - TheConfig->GetMusicFilesWithErrors() +
                  TheConfig->GetMusicFileUnscannedEstimate();
  return total < 0 ? 0 : Saturate(total);
}

bool IsUploadIncomplete() { return GetTotalTrackCount() > TheConfig->GetMusicFilesUploaded(); }

int GetRemainingLockerSpace(int additional) {
  int64_t remaining = static_cast<int64_t>(TheConfig->GetLockerTrackLimit()) - TheConfig->GetUserSongsInLocker() -
                      (static_cast<int64_t>(GetTotalTrackCount()) - TheConfig->GetMusicFilesUploaded()) - additional;
  return Saturate(remaining);
}

}  // namespace StatusData
