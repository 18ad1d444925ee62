/*
 * Sends a usage report on the processor's own event loop. Initialize arms a timer with the first
 * delay plus a random spread. Each firing of OnSendLog builds a LogRequest from config values and
 * posts it when analytics are enabled. It then re-arms the timer with the daily delay and spread,
 * so reports keep coming whether or not one was sent or delivered. BuildReport reads the
 * TimeToFirstTrack value and clears it, so that value appears in one report only.
 */
#include "Core/AnalyticsProcessor.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/HttpClients/WyreformHttpClient.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/RandomUtils.h"
#include "app/config/BuildVersion.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "messages/clientanalytics.pb.h"

#include <cstdio>
#include <ctime>

namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

void AddPair(wireless_pellis_quilm_quilmlog::LogEvent& event, const char* key, const std::string& value) {
  wireless_pellis_quilm_quilmlog::LogEventKeyValues* pair = event.add_value();
  pair->set_key(key);
  pair->set_value(value);
}

// Copies exactly GetSizeInBytes bytes starting at GetBytes.
std::string Text(const QelUtf8String& text) {
  return std::string(text.GetBytes(), static_cast<size_t>(text.GetSizeInBytes()));
}

}  // namespace

// Delegates with default-constructed Delays.
AnalyticsProcessor::AnalyticsProcessor() : AnalyticsProcessor(Delays()) {}

AnalyticsProcessor::AnalyticsProcessor(const Delays& delays)
    : EventLoopProcessor("AnalyticsProcessor", 100000), _delays(delays) {}

AnalyticsProcessor::~AnalyticsProcessor() { _reportTimer.reset(); }

bool AnalyticsProcessor::Initialize() {
  // A second call arms no second timer and returns true.
  if (IsInitialized()) return true;
  QEL_TRACE(QEL_TRACE_INFO, "Analytics Processor::Initialize() starts");
  // The timer is armed before the base class starts the event loop.
  Arm(_delays.firstSeconds, _delays.firstSpreadSeconds);
  return EventLoopProcessor::Initialize();
}

// Replaces any existing timer. Example: seconds 60 and spread 30 wait from 60 s to about 90 s,
// that is 60000 to about 90000 ms; a spread of 0 or less adds nothing.
void AnalyticsProcessor::Arm(int seconds, int spreadSeconds) {
  int delay = seconds + (spreadSeconds > 0 ? RandomUtils::IntInRange(0, spreadSeconds) : 0);
  _reportTimer.reset(new QelTimer<AnalyticsProcessor>(this, static_cast<uint32_t>(delay) * 1000u, false, this,
                                                      &AnalyticsProcessor::OnSendLog));
  _reportTimer->Start();
}

// Any value not listed is reported as "Unknown" rather than failing.
const char* AnalyticsProcessor::SharingName(int musicFilesSharing) {
  switch (musicFilesSharing) {
    case SHARING_SELECTED_FOLDERS: return "File System";
    case SHARING_NONE: return "Nothing";
    case SHARING_ITUNES: return "iTunes";
    case SHARING_WINDOWS_MEDIA_PLAYER: return "Windows Media Player";
    case SHARING_MY_MUSIC_FOLDER: return "My Music Folder";
    default: return "Unknown";
  }
}

// Describes the client from config and OS fields, then adds one DesktopEnvironment event stamped
// at nowSeconds times 1000. Example: major 5 and minor 15 give "5" and "5.15", with " - " and the
// release appended when one is known.
void AnalyticsProcessor::BuildReport(wireless_pellis_quilm_quilmlog::LogRequest& report, int64_t nowSeconds) {
  using wireless_pellis_quilm_quilmlog::ClientInfo;
  ClientInfo* client = report.mutable_client_info();
  client->set_client_type(ClientInfo::DESKTOP_APP);
  wireless_pellis_quilm_quilmlog::DesktopClientInfo* desktop = client->mutable_desktop_client_info();
  QelUtf8String identifier;
  TheConfig->GetLoggingClientIdentifier(identifier);
  desktop->set_client_id(Text(identifier));
  TheConfig->GetLoggingIdentifier(identifier);
  desktop->set_logging_id(Text(identifier));
  desktop->set_os("Linux");
  char version[64];
  snprintf(version, sizeof(version), "%ld", static_cast<long>(TheConfig->_osMajorVersion));
  desktop->set_os_major_version(version);
  snprintf(version, sizeof(version), "%ld.%ld", static_cast<long>(TheConfig->_osMajorVersion),
           static_cast<long>(TheConfig->_osMinorVersion));
  std::string fullVersion = version;
  if (!TheConfig->_osRelease.IsEmpty()) fullVersion += " - " + Text(TheConfig->_osRelease);
  desktop->set_os_full_version(fullVersion);
  desktop->set_application_build(BRELLOW_VERSION_COMMAS);
  report.set_log_source(wireless_pellis_quilm_quilmlog::LogRequest::MUSIC);

  wireless_pellis_quilm_quilmlog::LogEvent* event = report.add_log_event();
  event->set_event_time_ms(nowSeconds * 1000);
  event->set_tag("DesktopEnvironment");
  AddPair(*event, "ManualSync", BoolText(TheConfig->GetManualSync()));
  AddPair(*event, "MusicFilesSharing", SharingName(TheConfig->GetMusicFilesSharing()));
  AddPair(*event, "PlaylistFiltering", BoolText(TheConfig->GetPlaylistFiltering()));
  AddPair(*event, "UserUploadsPaused", BoolText(TheConfig->GetUserUploadsPaused()));
  AddPair(*event, "UserDownloadsPaused", BoolText(TheConfig->GetUserDownloadsPaused()));
  int timeToFirstTrack = TheConfig->GetTimeToFirstTrack();
  // Zero means there is nothing to report.
  if (timeToFirstTrack != 0) {
    AddPair(*event, "TimeToFirstTrack", std::to_string(static_cast<unsigned>(timeToFirstTrack)));
    // Reported once.
    TheConfig->SetTimeToFirstTrack(0);
  }
}

void AnalyticsProcessor::OnSendLog(QelTimerBase&) {
  // The override is read at every firing, so switching it takes effect at the next report without
  // a restart.
  if (!TheConfig->GetOverrideConfigBool("EnableAnalytics", false)) {
    QEL_TRACE(QEL_TRACE_DEBUG, "Analytics are off: no report sent");
  } else {
    wireless_pellis_quilm_quilmlog::LogRequest report;
    // The event time comes from the wall clock, in seconds.
    BuildReport(report, static_cast<int64_t>(time(nullptr)));
    std::string bytes;
    if (report.SerializeToString(&bytes)) {
      std::string url = ServiceAddresses::Get("AnalyticsUrl");
      WyreformHttpClient client(this, url.c_str(), BandwidthManager::kUnmanaged);
      // A failed report waits for the next day; the HTTP layer logs it.
      client.send_wyreform(bytes.data(), static_cast<int>(bytes.size()), false);
    } else {
      QEL_TRACE(QEL_TRACE_ERROR, "Could not serialise the analytics report");
    }
  }
  // Replaces the timer that is firing, as the status check does.
  Arm(_delays.dailySeconds, _delays.dailySpreadSeconds);
}
