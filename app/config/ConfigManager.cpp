#include "app/config/ConfigManager.h"
#include "app/config/BuildVersion.h"
#include "app/config/CommandLineAnswers.h"
#include "app/config/LocaleSafePath.h"
#include "app/config/MusicSharingType.h"
#include "app/config/OverrideConfig.h"
#include "app/config/UserFolderCheck.h"

#include "Shared/QelPort/QelPortCpp.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelPathUtils.h"
#include "Shared/QelOpt/UserPreferencesSqlite.h"

#include <limits.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/bytebuffer.h>
#include <log4cxx/helpers/charsetencoder.h>
#include <log4cxx/helpers/fileinputstream.h>
#include <log4cxx/helpers/outputstream.h>
#include <log4cxx/helpers/outputstreamwriter.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/helpers/stringhelper.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/rolling/fixedwindowrollingpolicy.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/sizebasedtriggeringpolicy.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

ConfigManager* TheConfig = nullptr;

const int ConfigManager::kBuildNumber = BRELLOW_BUILD_NUMBER;
const char ConfigManager::kAppVersion[] = BRELLOW_VERSION;
const char ConfigManager::kDefaultCrashReportUrl[] = "https://crash.korvane.com/cr/report";
const char ConfigManager::kOverrideKeyDigest[] = BRELLOW_OVERRIDE_KEY_DIGEST;

namespace {

const char kBuildDate[] = __DATE__;
const char kBuildTime[] = __TIME__;
const char kLogPattern[] = "%d{yyyy-MM-dd HH:mm:ss,SSS Z} %p TId %t %m [%F:%L %C::%M()]%n";
// Left to itself the logging library writes the locale's character set,
// and the C locale's turns every letter past ASCII into '?': the log is
// UTF-8 whatever the locale, as the text traced into it is.
const char kLogEncoding[] = "UTF-8";
const char* const kTraceLevelNames[] = {"DEBUG", "INFO", "WARNING", "ERROR"};

// Set once by program start-up, before any other thread.
std::string gKeptUserFolder;

bool Exists(const QelUtf8String& path) { return GetFilePathInfo(path, nullptr, nullptr, nullptr) == 0; }

const char* TextOf(const QelUtf8String& s) { return s.GetError() == 0 ? s.GetBytes() : ""; }

QelFilePath Appended(const QelFilePath& folder, const std::string& component) {
  QelFilePath path(folder);
  path.Append(QelUtf8String(component));
  return path;
}

// A path as the logging library is handed it. The library turns a path into
// the locale's character set before it opens it, so a folder whose path is
// not ASCII is named through a descriptor of its own (LocaleSafePath).
log4cxx::LogString ToLogPath(const QelFilePath& path) {
  log4cxx::LogString text;
  log4cxx::helpers::Transcoder::decode(LocaleSafePath::Of(TextOf(path)), text);
  return text;
}

// Standard output or error as the byte stream of a console log.
class StandardStream : public log4cxx::helpers::OutputStream {
 public:
  explicit StandardStream(FILE* file) : _file(file) {}
  // The stream is the process's, not the log's.
  void close(log4cxx::helpers::Pool&) override {}
  void flush(log4cxx::helpers::Pool&) override { fflush(_file); }
  void write(log4cxx::helpers::ByteBuffer& buffer, log4cxx::helpers::Pool&) override {
    fwrite(buffer.current(), 1, buffer.remaining(), _file);
    buffer.position(buffer.limit());
  }

 private:
  FILE* _file;
};

// The logging library's console appender writes the locale's character set
// whatever encoding it was given: each one gets a writer in its encoding.
void EncodeConsoleLogs() {
  using namespace log4cxx;
  std::vector<LoggerPtr> loggers = LogManager::getCurrentLoggers();
  loggers.push_back(Logger::getRootLogger());
  for (const LoggerPtr& logger : loggers) {
    for (const AppenderPtr& appender : logger->getAllAppenders()) {
      auto console = std::dynamic_pointer_cast<ConsoleAppender>(appender);
      if (!console || console->getEncoding().empty()) continue;
      helpers::CharsetEncoderPtr encoder;
      try {
        encoder = helpers::CharsetEncoder::getEncoder(console->getEncoding());
      } catch (const std::exception&) {
        // A name the library does not know: it writes as it would.
      }
      if (!encoder) continue;
      const bool error = helpers::StringHelper::equalsIgnoreCase(console->getTarget(), LOG4CXX_STR("SYSTEM.ERR"),
                                                                 LOG4CXX_STR("system.err"));
      helpers::OutputStreamPtr stream = std::make_shared<StandardStream>(error ? stderr : stdout);
      console->setWriter(std::make_shared<helpers::OutputStreamWriter>(stream, encoder));
    }
  }
}

// The logging set-up of a property file, with the log encoding given to each
// appender that names none; one it names is kept.
void ConfigureFromPropertyFile(const QelFilePath& file) {
  using namespace log4cxx;
  // As the configurator does first: a file it cannot read leaves no log, and
  // the library does not go looking for a configuration of its own.
  LogManager::getLoggerRepository()->setConfigured(true);
  helpers::Properties properties;
  try {
    properties.load(std::make_shared<helpers::FileInputStream>(File(ToLogPath(file))));
  } catch (const std::exception&) {
    return;
  }
  const LogString prefix = LOG4CXX_STR("log4j.appender.");
  std::set<LogString> appenders;
  std::set<LogString> encoded;
  for (const LogString& key : properties.propertyNames()) {
    if (!helpers::StringHelper::startsWith(key, prefix)) continue;
    const LogString rest = key.substr(prefix.size());
    const size_t dot = rest.find(LOG4CXX_STR('.'));
    if (dot == LogString::npos) {
      appenders.insert(rest);
    } else if (helpers::StringHelper::equalsIgnoreCase(rest.substr(dot + 1), LOG4CXX_STR("ENCODING"),
                                                       LOG4CXX_STR("encoding"))) {
      encoded.insert(rest.substr(0, dot));
    }
  }
  for (const LogString& name : appenders) {
    if (encoded.count(name) == 0)
      properties.setProperty(prefix + name + LOG4CXX_STR(".Encoding"), LOG4CXX_STR(kLogEncoding));
  }
  PropertyConfigurator::configure(properties);
  EncodeConsoleLogs();
}

// The value of an option that takes one, or the end of the process when the
// option is the last argument.
const char* OptionValue(int argc, char** argv, int& index, const char* missingMessage) {
  if (index + 1 >= argc) displayUsageAndAbort(missingMessage);
  return argv[++index];
}

// The number at the start of `text`, -1 when it does not start with a digit.
int LeadingNumber(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  return atoi(text);
}

void PrintVersion() {
  printf("\nVersion: %d (config module built %s %s)\n\n", ConfigManager::kBuildNumber, kBuildDate, kBuildTime);
}

}  // namespace

void displayUsageAndAbort(const char* message) {
  if (message != nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "\nCommand line error: %s\n", message);
    printf("\nCommand line error: %s\n", message);
  }
  exit(-1);
}

// The override store exists from the start, so that its accessors answer
// even when Init stops at a broken preference store.
ConfigManager::ConfigManager()
    : _traceLevel(QEL_TRACE_INFO),
      _osMajorVersion(0),
      _osMinorVersion(0),
      _prefs(nullptr),
      _overrideConfig(new OverrideConfig()),
      _buildTime(0),
      _scanFailureCount(0),
      _trackLimitExceeded(false),
      _serverUploadPauseEndMs(0),
      _serverDownloadPauseEndMs(0),
      _userUploadsPaused(false),
      _userDownloadsPaused(false),
      _connectionResetTime(0),
      _lockerTrackLimit(0),
      _trackSizeLimitMb(1000),
      _serverUploadBandwidthKbps(kMaxServerBandwidthKbps),
      _serverDownloadBandwidthKbps(kMaxServerBandwidthKbps),
      _userSongsInLocker(0),
      _userPurchasedTracksSince(0),
      _totalTrackCount(0),
      _statusDisplayedFlag(false),
      _initDone(false) {}

ConfigManager::~ConfigManager() { delete _prefs; }

bool ConfigManager::Init(int argc, char** argv) {
  if (_initDone) return true;
  _initDone = true;
  if (argc != 0) {
    if (!setExecutablePath(ProgramPath(argv[0]).c_str())) return false;
  }
  if (_executableFolder.GetSizeInBytes() == 0 || _executableName.GetSizeInBytes() == 0) return false;

  SetScanFailureCount(0);
  bool ownUserFolder = setUserFolder();
  _configFolder = _executableFolder;
  initUserPreferences();
  setPreferenceDefaults();
  SetServerUploadPauseSeconds(0);
  SetServerDownloadPauseSeconds(0);
  SetServerUploadBandwidthKbps(kMaxServerBandwidthKbps);
  SetServerDownloadBandwidthKbps(kMaxServerBandwidthKbps);
  setTraceFiles();
  if (!ownUserFolder)
    QEL_TRACE(QEL_TRACE_ERROR, "User folder under HOME not available: using <%s>, which others may be able to read: %s",
              TextOf(_userFolder), _userFolderProblem.c_str());

  QelUtf8String error;
  if (!_prefs->IsInitialized(&error)) {
    QEL_TRACE(QEL_TRACE_ERROR, "FATAL ERROR. Configuration Database initialization failed with message %s",
              TextOf(error));
    return false;
  }
  _configJsonPath = Appended(_configFolder, "config.json");
  parseCommandLine(argc, argv);
  loadConfigJson();
  setDatabaseFolder();
  initPlatformSettings();
  setOsVersion();
  versionBookkeeping();
  ReadLocalOverrides();
  logStartup();
  return true;
}

void ConfigManager::initUserPreferences() {
  QEL_ASSERT(_prefs == NULL);
  delete _prefs;
  _prefs = new UserPreferencesSqlite(Appended(_userFolder, "Peer.db"));
}

bool ConfigManager::initPlatformSettings() { return true; }

bool ConfigManager::setExecutablePath(const char* path) {
  if (path == nullptr) return false;
  return QelPathUtils::SplitPath(QelFilePath(path, -1, true), &_executableFolder, &_executableName);
}

std::string ConfigManager::ProgramPath(const char* argument0) {
  const char* wrapper = getenv("APP_WRAPPER");
  std::string path;
  if (wrapper != nullptr) {
    path = wrapper;
  } else if (argument0 != nullptr) {
    // Argument 0 is the command as typed: relative, or a bare name found
    // on the search path.
    char own[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", own, sizeof own);
    path = length > 0 && static_cast<size_t>(length) < sizeof own ? std::string(own, length) : argument0;
  }
  if (path.empty() || path[0] == '/') return path;
  // Without a working folder (it was removed) the path stays as given.
  char working[PATH_MAX];
  if (getcwd(working, sizeof working) == nullptr) return path;
  return std::string(working) + "/" + path;
}

bool ConfigManager::setUserFolder(const char* path) {
  if (path != nullptr) {
    _userFolder = QelFilePath(path, -1, true);
    return true;
  }
  QelFilePath candidate(HomeUserFolder(&_userFolderProblem));
  if (candidate.GetSizeInBytes() > 0) {
    _userFolder = candidate;
    return true;
  }
  _userFolder = _executableFolder;
  return false;
}

std::string ConfigManager::HomeUserFolder(std::string* problem) {
  if (!gKeptUserFolder.empty()) return gKeptUserFolder;
  std::string reason;
  std::string folder = UserFolderCheck::Establish(reason);
  if (problem != nullptr) *problem = reason;
  return folder;
}

void ConfigManager::KeepUserFolder(const std::string& folder) { gKeptUserFolder = folder; }

bool ConfigManager::setTraceFiles() {
  _traceFolder = _userFolder;
  std::string name(TextOf(_executableName));
  _traceFile = Appended(_traceFolder, name + ".log");
  _traceFilePattern = Appended(_traceFolder, name + ".%i.log");
  if (!Exists(_traceFolder) && CreateFolderTree(_traceFolder, true) != 0) return false;
  return initLogging();
}

bool ConfigManager::initLogging() {
  // A log without preferences (that of a start that is refused) keeps its
  // level.
  if (_prefs != nullptr) {
    QelUtf8String levelText;
    _prefs->GetString(QelUtf8String("TraceLevel"), levelText);
    const char* text = TextOf(levelText);
    if (strncasecmp(text, "ERR", 3) == 0) {
      _traceLevel = QEL_TRACE_ERROR;
    } else if (strncasecmp(text, "WAR", 3) == 0) {
      _traceLevel = QEL_TRACE_WARNING;
    } else if (strncasecmp(text, "INF", 3) == 0) {
      _traceLevel = QEL_TRACE_INFO;
    } else if (strncasecmp(text, "DEB", 3) == 0) {
      _traceLevel = QEL_TRACE_DEBUG;
    } else {
      SetTraceLevel(QEL_TRACE_INFO);
    }
  }

  QelFilePath propertyFile = Appended(_userFolder, "config.log");
  if (Exists(propertyFile)) {
    ConfigureFromPropertyFile(propertyFile);
  } else {
    using namespace log4cxx;
    helpers::Pool pool;
    auto appender = std::make_shared<rolling::RollingFileAppender>();
    appender->setLayout(std::make_shared<PatternLayout>(LOG4CXX_STR(kLogPattern)));
    appender->setFile(ToLogPath(_traceFile));
    appender->setEncoding(LOG4CXX_STR(kLogEncoding));
    auto rolling = std::make_shared<rolling::FixedWindowRollingPolicy>();
    rolling->setMinIndex(1);
    rolling->setMaxIndex(2);
    rolling->setFileNamePattern(ToLogPath(_traceFilePattern));
    rolling->activateOptions(pool);
    auto triggering = std::make_shared<rolling::SizeBasedTriggeringPolicy>();
    triggering->setMaxFileSize(kMaxLogFileSize);
    appender->setTriggeringPolicy(triggering);
    appender->setRollingPolicy(rolling);
    appender->activateOptions(pool);
    // log4cxx 1.0 deletes a rolling policy's private part through a base
    // without a virtual destructor, with the base's size: undefined, and a
    // heap fault under a sanitizer, as the log closes at exit. Freeing it
    // then gains nothing, so each policy stays until the process ends.
    static auto* const kept = new std::vector<rolling::RollingPolicyPtr>();
    kept->push_back(rolling);
    Logger::getRootLogger()->addAppender(appender);
    LogManager::getLoggerRepository()->setConfigured(true);
  }
  TraceSetLevel(_traceLevel);
  return true;
}

void ConfigManager::SetTraceLevel(int level) {
  if (level < QEL_TRACE_DEBUG || level > QEL_TRACE_ERROR) return;
  _traceLevel = level;
  if (_prefs != nullptr) _prefs->SetString(QelUtf8String("TraceLevel"), QelUtf8String(kTraceLevelNames[level]));
  TraceSetLevel(level);
}

bool ConfigManager::setDatabaseFolder() {
  if (_databaseFolder.GetSizeInBytes() > 0)
    QEL_TRACE(QEL_TRACE_DEBUG, "Database Folder is set explicitly: <%s>", TextOf(_databaseFolder));
  else
    _databaseFolder = _userFolder;
  return Exists(_databaseFolder) || CreateFolderTree(_databaseFolder, true) == 0;
}

bool ConfigManager::setOsVersion() {
  struct utsname name;
  int rc = uname(&name);
  if (rc != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unabled to determine Linux version. Error: %d", rc);
    _osMajorVersion = _osMinorVersion = 0;
    return false;
  }
  _osRelease = QelUtf8String(name.release, -1, true);
  return ParseOsRelease(name.release, _osMajorVersion, _osMinorVersion);
}

bool ConfigManager::ParseOsRelease(const char* release, int& major, int& minor) {
  major = minor = 0;
  const char* firstDot = strchr(release, '.');
  if (firstDot == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unabled to determine Linux major version.");
    return false;
  }
  if (strchr(firstDot + 1, '.') == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unabled to determine Linux minor version.");
    return false;
  }
  major = atoi(release);
  minor = atoi(firstDot + 1);
  return true;
}

void AnswerVersionOrUsage(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (strcmp(option, "-f") == 0 || strcmp(option, "-db") == 0 || strcmp(option, "-a") == 0 ||
        strcmp(option, "-s") == 0 || strcmp(option, "-m") == 0) {
      // A missing value is Init's to report, once logging runs.
      if (++i >= argc) return;
    } else if (strcmp(option, "-v") == 0) {
      PrintVersion();
      exit(0);
    } else if (strcmp(option, "-h") == 0) {
      displayUsageAndAbort(nullptr);
    }
  }
}

bool ConfigManager::parseCommandLine(int argc, char** argv) {
  if (argc < 2) return true;
  bool accountGiven = false;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (strcmp(option, "-f") == 0) {
      _configJsonPath = QelFilePath(OptionValue(argc, argv, i, "Missing Config File Name"), -1, true);
    } else if (strcmp(option, "-db") == 0) {
      _databaseFolder = QelFilePath(OptionValue(argc, argv, i, "Missing Database Folder"), -1, true);
    } else if (strcmp(option, "-v") == 0) {
      PrintVersion();
      exit(0);
    } else if (strcmp(option, "-h") == 0) {
      displayUsageAndAbort(nullptr);
    } else if (strcmp(option, "-a") == 0) {
      SetUsername(QelUtf8String(OptionValue(argc, argv, i, "Missing Account Name"), -1, true));
      accountGiven = true;
    } else if (strcmp(option, "-s") == 0) {
      std::string folders =
          OptionValue(argc, argv, i, "Need to specify shared Music folder(s) seperated with -s option");
      QelFilePathList list;
      size_t start = 0;
      for (;;) {
        size_t colon = folders.find(':', start);
        std::string piece = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        list.emplace_back(piece.c_str(), static_cast<int>(piece.size()), true);
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
      SetMusicFilesSharing(SHARING_SELECTED_FOLDERS);
      SetPlaylistsSharing(false);
      SetSharedMusicFolders(list);
    } else if (strcmp(option, "-m") == 0) {
      SetMachineIdentifier(QelUtf8String(OptionValue(argc, argv, i, "Missing Machine Identifier"), -1, true));
    }
  }
  if (accountGiven) {
    QelUtf8String username, accessToken;
    GetUsername(username);
    GetCurrentAccessToken(accessToken);
    if (username.GetSizeInBytes() > 0 && accessToken.GetSizeInBytes() > 0) SetAccountAutologon(1);
  }
  return true;
}

void ConfigManager::versionBookkeeping() {
  QelUtf8String stored;
  _prefs->GetString(QelUtf8String("AppVersion"), stored);
  if (strcmp(TextOf(stored), kAppVersion) != 0) {
    QelUtf8String refreshToken;
    GetCurrentRefreshToken(refreshToken);
    // The sign-in takes this value as a request to sign in again after an upgrade.
    if (refreshToken.GetSizeInBytes() == 0) SetCurrentRefreshToken(QelUtf8String("ClientLoginUpgrade"));
  }
  _prefs->SetString(QelUtf8String("AppVersion"), QelUtf8String(kAppVersion));
}

void ConfigManager::logStartup() {
  QEL_TRACE(QEL_TRACE_INFO, "************* Brellow process is starting up ************");
  QEL_TRACE(QEL_TRACE_INFO, "Executable: %s  -  Build Number: %d Date: %s Time: %s", TextOf(_executableName),
            kBuildNumber, kBuildDate, kBuildTime);
  QEL_TRACE(QEL_TRACE_DEBUG, "UserFolder=<%s>  -  DatabaseFolder=<%s>  -  TraceFolder=<%s>", TextOf(_userFolder),
            TextOf(_databaseFolder), TextOf(_traceFolder));
}

time_t ConfigManager::GetBuildTime() {
  if (_buildTime != 0) return _buildTime;
  time_t stamp = ParseBuildTime(kBuildDate, kBuildTime);
  if (stamp != 0) _buildTime = stamp;
  return stamp;
}

time_t ConfigManager::ParseBuildTime(const char* date, const char* time) {
  static const char* const kMonthPrefixes[] = {"ja", "f", "mar", "ap", "may", "jun", "jul", "au", "s", "o", "n", "d"};
  int month = -1;
  for (int i = 0; i < 12 && month < 0; ++i)
    if (strncasecmp(date, kMonthPrefixes[i], strlen(kMonthPrefixes[i])) == 0) month = i;
  if (month < 0) return 0;
  const char* cursor = strchr(date, ' ');
  if (cursor == nullptr) return 0;
  while (*cursor == ' ') ++cursor;
  int day = LeadingNumber(cursor);
  cursor = strchr(cursor, ' ');
  if (cursor == nullptr) return 0;
  int year = LeadingNumber(cursor + 1);
  if (year < 2010 || year > 9999 || day < 1 || day > 31) return 0;
  int hour = 0, minute = 0, second = 0;
  if (sscanf(time, "%d:%d:%d", &hour, &minute, &second) != 3) return 0;
  struct tm fields;
  memset(&fields, 0, sizeof fields);
  fields.tm_year = year - 1900;
  fields.tm_mon = month;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = 0;
  return mktime(&fields);
}
