#include "Core/ClientStateValues.h"

#include "app/config/ConfigManager.h"
#include "messages/upload.pb.h"

#include <algorithm>
#include <climits>
#include <cstdint>

using wireless_pellis_zephrin::ClientStateResponse;
using wireless_pellis_zephrin::OverrideConfigValue;

namespace {

// The counts travel as 64-bit numbers; the configuration keeps int.
int ClampToInt(int64_t value) {
  return static_cast<int>(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, value)));
}

}  // namespace

void ClientStateValues::Store(const ClientStateResponse& clientState) {
  if (clientState.has_locker_track_limit())
    TheConfig->SetLockerTrackLimit(ClampToInt(clientState.locker_track_limit()));
  if (clientState.has_track_size_limit_in_mb()) TheConfig->SetTrackSizeLimitMb(clientState.track_size_limit_in_mb());
  if (clientState.has_user_songs_in_locker())
    TheConfig->SetUserSongsInLocker(ClampToInt(clientState.user_songs_in_locker()));
  if (clientState.has_user_purchased_tracks_since())
    TheConfig->SetUserPurchasedTracksSince(ClampToInt(clientState.user_purchased_tracks_since()));
  if (clientState.has_total_track_count())
    TheConfig->SetTotalTrackCount(ClampToInt(clientState.total_track_count()));
  else
    TheConfig->SetTotalTrackCount(TheConfig->GetUserSongsInLocker());
  if (clientState.has_override_config())
    TheConfig->ApplyOverrideConfig(clientState.override_config(), OverrideConfigValue::MEDIUM_PRIORITY);
}
