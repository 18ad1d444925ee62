#ifndef BRELLOW_CONFIG_MANAGER_H
#define BRELLOW_CONFIG_MANAGER_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "Shared/QelOpt/UserPreferences.h"
#include "app/config/ConfigPreferenceKeys.h"

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// Ends the process with status -1; a message is logged and printed first.
void displayUsageAndAbort(const char* message);

// The one process-wide configuration object: it establishes the folders and
// the log, reads the command line and serves every preference through typed
// accessors. Created before any engine thread and reached through TheConfig.
class ConfigManager {
 public:
  static const int kBuildNumber = 4674929;
  static const char kAppVersion[];
  static const char kUserFolderSuffix[];
  static const size_t kMaxLogFileSize = 5242880;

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
  // Without a path: "$HOME/.config/korvane-brellow", made with mode 0700
  // when missing; false when the executable folder had to stand in.
  bool setUserFolder(const char* path = nullptr);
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

  // The machine identifier lives in memory only ("-m" or the sign-in).
  void GetMachineIdentifier(QelUtf8String& value) const;
  void SetMachineIdentifier(const QelUtf8String& value);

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

  UserPreferences* _prefs;
  time_t _buildTime;
  std::recursive_mutex _countersMutex;
  QelUtf8String _machineIdentifier;
  bool _initDone;
};

extern ConfigManager* TheConfig;

#endif
