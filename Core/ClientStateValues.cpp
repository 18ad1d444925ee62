/*
 * Copies the values of the service's client-state replies and client policies into the global
 * configuration. On the way, 64-bit counts are narrowed to int.
 */
#include "Core/ClientStateValues.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "messages/upload.pb.h"

#include <algorithm>
#include <climits>
#include <cstdint>

using wireless_pellis_zephrin::ClientPolicy;
using wireless_pellis_zephrin::ClientStateResponse;
using wireless_pellis_zephrin::OverrideConfigValue;

namespace {

// The counts travel as 64-bit numbers; the configuration keeps int.
int ClampToInt(int64_t value) {
  // Example: 3000000000 becomes 2147483647, and -3000000000 becomes -2147483648.
  return static_cast<int>(std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, value)));
}

}  // namespace

const int ClientStateValues::kServicePriority = OverrideConfigValue::MEDIUM_PRIORITY;

void ClientStateValues::Store(const ClientStateResponse& clientState) {
  if (clientState.has_locker_track_limit())
    TheConfig->SetLockerTrackLimit(ClampToInt(clientState.locker_track_limit()));
  // Stored as the reply gives it, without the clamping the counts get.
  if (clientState.has_track_size_limit_in_mb()) TheConfig->SetTrackSizeLimitMb(clientState.track_size_limit_in_mb());
  if (clientState.has_user_songs_in_locker())
    TheConfig->SetUserSongsInLocker(ClampToInt(clientState.user_songs_in_locker()));
  if (clientState.has_user_purchased_tracks_since())
    TheConfig->SetUserPurchasedTracksSince(ClampToInt(clientState.user_purchased_tracks_since()));
  // Runs after the songs-in-locker value above, so the fallback sees the count this same reply may
  // have just stored.
  if (clientState.has_total_track_count())
    TheConfig->SetTotalTrackCount(ClampToInt(clientState.total_track_count()));
  else
    TheConfig->SetTotalTrackCount(TheConfig->GetUserSongsInLocker());
  if (clientState.has_override_config())
    TheConfig->ApplyOverrideConfig(clientState.override_config(), kServicePriority);
}

void ClientStateValues::ApplyPolicy(const ClientPolicy& policy) {
  // A cap is written only when it is positive and differs from the stored one, so a repeated
  // policy changes nothing and logs nothing.
  if (policy.has_bandwidth_cap_kbps() && policy.bandwidth_cap_kbps() > 0 &&
      policy.bandwidth_cap_kbps() != TheConfig->GetServerUploadBandwidthKbps()) {
    QEL_TRACE(QEL_TRACE_INFO, "Server Policy set to limit upload bandwidth to %d kbps", policy.bandwidth_cap_kbps());
    TheConfig->SetServerUploadBandwidthKbps(policy.bandwidth_cap_kbps());
  }
  if (policy.has_download_bandwidth_cap_kbps() && policy.download_bandwidth_cap_kbps() > 0 &&
      policy.download_bandwidth_cap_kbps() != TheConfig->GetServerDownloadBandwidthKbps()) {
    QEL_TRACE(QEL_TRACE_INFO, "Server Policy set to limit download bandwidth to %d kbps",
              policy.download_bandwidth_cap_kbps());
    TheConfig->SetServerDownloadBandwidthKbps(policy.download_bandwidth_cap_kbps());
  }
  // Left as it was when the policy does not carry it, unlike the gapless and M4p switches below.
  if (policy.has_send_analytics())
    TheConfig->SetOverrideConfigBool("EnableAnalytics", false, policy.send_analytics(), kServicePriority);
  if (policy.has_analytics_url())
    TheConfig->SetServiceOverride("AnalyticsUrl", policy.analytics_url(), kServicePriority);
  // Written on every policy: an absent value and a false one both store false at the service's
  // priority.
  TheConfig->SetOverrideConfigBool("EnableGapless", false, policy.has_enable_gapless() && policy.enable_gapless(),
                                   kServicePriority);
  TheConfig->SetOverrideConfigBool("EnableM4p", false, policy.has_enable_m4p() && policy.enable_m4p(),
                                   kServicePriority);
}
