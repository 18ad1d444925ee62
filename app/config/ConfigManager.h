#ifndef BRELLOW_APP_CONFIG_CONFIGMANAGER_H
#define BRELLOW_APP_CONFIG_CONFIGMANAGER_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "Shared/QelOpt/UserPreferences.h"
#include "app/config/ConfigPreferenceKeys.h"
#include "app/config/LanguageInfo.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OverrideConfig;
namespace wireless_pellis_zephrin {
class OverrideConfigValueCollection;
}

// Ends the process with status -1; a message is logged and printed first.
void displayUsageAndAbort(const char* message);

// The one process-wide configuration object: it establishes the folders and
// the log, reads the command line and serves every preference through typed
// accessors. Created before any engine thread and reached through TheConfig.
class ConfigManager {
 public:
  static const int kBuildNumber;
  static const char kAppVersion[];
  static const char kDefaultCrashReportUrl[];
  static const size_t kMaxLogFileSize = 5242880;
  // The SHA-1 digest, as 40 lower-case hexadecimal digits, that "Key.txt"
  // must match before the local override file is read; a build setting.
  static const char kOverrideKeyDigest[];
  // The service's transfer caps are never taken above this many kbps.
  static constexpr unsigned kMaxServerBandwidthKbps = 20000;
  // A pause the service orders ends after at most this many seconds (a day),
  // whatever the reply asked for.
  static constexpr int kMaxServerPauseSeconds = 86400;

  ConfigManager();
  virtual ~ConfigManager();
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  // Runs once; false when no executable path can be established or the
  // preference store did not initialise. "-h", "-v" and a missing option
  // value end the process here.
  bool Init(int argc, char** argv);

  virtual void initUserPreferences();
  virtual bool initPlatformSettings();

  bool setExecutablePath(const char* path);
  // The path that names the executable and configuration folders:
  // APP_WRAPPER when it is set, else the running program's own file
  // (`argument0` only where the system cannot tell it; null for none). A
  // relative path is taken from the working folder: the folders go to
  // others (a browser, the crash-report program) that start elsewhere.
  static std::string ProgramPath(const char* argument0);
  // Without a path: HomeUserFolder(); false when the executable folder had
  // to stand in.
  bool setUserFolder(const char* path = nullptr);
  // The user's configuration folder as UserFolderCheck establishes it,
  // every link resolved; empty when refused, with the reason in `problem`.
  // Once program start-up kept one (KeepUserFolder), that one, whatever
  // changed on the disk since: the single-instance lock, the preferences,
  // the log and the default database folder are in the folder checked.
  static std::string HomeUserFolder(std::string* problem = nullptr);
  // Program start-up only, before any other thread; an empty folder keeps
  // none.
  static void KeepUserFolder(const std::string& folder);
  bool setTraceFiles();
  bool initLogging();
  void SetTraceLevel(int level);
  bool setDatabaseFolder();
  bool setOsVersion();
  bool parseCommandLine(int argc, char** argv);
  void setPreferenceDefaults();

  // Seconds since the epoch of this build, 0 when the stamp cannot be read.
  time_t GetBuildTime();
  int GetBuildNumber() const { return kBuildNumber; }
  // The build stamp texts in the forms "Mar 23 2018" and "16:06:07".
  static time_t ParseBuildTime(const char* date, const char* time);
  // The first two numbers of a kernel release such as "4.15.0-20-generic";
  // false, with both 0, when the text has fewer than two dots.
  static bool ParseOsRelease(const char* release, int& major, int& minor);

  // Values kept in memory for the life of the process. Any thread may call
  // these; each read or write is atomic on its own.
  int GetScanFailureCount();
  void SetScanFailureCount(int value);
  void IncrementScanFailureCount();
  // The service's pauses. Each is kept as a deadline on the monotonic clock,
  // so it ends by itself: the getters answer the whole seconds left (0 once
  // it has passed), the setters start a pause of that many seconds from now
  // (held within 0..kMaxServerPauseSeconds; 0 ends it).
  int GetServerUploadPauseSeconds();
  bool SetServerUploadPauseSeconds(int value);
  int GetServerDownloadPauseSeconds();
  bool SetServerDownloadPauseSeconds(int value);
  bool GetUserUploadsPaused() const { return _userUploadsPaused; }
  bool SetUserUploadsPaused(bool value);
  bool GetUserDownloadsPaused() const { return _userDownloadsPaused; }
  bool SetUserDownloadsPaused(bool value);
  // Seconds since the epoch of the last time the network came back.
  int32_t GetConnectionResetTime();
  bool SetConnectionResetTime(int32_t value);
  bool GetTrackLimitExceeded() const { return _trackLimitExceeded; }
  void SetTrackLimitExceeded(bool value) { _trackLimitExceeded = value; }
  bool GetStatusDisplayedFlag() const { return _statusDisplayedFlag; }
  bool SetStatusDisplayedFlag(bool value);

  // Texts that a sign-in may replace while engine threads read them: the
  // getters hand out copies.
  void GetMachineIdentifier(QelUtf8String& value) const;
  bool SetMachineIdentifier(const QelUtf8String& value);
  // The machine identifier as the service's messages carry it.
  std::string GetMachineIdentifierText() const;
  // The device id of the download requests: "vexa:" and the machine
  // identifier (nothing after the colon while the identifier is no text).
  std::string GetDeviceId() const;
  void GetHashedMachineIdentifier(QelUtf8String& value) const;
  bool SetHashedMachineIdentifier(const QelUtf8String& value);
  void GetUnhashedMachineIdentifier(QelUtf8String& value) const;
  bool SetUnhashedMachineIdentifier(const QelUtf8String& value);
  void GetSystemPrettyName(QelUtf8String& value) const;
  bool SetSystemPrettyName(const QelUtf8String& value);
  void GetPassword(QelUtf8String& value) const;
  bool SetPassword(const QelUtf8String& value);

  // The service's limits and counts.
  int GetLockerTrackLimit();
  bool SetLockerTrackLimit(int value);
  // Files above this many MB (of 1048576 bytes) are not uploaded.
  int GetTrackSizeLimitMb();
  bool SetTrackSizeLimitMb(int value);
  int GetUserPurchasedTracksSince();
  bool SetUserPurchasedTracksSince(int value);
  int GetUserSongsInLocker();
  bool SetUserSongsInLocker(int value);
  int GetTotalTrackCount();
  bool SetTotalTrackCount(int value);
  int GetServerUploadBandwidthKbps();
  bool SetServerUploadBandwidthKbps(int value);
  int GetServerDownloadBandwidthKbps();
  bool SetServerDownloadBandwidthKbps(int value);

  // The caps the HTTP clients apply: the smaller of the service's cap (at
  // most kMaxServerBandwidthKbps) and the user's, compared as unsigned
  // numbers so that a negative value counts as no limit. Downloads share
  // theirs among the "MusicDownloadThreads" override (at least 1).
  unsigned GetEffectiveUploadBandwidthKbps();
  unsigned GetEffectiveDownloadBandwidthPerThreadKbps();

  // The override values; the store exists from construction on, so these
  // answer (with the caller's default) even when Init stopped early.
  std::string* GetOverrideConfigString(const std::string& key, const char* defaultValue, std::string* value);
  int GetOverrideConfigInt(const std::string& key, int defaultValue);
  bool GetOverrideConfigBool(const std::string& key, bool defaultValue);
  // Where crash reports are sent: the override "CrashReportUrl", else
  // kDefaultCrashReportUrl.
  std::string GetCrashReportUrl();
  void SetOverrideConfigString(const std::string& key, const char* defaultValue, const std::string& value,
                               int priority);
  void SetOverrideConfigInt(const std::string& key, int defaultValue, int value, int priority);
  void SetOverrideConfigBool(const std::string& key, bool defaultValue, bool value, int priority);
  // The service's override values, each at its own priority or at
  // `defaultPriority` when it carries none; only what OverrideKeys admits
  // from the service is stored.
  void ApplyOverrideConfig(const wireless_pellis_zephrin::OverrideConfigValueCollection& collection,
                           int defaultPriority);
  // One value from the service, admitted by OverrideKeys first; false when
  // refused.
  bool SetServiceOverride(const std::string& key, const std::string& value, int priority);
  // Reads the local override file of the database folder (when "Key.txt"
  // unlocks it), as Init does.
  void ReadLocalOverrides();

  // The languages of "config.json" (or the file of "-f"), read once by Init;
  // false when the file cannot be read. The records live as long as this
  // object.
  bool loadConfigJson();
  // The first language, in file order, whose code equals `code` (case
  // ignored), else the first whose code shares its first two letters; only
  // languages of the preference "SupportedLanguages" count. Null otherwise.
  const LanguageInfo* GetMatchingLanguage(const std::string& code);
  // The record of the selected language (or of "en" while none is), and
  // with `fallback` a built-in English record when nothing matches.
  const LanguageInfo* GetCurrentLanguageInfo(bool fallback);
  // Selects `code` when it matches a supported language; otherwise clears
  // the selection and returns false.
  bool SetConfigLanguage(const std::string& code);

  // The stored preferences of ConfigPreferenceKeys.h. Any thread may call
  // these once Init has run: each read or write is one statement of the
  // preference store under its mutex, and a write reaches the file at once
  // (the caller waits for the SQLite write). A read followed by a write is
  // not one step: code that changes a value from what it read keeps the
  // change to one thread, or orders it with its own lock.
#define BRELLOW_DECLARE_INT(Name) \
  int Get##Name();                \
  bool Set##Name(int value);
  BRELLOW_INT_PREFERENCES(BRELLOW_DECLARE_INT)
  BRELLOW_COUNTER_PREFERENCES(BRELLOW_DECLARE_INT)
#undef BRELLOW_DECLARE_INT
#define BRELLOW_DECLARE_INT64(Name) \
  int64_t Get##Name();              \
  bool Set##Name(int64_t value);
  BRELLOW_INT64_PREFERENCES(BRELLOW_DECLARE_INT64)
#undef BRELLOW_DECLARE_INT64
#define BRELLOW_DECLARE_BOOL(Name) \
  bool Get##Name();                \
  bool Set##Name(bool value);
  BRELLOW_BOOL_PREFERENCES(BRELLOW_DECLARE_BOOL)
#undef BRELLOW_DECLARE_BOOL
#define BRELLOW_DECLARE_STRING(Name)     \
  void Get##Name(QelUtf8String& value); \
  bool Set##Name(const QelUtf8String& value);
  BRELLOW_STRING_PREFERENCES(BRELLOW_DECLARE_STRING)
#undef BRELLOW_DECLARE_STRING
#define BRELLOW_DECLARE_LIST(Name)         \
  void Get##Name(QelFilePathList& value); \
  bool Set##Name(const QelFilePathList& value);
  BRELLOW_LIST_PREFERENCES(BRELLOW_DECLARE_LIST)
#undef BRELLOW_DECLARE_LIST
#define BRELLOW_DECLARE_SECURE(Name)     \
  bool Get##Name(QelUtf8String& value); \
  bool Set##Name(const QelUtf8String& value);
  BRELLOW_SECURE_PREFERENCES(BRELLOW_DECLARE_SECURE)
#undef BRELLOW_DECLARE_SECURE

  bool GetFirstScanComplete();
  // Logs the previous and the new value.
  bool SetFirstScanComplete(bool value);
  // The first element of the list "MyMusicFolder", empty when there is none.
  void GetMyMusicFolder(QelUtf8String& value);
  bool SetMyMusicFolder(const QelUtf8String& value);
  void GetParsedPlaylistCounts(std::vector<int>& value);
  bool SetParsedPlaylistCounts(const std::vector<int>& value);
  // False, leaving `value` alone, while no address is stored.
  bool GetARPAddress(std::string& value);
  bool SetARPAddress(const char* value);
  void FlushPreferences();
  // Random 128-digit identifiers for analytics, made on first read and kept
  // from then on; there are no setters.
  void GetLoggingClientIdentifier(QelUtf8String& value);
  void GetLoggingIdentifier(QelUtf8String& value);

  // Read directly by other components after Init, which alone sets them.
  QelFilePath _executableFolder;
  QelFilePath _executableName;
  QelFilePath _userFolder;
  QelFilePath _configFolder;
  QelFilePath _traceFolder;
  QelFilePath _traceFile;
  QelFilePath _traceFilePattern;
  int _traceLevel;
  QelFilePath _configJsonPath;
  QelFilePath _databaseFolder;
  int _osMajorVersion;
  int _osMinorVersion;
  QelUtf8String _osRelease;

 private:
  void versionBookkeeping();
  void getLoggingIdentifier(const char* key, QelUtf8String& value);
  void logStartup();

  void getText(const QelUtf8String& member, QelUtf8String& value) const;
  bool setText(QelUtf8String& member, const QelUtf8String& value);
  int getLimit(const int& member);
  bool setLimit(int& member, int value);
  int getRuntime(const int& member);
  bool setRuntime(int& member, int value);
  int getPause(const int64_t& deadlineMs);
  bool setPause(int64_t& deadlineMs, int seconds);

  UserPreferences* _prefs;
  // Why setUserFolder() fell back to the executable folder; Init logs it
  // once the log is open.
  std::string _userFolderProblem;
  std::unique_ptr<OverrideConfig> _overrideConfig;
  time_t _buildTime;
  std::mutex _scanFailureMutex;
  int _scanFailureCount;
  std::atomic<bool> _trackLimitExceeded;
  // Monotonic milliseconds at which each service pause ends; 0 for none.
  int64_t _serverUploadPauseEndMs;
  int64_t _serverDownloadPauseEndMs;
  std::atomic<bool> _userUploadsPaused;
  std::atomic<bool> _userDownloadsPaused;
  int32_t _connectionResetTime;
  std::recursive_mutex _countersMutex;
  std::recursive_mutex _runtimeMutex;
  std::recursive_mutex _serverLimitsMutex;
  int _lockerTrackLimit;
  int _trackSizeLimitMb;
  int _serverUploadBandwidthKbps;
  int _serverDownloadBandwidthKbps;
  int _userSongsInLocker;
  int _userPurchasedTracksSince;
  int _totalTrackCount;
  // Guards the identifier texts and the password, each for one copy.
  mutable std::mutex _textsMutex;
  QelUtf8String _machineIdentifier;
  QelUtf8String _unhashedMachineIdentifier;
  QelUtf8String _hashedMachineIdentifier;
  QelUtf8String _systemPrettyName;
  QelUtf8String _password;
  std::atomic<bool> _statusDisplayedFlag;
  // Read without a lock: written only during Init, before other threads.
  std::vector<LanguageInfo> _languages;
  // Set by the user interface's thread at start-up, before others read it.
  std::string _configLanguage;
  bool _initDone;
};

extern ConfigManager* TheConfig;

#endif
