// The values the configuration object keeps in memory only, the transfer
// caps computed from them and the way to the override store.
#include "app/config/ConfigManager.h"

#include "Shared/QelThread/QelMonotonicClock.h"
#include "app/config/OverrideConfig.h"
#include "app/config/OverrideKeys.h"
#include "messages/upload.pb.h"

#include <algorithm>

namespace {

// A negative service cap, read unsigned, counts as large and gives the top.
unsigned ServiceCap(int kbps) {
  // A value within the cap passes through unchanged; -1, for one, reads as UINT_MAX, so the result
  // is kMaxServerBandwidthKbps.
  return std::min(static_cast<unsigned>(kbps), ConfigManager::kMaxServerBandwidthKbps);
}

}  // namespace

// The scan failure count has a mutex of its own, apart from the runtime values, so counting
// failures never waits on pause or reset reads.
int ConfigManager::GetScanFailureCount() {
  std::lock_guard<std::mutex> lock(_scanFailureMutex);
  return _scanFailureCount;
}

void ConfigManager::SetScanFailureCount(int value) {
  std::lock_guard<std::mutex> lock(_scanFailureMutex);
  _scanFailureCount = value;
}

// The read and the write happen under one hold of the lock, so two threads incrementing at once
// both count; a Get followed by a Set would not give that.
void ConfigManager::IncrementScanFailureCount() {
  std::lock_guard<std::mutex> lock(_scanFailureMutex);
  ++_scanFailureCount;
}

// The member is taken by reference so that the read itself happens under _runtimeMutex; being
// recursive, the mutex may already be held by the calling thread.
int ConfigManager::getRuntime(const int& member) {
  std::lock_guard<std::recursive_mutex> lock(_runtimeMutex);
  return member;
}

// Always true, as are the other setters here.
bool ConfigManager::setRuntime(int& member, int value) {
  std::lock_guard<std::recursive_mutex> lock(_runtimeMutex);
  member = value;
  return true;
}

// The deadline is in monotonic milliseconds, with 0 meaning no pause. With 2500 ms left this gives
// (2500 + 999) / 1000 = 3 seconds; with 1 ms left it gives 1.
int ConfigManager::getPause(const int64_t& deadlineMs) {
  std::lock_guard<std::recursive_mutex> lock(_runtimeMutex);
  if (deadlineMs == 0) return 0;
  int64_t leftMs = deadlineMs - QelMonotonicClock::NowMs();
  if (leftMs <= 0) return 0;
  // Rounded up: a pause with a moment left is still a pause.
  return static_cast<int>((leftMs + 999) / 1000);
}

// The request is held within [0, kMaxServerPauseSeconds] before the lock is taken, so a negative
// count clears the pause. Asking for 30 s at NowMs 1000000 stores 1030000.
bool ConfigManager::setPause(int64_t& deadlineMs, int seconds) {
  int held = std::min(std::max(seconds, 0), kMaxServerPauseSeconds);
  std::lock_guard<std::recursive_mutex> lock(_runtimeMutex);
  // A held count of 0 stores 0, the value getPause reads as no pause.
  deadlineMs = held == 0 ? 0 : QelMonotonicClock::NowMs() + static_cast<int64_t>(held) * 1000;
  return true;
}

// Because pauses are stored as deadlines, the remaining seconds fall as time passes without
// anything updating them.
int ConfigManager::GetServerUploadPauseSeconds() { return getPause(_serverUploadPauseEndMs); }
bool ConfigManager::SetServerUploadPauseSeconds(int value) { return setPause(_serverUploadPauseEndMs, value); }
int ConfigManager::GetServerDownloadPauseSeconds() { return getPause(_serverDownloadPauseEndMs); }
bool ConfigManager::SetServerDownloadPauseSeconds(int value) { return setPause(_serverDownloadPauseEndMs, value); }
int32_t ConfigManager::GetConnectionResetTime() { return getRuntime(_connectionResetTime); }
bool ConfigManager::SetConnectionResetTime(int32_t value) { return setRuntime(_connectionResetTime, value); }

bool ConfigManager::SetUserUploadsPaused(bool value) {
  std::lock_guard<std::recursive_mutex> lock(_runtimeMutex);
  _userUploadsPaused = value;
  return true;
}

bool ConfigManager::SetUserDownloadsPaused(bool value) {
  std::lock_guard<std::recursive_mutex> lock(_runtimeMutex);
  _userDownloadsPaused = value;
  return true;
}

bool ConfigManager::SetStatusDisplayedFlag(bool value) {
  _statusDisplayedFlag = value;
  return true;
}

// The text is copied into the caller's `value` under _textsMutex, so a reader never sees a buffer
// that setText is swapping.
void ConfigManager::getText(const QelUtf8String& member, QelUtf8String& value) const {
  std::lock_guard<std::mutex> lock(_textsMutex);
  value = member;
}

bool ConfigManager::setText(QelUtf8String& member, const QelUtf8String& value) {
  // Copied outside the lock, so that the lock covers only the swap of buffers.
  QelUtf8String copy(value);
  std::lock_guard<std::mutex> lock(_textsMutex);
  // `copy` was declared before the lock, so the guard is destroyed first and the old text, swapped
  // into `copy`, is freed only after the lock is released.
  std::swap(member, copy);
  return true;
}

void ConfigManager::GetMachineIdentifier(QelUtf8String& value) const { getText(_machineIdentifier, value); }
bool ConfigManager::SetMachineIdentifier(const QelUtf8String& value) { return setText(_machineIdentifier, value); }
std::string ConfigManager::GetMachineIdentifierText() const {
  QelUtf8String identifier;
  GetMachineIdentifier(identifier);
  // The explicit byte count keeps any zero bytes inside the identifier.
  return std::string(identifier.GetBytes(), static_cast<size_t>(identifier.GetSizeInBytes()));
}
// The prefix is always present; when the identifier reports an error, the result is the prefix
// alone. GetBytes is read as a C string here, so the copy stops at the first zero byte.
std::string ConfigManager::GetDeviceId() const {
  QelUtf8String identifier;
  GetMachineIdentifier(identifier);
  std::string deviceId = "vexa:";
  if (identifier.GetError() == 0) deviceId += identifier.GetBytes();
  return deviceId;
}
void ConfigManager::GetHashedMachineIdentifier(QelUtf8String& value) const {
  getText(_hashedMachineIdentifier, value);
}
bool ConfigManager::SetHashedMachineIdentifier(const QelUtf8String& value) {
  return setText(_hashedMachineIdentifier, value);
}
void ConfigManager::GetUnhashedMachineIdentifier(QelUtf8String& value) const {
  getText(_unhashedMachineIdentifier, value);
}
bool ConfigManager::SetUnhashedMachineIdentifier(const QelUtf8String& value) {
  return setText(_unhashedMachineIdentifier, value);
}
void ConfigManager::GetSystemPrettyName(QelUtf8String& value) const { getText(_systemPrettyName, value); }
bool ConfigManager::SetSystemPrettyName(const QelUtf8String& value) { return setText(_systemPrettyName, value); }
void ConfigManager::GetPassword(QelUtf8String& value) const { getText(_password, value); }
bool ConfigManager::SetPassword(const QelUtf8String& value) { return setText(_password, value); }

// Server limits sit behind _serverLimitsMutex, apart from _runtimeMutex, so reads of limits and of
// runtime values do not wait on each other.
int ConfigManager::getLimit(const int& member) {
  std::lock_guard<std::recursive_mutex> lock(_serverLimitsMutex);
  return member;
}

bool ConfigManager::setLimit(int& member, int value) {
  std::lock_guard<std::recursive_mutex> lock(_serverLimitsMutex);
  member = value;
  return true;
}

int ConfigManager::GetLockerTrackLimit() { return getLimit(_lockerTrackLimit); }
bool ConfigManager::SetLockerTrackLimit(int value) { return setLimit(_lockerTrackLimit, value); }
int ConfigManager::GetTrackSizeLimitMb() { return getLimit(_trackSizeLimitMb); }
bool ConfigManager::SetTrackSizeLimitMb(int value) { return setLimit(_trackSizeLimitMb, value); }
int ConfigManager::GetUserPurchasedTracksSince() { return getLimit(_userPurchasedTracksSince); }
bool ConfigManager::SetUserPurchasedTracksSince(int value) { return setLimit(_userPurchasedTracksSince, value); }
int ConfigManager::GetUserSongsInLocker() { return getLimit(_userSongsInLocker); }
bool ConfigManager::SetUserSongsInLocker(int value) { return setLimit(_userSongsInLocker, value); }
int ConfigManager::GetTotalTrackCount() { return getLimit(_totalTrackCount); }
bool ConfigManager::SetTotalTrackCount(int value) { return setLimit(_totalTrackCount, value); }
int ConfigManager::GetServerUploadBandwidthKbps() { return getLimit(_serverUploadBandwidthKbps); }
bool ConfigManager::SetServerUploadBandwidthKbps(int value) { return setLimit(_serverUploadBandwidthKbps, value); }
int ConfigManager::GetServerDownloadBandwidthKbps() { return getLimit(_serverDownloadBandwidthKbps); }
bool ConfigManager::SetServerDownloadBandwidthKbps(int value) {
  return setLimit(_serverDownloadBandwidthKbps, value);
}

// The smaller of the service cap and the user's allowance. For example, a service cap of 800 and a
// user allowance of 500 give 500. A negative user value also reads as large when cast to unsigned,
// which leaves the service cap in force.
unsigned ConfigManager::GetEffectiveUploadBandwidthKbps() {
  unsigned service = ServiceCap(GetServerUploadBandwidthKbps());
  return std::min(service, static_cast<unsigned>(GetUserAllowedBandwidthKbps()));
}

// For example, a cap of 1000 with three threads gives 333 per thread, and a stored thread count of
// 0 divides by 1.
unsigned ConfigManager::GetEffectiveDownloadBandwidthPerThreadKbps() {
  unsigned service = ServiceCap(GetServerDownloadBandwidthKbps());
  unsigned cap = std::min(service, static_cast<unsigned>(GetUserAllowedDownloadBandwidthKbps()));
  // The callers need a positive rate: a count below one means one thread.
  int threads = GetOverrideConfigInt("MusicDownloadThreads", 1);
  return cap / static_cast<unsigned>(std::max(threads, 1));
}

// Returns `value`, filled in, or null when `value` is null, as OverrideConfig::GetString does.
std::string* ConfigManager::GetOverrideConfigString(const std::string& key, const char* defaultValue,
                                                    std::string* value) {
  return _overrideConfig->GetString(key, defaultValue, value);
}

// Falls back to kDefaultCrashReportUrl when no override is stored.
std::string ConfigManager::GetCrashReportUrl() {
  std::string url;
  GetOverrideConfigString("CrashReportUrl", kDefaultCrashReportUrl, &url);
  return url;
}

int ConfigManager::GetOverrideConfigInt(const std::string& key, int defaultValue) {
  return _overrideConfig->GetInt(key, defaultValue);
}

bool ConfigManager::GetOverrideConfigBool(const std::string& key, bool defaultValue) {
  return _overrideConfig->GetBool(key, defaultValue);
}

// The default argument is unused. The value is stored only if no higher priority is already held
// for the key.
void ConfigManager::SetOverrideConfigString(const std::string& key, const char*, const std::string& value,
                                            int priority) {
  _overrideConfig->Set(key, value, priority);
}

void ConfigManager::SetOverrideConfigInt(const std::string& key, int, int value, int priority) {
  _overrideConfig->SetInt(key, value, priority);
}

void ConfigManager::SetOverrideConfigBool(const std::string& key, bool, bool value, int priority) {
  _overrideConfig->SetBool(key, value, priority);
}

// Each element passes through OverrideKeys::AdmitFromService, which can refuse it or rewrite its
// value. For example, a number is held within its range and a switch becomes "0" or "1". Refused
// elements are dropped.
void ConfigManager::ApplyOverrideConfig(const wireless_pellis_zephrin::OverrideConfigValueCollection& collection,
                                        int defaultPriority) {
  wireless_pellis_zephrin::OverrideConfigValueCollection admitted;
  for (int i = 0; i < collection.value_size(); ++i) {
    const wireless_pellis_zephrin::OverrideConfigValue& element = collection.value(i);
    std::string value = element.value();
    if (!OverrideKeys::AdmitFromService(element.key(), value)) continue;
    wireless_pellis_zephrin::OverrideConfigValue* kept = admitted.add_value();
    *kept = element;
    kept->set_value(value);
  }
  // The admitted elements are applied as one collection, so readers see all of them or none.
  _overrideConfig->Apply(admitted, defaultPriority);
}

// This is the same admission check for a single key. It returns false and stores nothing when the
// key or value is refused.
bool ConfigManager::SetServiceOverride(const std::string& key, const std::string& value, int priority) {
  std::string admitted = value;
  if (!OverrideKeys::AdmitFromService(key, admitted)) return false;
  _overrideConfig->Set(key, admitted, priority);
  return true;
}

// The local file is applied only when the folder's Key.txt matches kOverrideKeyDigest.
void ConfigManager::ReadLocalOverrides() { _overrideConfig->readFromFilesystem(_databaseFolder, kOverrideKeyDigest); }
