/*
 * Tests the configuration manager end to end: start-up in a child process with HOME pointed at a
 * temporary folder, the files and modes it creates, command-line handling, preference storage, and
 * the log's format, encoding and rolling. Most fixture tests call RunInit, which forks so that
 * exits, the process-wide logger and TheConfig never touch the test process. The tests read
 * results back in three ways: the child's standard output and exit status, the Peer.db preference
 * database, and the log files. The parsing and preference-key tests run in the test process on
 * their own objects.
 */
#include "app/config/ConfigManager.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/UserPreferencesSqlite.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Expected default of the SupportedLanguages preference; the key test also expects it back when an
// empty string is stored.
const char kLanguages[] =
    "af,bg,ca,cs,da,de,el,en_GB,en,es_419,es,es_ES,et,fi,fr,fr_CA,hi,hr,hu,it,lt,lv,ja,nl,no,pl,pt_BR,pt_PT,ro,ru,sk,"
    "sl,sr,sv,tr,uk,zu";

// Reads the whole file through its stream buffer; a missing or empty file reads as an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True for anything stat can reach, folders included, following links.
bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Result of a forked child: its exit code and everything it wrote to standard output.
struct ChildResult {
  // Only the low 8 bits of the code the child passed to exit survive, so an exit with -1 shows as
  // 255.
  int status;  // exit status, -1 when the child did not exit normally
  std::string out;
};

// Runs `body` in a child process with its standard output captured, so that
// exits, the process-wide logger set-up and TheConfig stay out of this one.
ChildResult RunInChild(const std::function<int()>& body) {
  // The child writes into fds[1] and the parent reads fds[0]; if the pipe cannot be made, the
  // caller gets -1 and no output.
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  // Flushed before the fork so output buffered in this process is not written a second time by the
  // child.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The child's standard output now goes into the pipe, so printf from `body` or the code under
    // test reaches `out`.
    dup2(fds[1], 1);
    int status = body();
    fflush(stdout);
    // _exit skips atexit handlers and stdio flushing, so the flush above is needed for buffered
    // output to reach the pipe; the test framework's own exit handling never runs in the child.
    _exit(status);
  }
  // The parent closes its copy of the write end so that read returns 0 once the child exits;
  // otherwise the loop below would never end.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // Reaped only after the pipe is drained, so a child that writes more than the pipe holds is not
  // blocked forever.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class ConfigManagerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order and _folder is declared first, so _folder.File is
  // usable here. The parameter lets LogFolderTest give the home folder a name that is not ASCII.
  explicit ConfigManagerTest(const std::string& homeName = "home")
      : _home(_folder.File(homeName)),
        _userFolder(_home + "/.config/korvane-brellow"),
        _program(_folder.File("bin/brellow")) {
    // Only HOME and the program's folder are made; the program file itself is never created, and
    // Init is left to make .config and the user folder.
    mkdir(_home.c_str(), 0755);
    mkdir(_folder.File("bin").c_str(), 0755);
  }

  // Init in a child with HOME set to the test's folder and the program's
  // path handed over as its wrapper script does (unless the test set
  // APP_WRAPPER itself); `after` runs on the initialised object and its
  // result becomes the exit status.
  ChildResult RunInit(std::vector<std::string> args, const std::function<int(ConfigManager&, bool)>& after = nullptr) {
    // argv[0] is the program path, as a real start would pass it.
    args.insert(args.begin(), _program);
    return RunInChild([&] {
      setenv("HOME", _home.c_str(), 1);
      // The last argument is 0, so this does not overwrite an APP_WRAPPER the test set before
      // calling.
      setenv("APP_WRAPPER", _program.c_str(), 0);
      std::vector<char*> argv;
      // The argv pointers point into the strings of the captured `args`, which outlive the child's
      // Init call.
      for (auto& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      ConfigManager config;
      // Global pointer that the code under test reads; it is set only inside the child.
      TheConfig = &config;
      bool ok = config.Init(static_cast<int>(args.size()), argv.data());
      return after ? after(config, ok) : (ok ? 0 : 1);
    });
  }

  std::string Stored(const std::string& key, const std::string& db = "") {
    std::string path = db.empty() ? _userFolder + "/Peer.db" : db;
    sqlite3* handle = nullptr;
    sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string value = "<none>";
    // The key is bound as a parameter; SQLITE_TRANSIENT makes SQLite copy the text before
    // key.c_str() can go away.
    sqlite3_prepare_v2(handle, "select Value from CONFIG where Name = ?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return value;
  }

  // Seeds the preference database before a run: it makes .config and the user folder with the 0700
  // mode a first start checks for, then writes each pair through the same store class the program
  // uses.
  void Store(const std::map<std::string, std::string>& values) {
    mkdir((_home + "/.config").c_str(), 0700);
    mkdir(_userFolder.c_str(), 0700);
    UserPreferencesSqlite store(QelFilePath((_userFolder + "/Peer.db").c_str()));
    for (const auto& value : values) store.SetString(QelUtf8String(value.first), QelUtf8String(value.second));
  }

  // The default rolling log file, named after the program, in the user folder.
  std::string Log() { return ReadFile(_userFolder + "/brellow.log"); }

  TempFolder _folder;
  std::string _home;
  std::string _userFolder;
  std::string _program;
};

// A first start with no arguments must create the folders private to the user, the database
// readable only by its owner, a log with the start-up banner, and the initial bookkeeping values.
TEST_F(ConfigManagerTest, FirstStartMakesTheUserFolderDatabaseAndLog) {
  ChildResult result = RunInit({});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(FileMode(_home + "/.config"), 0700u);
  EXPECT_EQ(FileMode(_userFolder), 0700u);
  EXPECT_EQ(FileMode(_userFolder + "/Peer.db"), 0600u);
  std::string log = Log();
  EXPECT_NE(log.find(" INFO TId "), std::string::npos);
  EXPECT_NE(log.find("************* Brellow process is starting up ************"), std::string::npos);
  EXPECT_NE(log.find("Executable: brellow  -  Build Number: 4674929 Date: "), std::string::npos);
  EXPECT_EQ(Stored("AppVersion"), "1.0.467.4929");
  // A fresh database gets this marker as its refresh token; VersionBookkeeping shows that a
  // database with an up-to-date version does not.
  EXPECT_EQ(Stored("CurrentRefreshToken"), "ClientLoginUpgrade");
  EXPECT_EQ(Stored("TraceLevel"), "INFO");
}

// Each row starts from a removed database, so the rows are independent: an empty store gets the
// marker token, a store already at the current version gets no token, and an older version keeps
// its token. Every case ends up storing the current AppVersion.
TEST_F(ConfigManagerTest, VersionBookkeeping) {
  struct Row {
    std::map<std::string, std::string> stored;
    std::string refreshToken;
  } rows[] = {
      {{}, "ClientLoginUpgrade"},
      {{{"AppVersion", "1.0.467.4929"}}, "<none>"},
      {{{"AppVersion", "1.0.400.1"}, {"CurrentRefreshToken", "1/kept"}}, "1/kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.refreshToken);
    // On the first row the file does not exist yet and unlink fails harmlessly.
    unlink((_userFolder + "/Peer.db").c_str());
    Store(row.stored);
    ASSERT_EQ(RunInit({}).status, 0);
    EXPECT_EQ(Stored("CurrentRefreshToken"), row.refreshToken);
    EXPECT_EQ(Stored("AppVersion"), "1.0.467.4929");
  }
}

// Each row gives an option without the value it needs, which ends the process with 255 and prints
// the error; -h alone ends it silently.
TEST_F(ConfigManagerTest, CommandLineOptionsThatEndTheProcess) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;
  } rows[] = {
      {{"-h"}, 255, ""},
      {{"-f"}, 255, "\nCommand line error: Missing Config File Name\n"},
      {{"-db"}, 255, "\nCommand line error: Missing Database Folder\n"},
      {{"-x", "-a"}, 255, "\nCommand line error: Missing Account Name\n"},
      {{"-s"}, 255, "\nCommand line error: Need to specify shared Music folder(s) seperated with -s option\n"},
      {{"-m"}, 255, "\nCommand line error: Missing Machine Identifier\n"},
  };
  for (const Row& row : rows) {
    // The last argument names the row in failure messages, since it is the option whose value is
    // missing.
    SCOPED_TRACE(row.args.back());
    ChildResult result = RunInit(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    // The log holds the same text on the record's one line, its leading
    // line break written as the log writes control characters and its
    // closing one the record's end.
    if (!row.out.empty()) {
      // Example: "\nCommand line error: Missing Machine Identifier\n" is searched as " \x0ACommand
      // line error: Missing Machine Identifier [", where the bracket opens the record's source
      // location.
      EXPECT_NE(Log().find(" \\x0A" + row.out.substr(1, row.out.size() - 2) + " ["), std::string::npos)
          << Log();
    }
  }
  // -v before -h prints the version and exits with 0, so the -h that follows ends nothing.
  ChildResult version = RunInit({"-v", "-h"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(version.out.rfind("\nVersion: 4674929 (config module built ", 0), 0u) << version.out;
  EXPECT_EQ(version.out.substr(version.out.size() - 3), ")\n\n");
}

// `show` prints what the options set, so each row compares one output line.
TEST_F(ConfigManagerTest, CommandLineOptionsThatSetValues) {
  auto show = [](ConfigManager& config, bool ok) {
    QelUtf8String machine;
    config.GetMachineIdentifier(machine);
    printf("ok=%d json=%s db=%s machine=%s", ok ? 1 : 0, config._configJsonPath.GetBytes(),
           config._databaseFolder.GetBytes(), machine.GetBytes());
    return 0;
  };
  std::string dbFolder = _folder.File("databases/inner");
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"-f", "-db", "x"}, "ok=1 json=-db db=" + _userFolder + " machine="},
      {{"-p", "value", "-restart"},
       "ok=1 json=" + _folder.File("bin/config.json") + " db=" + _userFolder + " machine="},
      {{"-m", "-v", "-db", dbFolder},
       "ok=1 json=" + _folder.File("bin/config.json") + " db=" + dbFolder + " machine=-v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out);
    ChildResult result = RunInit(row.args, show);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, row.out);
  }
  // The nested database folder, whose parent did not exist, is created private to the user.
  EXPECT_EQ(FileMode(dbFolder), 0700u);

  struct Folders {
    std::string value;
    std::string stored;
  } folders[] = {{"a::b", "a||b"}, {"a:", "a|"}, {"/music/x", "/music/x"}};
  for (const Folders& row : folders) {
    SCOPED_TRACE(row.value);
    ASSERT_EQ(RunInit({"-s", row.value}).status, 0);
    EXPECT_EQ(Stored("SharedMusicFolders"), row.stored);
    // Setting shared folders from the command line also turns both sharing flags off.
    EXPECT_EQ(Stored("MusicFilesSharing"), "0");
    EXPECT_EQ(Stored("PlaylistsSharing"), "0");
  }
}

// The user name is stored on every -a, but autologon is switched on only when access and refresh
// tokens are already stored.
TEST_F(ConfigManagerTest, AccountOptionTurnsOnAutologonOnlyWithAStoredToken) {
  ASSERT_EQ(RunInit({"-a", "me@example.com"}).status, 0);
  EXPECT_EQ(Stored("Username"), "me@example.com");
  EXPECT_EQ(Stored("AccountAutologon"), "<none>");
  // The tokens contain "secret", so the final check can search the whole log for that word.
  Store({{"CurrentAccessToken", "ya29.secret-access"}, {"CurrentRefreshToken", "1/secret-refresh"}});
  ASSERT_EQ(RunInit({"-a", "me@example.com"}).status, 0);
  EXPECT_EQ(Stored("AccountAutologon"), "1");
  // Tokens never reach the log, whatever the level.
  Store({{"TraceLevel", "DEBUG"}});
  ASSERT_EQ(RunInit({"-a", "me@example.com"}).status, 0);
  std::string log = Log();
  // Proves the DEBUG level really took effect, so the absence of the tokens is not just a result
  // of DEBUG records being filtered out.
  EXPECT_NE(log.find(" DEBUG TId "), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

// The program's folder, which holds "config.json", "roots.pem", the
// translations, the third-party page the About page hands to a browser and
// the crash-report program, is an absolute path however the program was
// started: the wrapper's path when there is one, else the program's own file,
// never argument 0 as typed.
TEST_F(ConfigManagerTest, ExecutablePathAndWrapper) {
  // The running test binary, which is what Init falls back to when APP_WRAPPER is unset.
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string selfFolder = self.substr(0, self.rfind('/'));
  const std::string selfName = self.substr(self.rfind('/') + 1);
  struct Row {
    const char* wrapper;  // null: unset
    std::string argument0;
    std::string out;
  } rows[] = {
      {"/opt/x/run", "bin/brellow", "ok=1 config=/opt/x name=run trace=" + _userFolder + "/run.log"},
      {"x/run", "bin/brellow", "ok=1 config=" + _folder.Path() + "/x name=run trace=" + _userFolder + "/run.log"},
      {"", "bin/brellow", "ok=0 config= name= trace="},
      {nullptr, "bin/brellow",
       "ok=1 config=" + selfFolder + " name=" + selfName + " trace=" + _userFolder + "/" + selfName + ".log"},
      {nullptr, "brellow",
       "ok=1 config=" + selfFolder + " name=" + selfName + " trace=" + _userFolder + "/" + selfName + ".log"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument0 + " with APP_WRAPPER " + (row.wrapper != nullptr ? row.wrapper : "unset"));
    ChildResult result = RunInChild([&] {
      setenv("HOME", _home.c_str(), 1);
      if (row.wrapper != nullptr)
        setenv("APP_WRAPPER", row.wrapper, 1);
      else
        unsetenv("APP_WRAPPER");
      // Changes the working directory only in the child; exit status 2 marks a failed chdir.
      if (chdir(_folder.Path().c_str()) != 0) return 2;
      std::string argument0 = row.argument0;
      char* argv[] = {&argument0[0], nullptr};
      ConfigManager config;
      bool ok = config.Init(1, argv);
      printf("ok=%d config=%s name=%s trace=%s", ok ? 1 : 0, config._configFolder.GetBytes(),
             config._executableName.GetBytes(), config._traceFile.GetBytes());
      // A second Init on the same object answers true even when the first one failed; that becomes
      // the child's exit status.
      return config.Init(0, nullptr) ? 0 : 1;
    });
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.status, 0) << "a second Init answers true";
  }
  // A fresh object given no arguments at all fails.
  ChildResult none = RunInChild([] {
    ConfigManager config;
    return config.Init(0, nullptr) ? 0 : 1;
  });
  EXPECT_EQ(none.status, 1);
  ConfigManager split;
  // Runs in the test process; a bare name gets "." as its folder.
  ASSERT_TRUE(split.setExecutablePath("brellow"));
  EXPECT_STREQ(split._executableFolder.GetBytes(), ".") << "a path alone still splits as before";
}

TEST_F(ConfigManagerTest, LanguageFileNamedOnTheCommandLine) {
  std::string languages = _folder.File("languages.json");
  // A one-language file with no English name, so the current language reads as "de/".
  std::ofstream(languages) << "{\"Config\": {\"UiConfig\": {\"Language\": [{\"IsoCode\": \"de\"}]}}}";
  auto show = [](ConfigManager& config, bool) {
    bool selected = config.SetConfigLanguage("de");
    const LanguageInfo* current = config.GetCurrentLanguageInfo(true);
    printf("selected=%d current=%s/%s", selected ? 1 : 0, current->IsoCode.c_str(), current->EnglishName.c_str());
    return 0;
  };
  // The file given with -f is used as the language list.
  EXPECT_EQ(RunInit({"-f", languages}, show).out, "selected=1 current=de/");
  std::string missing = _folder.File("missing.json");
  // A missing file leaves selection failing and the current language at English.
  EXPECT_EQ(RunInit({"-f", missing}, show).out, "selected=0 current=en/English");
  // The number in parentheses is the errno from opening the file; 2 is ENOENT on Linux.
  EXPECT_NE(Log().find("Failed to open " + missing + " (2)."), std::string::npos);
}

TEST_F(ConfigManagerTest, UnusableHomeFallsBackToTheExecutableFolderLoudly) {
  // A file where the ".config" folder should be: the user folder cannot be made.
  std::ofstream(_home + "/.config") << "not a folder";
  // Init still succeeds, using the program's folder for the database and the log.
  ASSERT_EQ(RunInit({}).status, 0);
  std::string bin = _folder.File("bin");
  EXPECT_TRUE(FileExists(bin + "/Peer.db"));
  std::string log = ReadFile(bin + "/brellow.log");
  size_t message = log.find("User folder under HOME not available: using <" + bin +
                            ">, which others may be able to read: <" + _home + "/.config> is not a folder");
  ASSERT_NE(message, std::string::npos) << log;
  // Finds the start of the record that holds the message; a message on the first line starts at 0.
  // The error level must lie between that start and the message.
  size_t lineStart = log.rfind('\n', message);
  lineStart = lineStart == std::string::npos ? 0 : lineStart;
  EXPECT_NE(log.substr(lineStart, message - lineStart).find(" ERROR TId "), std::string::npos);
}

// The folder that program start-up checked and took its lock in holds the
// preferences, the log and the databases, whatever a link on the way leads
// to by the time the configuration starts.
TEST_F(ConfigManagerTest, TheKeptUserFolderServesTheWholeConfiguration) {
  const std::string first = _home + "/first";
  const std::string second = _home + "/second";
  mkdir(first.c_str(), 0700);
  mkdir(second.c_str(), 0700);
  mkdir((_home + "/.config").c_str(), 0700);
  // The user folder path is a link to `first`; Init must report the resolved folder for user,
  // database and trace alike.
  ASSERT_EQ(symlink(first.c_str(), _userFolder.c_str()), 0);
  ChildResult result = RunInit({}, [&](ConfigManager& config, bool ok) {
    printf("ok=%d user=%s database=%s trace=%s", ok ? 1 : 0, config._userFolder.GetBytes(),
           config._databaseFolder.GetBytes(), config._traceFolder.GetBytes());
    return 0;
  });
  EXPECT_EQ(result.out, "ok=1 user=" + first + " database=" + first + " trace=" + first) << "links resolved";

  // As program start-up does: checked and kept, and only then configured;
  // the link is turned meanwhile.
  result = RunInChild([&] {
    setenv("HOME", _home.c_str(), 1);
    setenv("APP_WRAPPER", _program.c_str(), 1);
    // HomeUserFolder resolves the link now; KeepUserFolder pins that result, so re-pointing the
    // link before Init must not move anything.
    std::string kept = ConfigManager::HomeUserFolder();
    ConfigManager::KeepUserFolder(kept);
    unlink(_userFolder.c_str());
    // Exit status 2 marks a failed re-link, which would make the output check fail.
    if (symlink(second.c_str(), _userFolder.c_str()) != 0) return 2;
    std::string program = _program;
    char* argv[] = {&program[0], nullptr};
    ConfigManager config;
    printf("kept=%s ok=%d", kept.c_str(), config.Init(1, argv) ? 1 : 0);
    return 0;
  });
  EXPECT_EQ(result.out, "kept=" + first + " ok=1");
  std::string log = ReadFile(first + "/brellow.log");
  // find and rfind differ only if the banner appears at least twice: once from the first child and
  // once from this one.
  EXPECT_NE(log.find("Brellow process is starting up"), log.rfind("Brellow process is starting up"))
      << "both starts logged in the first folder";
  EXPECT_FALSE(FileExists(second + "/brellow.log"));
  EXPECT_FALSE(FileExists(second + "/Peer.db"));
}

TEST_F(ConfigManagerTest, UnusablePreferenceDatabaseStopsInitAfterLogging) {
  // Creates the folders; the database file is then replaced by a folder, so opening it fails.
  Store({});
  unlink((_userFolder + "/Peer.db").c_str());
  mkdir((_userFolder + "/Peer.db").c_str(), 0700);
  ChildResult result = RunInit({"-v"});
  // Init stops before the command line is read, so -v prints nothing and the run returns 1.
  EXPECT_EQ(result.status, 1) << "the command line is not read";
  std::string log = Log();
  EXPECT_NE(log.find("FATAL ERROR. Configuration Database initialization failed with message DB connection failed"),
            std::string::npos);
  // The database is opened before the start-up banner is logged, so the fatal message is there and
  // the banner is not.
  EXPECT_EQ(log.find("Brellow process is starting up"), std::string::npos);
}

// The level is passed back as the child's exit status. Known names match regardless of case and
// are stored as written: warn gives 2, Error 3, debug 0. An unknown or empty value gives 1 and is
// rewritten as "INFO".
TEST_F(ConfigManagerTest, TraceLevelPreference) {
  struct Row {
    const char* stored;
    int level;
    std::string after;
  } rows[] = {
      {"warn", 2, "warn"}, {"Error", 3, "Error"}, {"debug", 0, "debug"}, {"verbose", 1, "INFO"}, {"", 1, "INFO"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    Store({{"TraceLevel", row.stored}});
    // _traceLevel becomes the exit code, so it must fit in 0..255.
    ChildResult result = RunInit({}, [](ConfigManager& config, bool) { return config._traceLevel; });
    EXPECT_EQ(result.status, row.level);
    EXPECT_EQ(Stored("TraceLevel"), row.after);
  }
}

// A config.log properties file in the user folder replaces the rolling log entirely. The stored
// ERROR level still filters records, even though the file's root level is DEBUG.
TEST_F(ConfigManagerTest, PropertyFileReplacesTheRollingLog) {
  Store({{"TraceLevel", "ERROR"}});
  // With its language file in place, Init itself logs no error.
  std::ofstream(_folder.File("bin/config.json")) << "{}";
  std::string other = _folder.File("other.log");
  std::ofstream(_userFolder + "/config.log") << "log4j.rootLogger=DEBUG, F\n"
                                                "log4j.appender.F=org.apache.log4j.FileAppender\n"
                                                "log4j.appender.F.File="
                                             << other
                                             << "\n"
                                                "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                                                "log4j.appender.F.layout.ConversionPattern=%p %m%n\n";
  ASSERT_EQ(RunInit({},
                    [](ConfigManager&, bool) {
                      // Filtered out by the stored ERROR level, so other.log must hold exactly one
                      // record.
                      QEL_TRACE(QEL_TRACE_INFO, "not shown");
                      QEL_TRACE(QEL_TRACE_ERROR, "shown");
                      return 0;
                    })
                .status,
            0);
  EXPECT_FALSE(FileExists(_userFolder + "/brellow.log"));
  EXPECT_EQ(ReadFile(other), "ERROR shown\n");
}

// Names as our code traces them, and as the log must hold them whatever the
// locale: the C locale's character set would make each byte past ASCII a
// '?'. A control character a name holds would start a line that reads as a
// record of its own, or speak to the terminal that shows the log.
const struct LoggedName {
  // Label used in failure messages.
  const char* name;
  // Bytes passed to the trace call.
  const char* traced;
  // Bytes the log must hold for it; printable text is unchanged and other bytes are written as
  // \xNN.
  const char* logged;
} kLoggedNames[] = {
    {"latin-1 range", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga.mp3", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga.mp3"},
    {"cjk", "\xE6\x9D\xB1\xE4\xBA\xAC.mp3", "\xE6\x9D\xB1\xE4\xBA\xAC.mp3"},
    {"emoji", "\xF0\x9F\x8E\xB5.flac", "\xF0\x9F\x8E\xB5.flac"},
    {"no UTF-8", "Bj\xF6rk\xFF.mp3", "Bj\\xF6rk\\xFF.mp3"},
    {"line breaks", "a\n2026-01-01 00:00:00,000 Z ERROR forged\r\xE2\x80\xA8z.mp3",
     "a\\x0A2026-01-01 00:00:00,000 Z ERROR forged\\x0D\\xE2\\x80\\xA8z.mp3"},
    {"escape sequences", "\x1B[2J\x1B]0;x\x07.mp3", "\\x1B[2J\\x1B]0;x\\x07.mp3"},
    {"tab", "a\tb.mp3", "a\tb.mp3"},
    {"C1 and bidirectional controls", "\xC2\x9B" "2J\xE2\x80\xAE" "evil\xE2\x81\xA7x\xE2\x81\xA9.mp3",
     "\\xC2\\x9B2J\\xE2\\x80\\xAEevil\\xE2\\x81\\xA7x\\xE2\\x81\\xA9.mp3"},
};

// The log's lines that are not a record of the default layout's: those a
// name began.
std::vector<std::string> ForgedLines(const std::string& log) {
  // One record of the default layout: timestamp, a time zone field, level, thread id, message, and
  // a bracketed file:line function() location. A name that leaked a raw line break would start a
  // line that fails to match.
  static const std::regex record(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \S+ (DEBUG|INFO|WARN|ERROR) TId .* \[.+:\d+ .+\(\)\])");
  std::vector<std::string> forged;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (!std::regex_match(line, record)) forged.push_back(line);
  return forged;
}

// Traces every name at ERROR, so the names pass the ERROR filter used by the property-file tests;
// its signature fits RunInit's `after`.
int TraceLoggedNames(ConfigManager&, bool) {
  for (const LoggedName& row : kLoggedNames) QEL_TRACE(QEL_TRACE_ERROR, "name <%s>", row.traced);
  return 0;
}

// The log's set-up in a home folder whose name is ASCII and in one whose
// name is not: the logging library turns a path into the locale's character
// set before it opens it, and the C locale's makes each byte past ASCII a
// '?', a folder the library would make and write in of its own.
class LogFolderTest : public ConfigManagerTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // GetParam gives the home folder's name for this instance.
  LogFolderTest() : ConfigManagerTest(GetParam()) {}

  // What was made anywhere in the test's folder under a name with a '?'.
  std::string Strays() {
    std::string strays;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(_folder.Path()))
      if (entry.path().filename().string().find('?') != std::string::npos) strays += entry.path().string() + " ";
    return strays;
  }
};

// The second name is not ASCII; the lambda gives each instance a readable name in place of the raw
// bytes.
INSTANTIATE_TEST_SUITE_P(Homes, LogFolderTest, ::testing::Values("home", "J\xC3\xB6rg"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "Ascii" : "NotAscii");
                         });

TEST_P(LogFolderTest, LogIsUtf8InTheCLocale) {
  // Precondition: the test process is still in the C locale, which the child inherits, so the test
  // really runs in the locale that would turn bytes past ASCII into '?'.
  ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  ChildResult result = RunInit({}, [](ConfigManager& config, bool ok) {
    printf("%s", config._traceFile.GetBytes());
    // If Init failed, the child exits with 1 and skips the traces, and the status check reports
    // the failure.
    return ok ? TraceLoggedNames(config, ok) : 1;
  });
  ASSERT_EQ(result.status, 0);
  // The trace path must carry the home folder's bytes unchanged.
  EXPECT_EQ(result.out, _userFolder + "/brellow.log") << "the path shown is the folder's own";
  std::string log = Log();
  for (const LoggedName& row : kLoggedNames) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(log.find(std::string(" name <") + row.logged + "> ["), std::string::npos) << log;
  }
  // Every line must be a whole default-layout record, so no name has split a record.
  EXPECT_EQ(ForgedLines(log), std::vector<std::string>{});
  // No raw escape byte may reach the log; escape bytes appear only in their \x form.
  EXPECT_EQ(log.find('\x1B'), std::string::npos);
  EXPECT_EQ(Strays(), "");
}

// A property file's appenders write UTF-8 too, a console one included,
// unless the file names their encoding.
TEST_P(LogFolderTest, PropertyFileAppendersWriteUtf8UnlessTheyNameAnEncoding) {
  ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  // The ERROR level lets the names traced by TraceLoggedNames through.
  Store({{"TraceLevel", "ERROR"}});
  // Init finds a language file, so it logs no error of its own that would show up in the exact
  // comparisons below.
  std::ofstream(_folder.File("bin/config.json")) << "{}";
  std::string utf8 = _folder.File("utf8.log");
  std::string ascii = _folder.File("ascii.log");
  // Three appenders: F, a UTF-8 file by default; C, the console, which reaches the child's
  // captured output; and A, a file whose properties name US-ASCII.
  std::ofstream(_userFolder + "/config.log") << "log4j.rootLogger=DEBUG, F, C, A\n"
                                                "log4j.appender.F=org.apache.log4j.FileAppender\n"
                                                "log4j.appender.F.File="
                                             << utf8
                                             << "\n"
                                                "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                                                "log4j.appender.F.layout.ConversionPattern=%m%n\n"
                                                "log4j.appender.C=org.apache.log4j.ConsoleAppender\n"
                                                "log4j.appender.C.layout=org.apache.log4j.PatternLayout\n"
                                                "log4j.appender.C.layout.ConversionPattern=%m%n\n"
                                                "log4j.appender.A=org.apache.log4j.FileAppender\n"
                                                "log4j.appender.A.File="
                                             << ascii
                                             << "\n"
                                                "log4j.appender.A.encoding=US-ASCII\n"
                                                "log4j.appender.A.layout=org.apache.log4j.PatternLayout\n"
                                                "log4j.appender.A.layout.ConversionPattern=%m%n\n";
  ChildResult result = RunInit({}, TraceLoggedNames);
  ASSERT_EQ(result.status, 0);
  std::string expected;
  for (const LoggedName& row : kLoggedNames) expected += std::string("name <") + row.logged + ">\n";
  EXPECT_EQ(ReadFile(utf8), expected);
  // The console appender writes the same escaped UTF-8 text to standard output.
  EXPECT_EQ(result.out, expected);
  std::string asciiLog = ReadFile(ascii);
  // Only the first record is checked: characters the named encoding cannot hold show as '?', so
  // that encoding is honoured and not overridden with UTF-8.
  EXPECT_EQ(asciiLog.substr(0, asciiLog.find('\n')), "name <Bj?rk ? J?ga.mp3>")
      << "the encoding the file names is kept";
  // With a properties file present, the default rolling log is never created.
  EXPECT_FALSE(FileExists(_userFolder + "/brellow.log"));
  EXPECT_EQ(Strays(), "");
}

TEST_P(LogFolderTest, LogRollsIntoTwoNumberedCopies) {
  ASSERT_EQ(RunInit({},
                    [](ConfigManager&, bool) {
                      // Each record carries 4000 bytes of padding plus the prefix, so 4500 records
                      // are about 18 MB.
                      std::string line(4000, 'x');
                      // About 3.4 times the size limit: three roll-overs, the last
                      // of which drops the oldest copy.
                      for (int i = 0; i < 4500; ++i) QEL_TRACE(QEL_TRACE_INFO, "%d %s", i, line.c_str());
                      return 0;
                    })
                .status,
            0);
  // A roll moves brellow.log to .1 and .1 to .2. After the third roll, the first file (with the
  // banner) has been dropped from .2.
  for (const char* name : {"/brellow.log", "/brellow.1.log", "/brellow.2.log"}) {
    SCOPED_TRACE(name);
    struct stat info;
    ASSERT_EQ(stat((_userFolder + name).c_str(), &info), 0);
    // The extra 4200 bytes allow for one record that crossed the limit before the roll.
    EXPECT_LE(info.st_size, static_cast<off_t>(ConfigManager::kMaxLogFileSize + 4200));
  }
  EXPECT_FALSE(FileExists(_userFolder + "/brellow.3.log"));
  // The newest record, number 4499, is in the current file.
  EXPECT_NE(ReadFile(_userFolder + "/brellow.log").find(" 4499 xxx"), std::string::npos);
  EXPECT_EQ(ReadFile(_userFolder + "/brellow.2.log").find("Brellow process is starting up"), std::string::npos)
      << "the oldest copy was dropped";
  EXPECT_EQ(Strays(), "");
}

// The major and minor numbers are read from the start of a kernel release string. The outputs
// start at -1, and on failure both are reset to 0. "5.10" fails on the minor number while "6.1.0"
// succeeds.
TEST(ConfigManagerParsing, OsRelease) {
  struct Row {
    const char* release;
    bool ok;
    int major, minor;
    const char* message;
  } rows[] = {
      {"4.15.0-20-generic", true, 4, 15, nullptr},
      {"6.1.0", true, 6, 1, nullptr},
      {"5", false, 0, 0, "Unabled to determine Linux major version."},
      {"5.10", false, 0, 0, "Unabled to determine Linux minor version."},
  };
  ExpectedErrors expected("Unabled to determine Linux");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.release);
    // A new capture for each row, so each message is counted once for its own row.
    TraceCapture capture;
    int major = -1, minor = -1;
    EXPECT_EQ(ConfigManager::ParseOsRelease(row.release, major, minor), row.ok);
    EXPECT_EQ(major, row.major);
    EXPECT_EQ(minor, row.minor);
    if (row.message) {
      EXPECT_EQ(capture.Count(row.message), 1u);
    }
  }
}

TEST(ConfigManagerParsing, BuildTime) {
  struct tm expected = {};
  // struct tm counts years from 1900 and months from 0.
  expected.tm_year = 118;
  expected.tm_mon = 2;
  expected.tm_mday = 23;
  expected.tm_hour = 16;
  expected.tm_min = 6;
  expected.tm_sec = 7;
  // The first argument has the format of __DATE__ and the second that of __TIME__; the result is
  // compared with mktime, so local time is used.
  EXPECT_EQ(ConfigManager::ParseBuildTime("Mar 23 2018", "16:06:07"), mktime(&expected));
  expected.tm_mon = 7;
  expected.tm_mday = 1;
  // __DATE__ pads a one-digit day with a space, as here.
  EXPECT_EQ(ConfigManager::ParseBuildTime("Aug  1 2018", "16:06:07"), mktime(&expected));
  // An unknown month name, a year too early and a day of 32 each give 0.
  EXPECT_EQ(ConfigManager::ParseBuildTime("Xyz 23 2018", "16:06:07"), 0);
  EXPECT_EQ(ConfigManager::ParseBuildTime("Mar 23 2009", "16:06:07"), 0);
  EXPECT_EQ(ConfigManager::ParseBuildTime("Mar 32 2018", "16:06:07"), 0);
  // A program built after 2030 still knows when.
  EXPECT_EQ(ConfigManager::ParseBuildTime("Jan  1 2031", "00:00:00") -
                ConfigManager::ParseBuildTime("Dec 31 2030", "23:59:59"),
            1);
  ConfigManager config;
  EXPECT_GT(config.GetBuildTime(), 0);
  // The build number the version output and the log banner show.
  EXPECT_EQ(config.GetBuildNumber(), 4674929);
}

TEST(ConfigManagerProgram, PrintsItsVersion) {
  TempFolder home;
  // BRELLOW_BINARY is a string literal, concatenated at compile time. HOME points at an empty
  // temporary folder so the real program starts fresh.
  std::string command = "HOME=" + home.Path() + " " BRELLOW_BINARY " -v";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // The buffer is zeroed and at most 255 bytes are read, so the copy below is bounded by n.
  char buffer[256] = {};
  size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::string(buffer, n).rfind("\nVersion: 4674929 (config module built ", 0), 0u);
}

// Every key of the preference table, read on a fresh store, then written
// with another value and found under its exact key text.
class PreferenceKeysTest : public ::testing::Test {
 protected:
  // Runs in the test process without Init. The user folder must be set before the store is opened,
  // and defaults must be registered before any getter runs.
  PreferenceKeysTest() : _path(_folder.File("Peer.db")) {
    _config.setUserFolder(_folder.Path().c_str());
    _config.initUserPreferences();
    _config.setPreferenceDefaults();
  }

  std::string Stored(const std::string& key) {
    UserPreferencesSqlite store(QelFilePath(_path.c_str()));
    QelUtf8String value;
    if (!store.GetOverrideString(QelUtf8String(key), value)) return "<none>";
    return value.GetBytes();
  }

  // Declared first so the folder exists before _path and _config use it.
  TempFolder _folder;
  std::string _path;
  ConfigManager _config;
};

TEST_F(PreferenceKeysTest, EveryKeyReadsItsDefaultAndIsStoredUnderItsName) {
  using C = ConfigManager;
  struct IntKey {
    const char* key;
    int (C::*get)();
    bool (C::*set)(int);
    int defaultValue;
  } ints[] = {
      {"MusicFilesSharing", &C::GetMusicFilesSharing, &C::SetMusicFilesSharing, -1},
      {"MusicFilesUploaded", &C::GetMusicFilesUploaded, &C::SetMusicFilesUploaded, 0},
      {"MusicFilesWithErrors", &C::GetMusicFilesWithErrors, &C::SetMusicFilesWithErrors, 0},
      {"CurrentBatchRevision", &C::GetCurrentBatchRevision, &C::SetCurrentBatchRevision, 0},
      {"MusicEstimationStatus", &C::GetMusicEstimationStatus, &C::SetMusicEstimationStatus, 0},
      {"MusicFileUnscannedEstimate", &C::GetMusicFileUnscannedEstimate, &C::SetMusicFileUnscannedEstimate, 0},
      {"LastUploadTime", &C::GetLastUploadTime, &C::SetLastUploadTime, 0},
      {"TimeToFirstTrack", &C::GetTimeToFirstTrack, &C::SetTimeToFirstTrack, 0},
      {"RetryOverlimitTracksGeneration", &C::GetRetryOverlimitTracksGeneration, &C::SetRetryOverlimitTracksGeneration,
       0},
      {"UserAllowedBandwidthKbps", &C::GetUserAllowedBandwidthKbps, &C::SetUserAllowedBandwidthKbps, 2147483647},
      {"MusicFilesDownloaded", &C::GetMusicFilesDownloaded, &C::SetMusicFilesDownloaded, 0},
      {"MusicFilesFailedToDownload", &C::GetMusicFilesFailedToDownload, &C::SetMusicFilesFailedToDownload, 0},
      {"MusicTotalFilesToDownload", &C::GetMusicTotalFilesToDownload, &C::SetMusicTotalFilesToDownload, 0},
      {"MusicEstimatedFilesToDownload", &C::GetMusicEstimatedFilesToDownload, &C::SetMusicEstimatedFilesToDownload, 0},
      {"DownloadAllLocation", &C::GetDownloadAllLocation, &C::SetDownloadAllLocation, 0},
      {"DownloadPurchasedLocation", &C::GetDownloadPurchasedLocation, &C::SetDownloadPurchasedLocation, 0},
      {"UserAllowedDownloadBandwidthKbps", &C::GetUserAllowedDownloadBandwidthKbps,
       &C::SetUserAllowedDownloadBandwidthKbps, 2147483647},
      {"AccountAutologon", &C::GetAccountAutologon, &C::SetAccountAutologon, 0},
      {"ForceLoginResult", &C::GetForceLoginResult, &C::SetForceLoginResult, -1},
      {"RestartPurpose", &C::GetRestartPurpose, &C::SetRestartPurpose, 0},
  };
  for (const IntKey& row : ints) {
    SCOPED_TRACE(row.key);
    // Each row calls its getter and setter through member pointers on the same object.
    EXPECT_EQ((_config.*row.get)(), row.defaultValue);
    // A stored 0 must not give way to a default of -1.
    int other = row.defaultValue == 0 ? 7 : row.defaultValue / 2;
    ASSERT_TRUE((_config.*row.set)(other));
    EXPECT_EQ((_config.*row.get)(), other);
    EXPECT_EQ(Stored(row.key), std::to_string(other));
  }

  struct Int64Key {
    const char* key;
    int64_t (C::*get)();
    bool (C::*set)(int64_t);
  } int64s[] = {
      {"DownloadFullFileBytesRemaining", &C::GetDownloadFullFileBytesRemaining, &C::SetDownloadFullFileBytesRemaining},
      {"DownloadPurchasedIncrementalServerToken", &C::GetDownloadPurchasedIncrementalServerToken,
       &C::SetDownloadPurchasedIncrementalServerToken},
      {"DownloadAllIncrementalServerToken", &C::GetDownloadAllIncrementalServerToken,
       &C::SetDownloadAllIncrementalServerToken},
      {"DownloadPurchasedLastDownloadTime", &C::GetDownloadPurchasedLastDownloadTime,
       &C::SetDownloadPurchasedLastDownloadTime},
      {"DownloadAllLastDownloadTime", &C::GetDownloadAllLastDownloadTime, &C::SetDownloadAllLastDownloadTime},
      {"DownloadInProgressIncrementalServerToken", &C::GetDownloadInProgressIncrementalServerToken,
       &C::SetDownloadInProgressIncrementalServerToken},
      {"DownloadInProgressLastDownloadTime", &C::GetDownloadInProgressLastDownloadTime,
       &C::SetDownloadInProgressLastDownloadTime},
  };
  for (const Int64Key& row : int64s) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ((_config.*row.get)(), 0);
    // 1 << 33 is 8589934592, beyond 32 bits, so a value truncated to int would show.
    ASSERT_TRUE((_config.*row.set)(1LL << 33));
    EXPECT_EQ(Stored(row.key), "8589934592");
  }

  struct BoolKey {
    const char* key;
    bool (C::*get)();
    bool (C::*set)(bool);
    bool defaultValue;
  } bools[] = {
      {"FilterOutPodcasts", &C::GetFilterOutPodcasts, &C::SetFilterOutPodcasts, false},
      {"PlaylistsSharing", &C::GetPlaylistsSharing, &C::SetPlaylistsSharing, true},
      {"PlaylistFiltering", &C::GetPlaylistFiltering, &C::SetPlaylistFiltering, false},
      {"ManualSync", &C::GetManualSync, &C::SetManualSync, false},
      {"FirstScanComplete", &C::GetFirstScanComplete, &C::SetFirstScanComplete, false},
      {"DownloadMusic", &C::GetDownloadMusic, &C::SetDownloadMusic, false},
      {"ExportMusic", &C::GetExportMusic, &C::SetExportMusic, false},
      {"DownloadPurchasedAuto", &C::GetDownloadPurchasedAuto, &C::SetDownloadPurchasedAuto, false},
      {"DownloadInProgressPurchasesOnly", &C::GetDownloadInProgressPurchasesOnly,
       &C::SetDownloadInProgressPurchasesOnly, false},
      {"RestartingForUpdate", &C::GetRestartingForUpdate, &C::SetRestartingForUpdate, false},
      {"CommunicationProblems", &C::GetCommunicationProblems, &C::SetCommunicationProblems, false},
      {"EnableCrashReporting", &C::GetEnableCrashReporting, &C::SetEnableCrashReporting, true},
      {"EnableUiAutoStart", &C::GetEnableUiAutoStart, &C::SetEnableUiAutoStart, true},
  };
  for (const BoolKey& row : bools) {
    SCOPED_TRACE(row.key);
    // Each flag is set to the opposite of its default, and the store must then hold "1" or "0".
    EXPECT_EQ((_config.*row.get)(), row.defaultValue);
    ASSERT_TRUE((_config.*row.set)(!row.defaultValue));
    EXPECT_EQ((_config.*row.get)(), !row.defaultValue) << "a stored false is not replaced by a true default";
    EXPECT_EQ(Stored(row.key), row.defaultValue ? "0" : "1");
  }

  struct StringKey {
    const char* key;
    void (C::*get)(QelUtf8String&);
    bool (C::*set)(const QelUtf8String&);
    const char* defaultValue;
  } strings[] = {
      {"iTunesLibraryPath", &C::GetiTunesLibraryPath, &C::SetiTunesLibraryPath, ""},
      {"iTunesMusicFolderPath", &C::GetiTunesMusicFolderPath, &C::SetiTunesMusicFolderPath, ""},
      {"DownloadPath", &C::GetDownloadPath, &C::SetDownloadPath, ""},
      {"DownloadAllLastPath", &C::GetDownloadAllLastPath, &C::SetDownloadAllLastPath, ""},
      {"DownloadPurchasedLastPath", &C::GetDownloadPurchasedLastPath, &C::SetDownloadPurchasedLastPath, ""},
      {"Username", &C::GetUsername, &C::SetUsername, ""},
      {"CurrentAccessToken", &C::GetCurrentAccessToken, &C::SetCurrentAccessToken, ""},
      {"CurrentRefreshToken", &C::GetCurrentRefreshToken, &C::SetCurrentRefreshToken, ""},
      {"SupportedLanguages", &C::GetSupportedLanguages, &C::SetSupportedLanguages, kLanguages},
      {"OverrideLanguage", &C::GetOverrideLanguage, &C::SetOverrideLanguage, ""},
  };
  for (const StringKey& row : strings) {
    SCOPED_TRACE(row.key);
    // Starts as "old" so a getter that left the argument untouched would fail the check.
    QelUtf8String value("old");
    (_config.*row.get)(value);
    EXPECT_STREQ(value.GetBytes(), row.defaultValue);
    // The value holds a single quote, so it must pass through the store's SQL unchanged.
    ASSERT_TRUE((_config.*row.set)(QelUtf8String("it's set")));
    EXPECT_EQ(Stored(row.key), "it's set");
  }

  struct ListKey {
    const char* key;
    void (C::*get)(QelFilePathList&);
    bool (C::*set)(const QelFilePathList&);
  } lists[] = {
      {"SharedMusicFolders", &C::GetSharedMusicFolders, &C::SetSharedMusicFolders},
      {"SelectedPlaylists", &C::GetSelectedPlaylists, &C::SetSelectedPlaylists},
      {"ParsedPlaylistNames", &C::GetParsedPlaylistNames, &C::SetParsedPlaylistNames},
      {"ParsedPlaylistExternalIds", &C::GetParsedPlaylistExternalIds, &C::SetParsedPlaylistExternalIds},
  };
  for (const ListKey& row : lists) {
    SCOPED_TRACE(row.key);
    QelFilePathList value;
    (_config.*row.get)(value);
    EXPECT_TRUE(value.empty());
    ASSERT_TRUE((_config.*row.set)(QelFilePathList{QelFilePath("/a"), QelFilePath("/b")}));
    // List entries are stored joined with '|'.
    EXPECT_EQ(Stored(row.key), "/a|/b");
    (_config.*row.get)(value);
    ASSERT_EQ(value.size(), 2u);
    EXPECT_STREQ(value[1].GetBytes(), "/b");
  }

  struct SecureKey {
    const char* key;
    bool (C::*get)(QelUtf8String&);
    bool (C::*set)(const QelUtf8String&);
  } secures[] = {
      {"CurrentSID", &C::GetCurrentSID, &C::SetCurrentSID},
      {"CurrentLSID", &C::GetCurrentLSID, &C::SetCurrentLSID},
      {"CurrentAUTH", &C::GetCurrentAUTH, &C::SetCurrentAUTH},
  };
  for (const SecureKey& row : secures) {
    SCOPED_TRACE(row.key);
    // The capture is per row. The get, set and second get together must trace the platform message
    // three times.
    TraceCapture capture;
    QelUtf8String value;
    // With nothing stored, the getter reports failure.
    EXPECT_FALSE((_config.*row.get)(value));
    ASSERT_TRUE((_config.*row.set)(QelUtf8String("plain")));
    EXPECT_TRUE((_config.*row.get)(value));
    EXPECT_STREQ(value.GetBytes(), "plain");
    EXPECT_EQ(Stored(row.key), "plain");
    EXPECT_EQ(capture.Count("Secure Strings handling not implemented on this platform"), 3u);
  }

  // Keys with accessors of their own shape.
  QelUtf8String folder("old");
  _config.GetMyMusicFolder(folder);
  // An unset music folder reads as empty with no error flag.
  EXPECT_EQ(folder.GetSizeInBytes(), 0u);
  EXPECT_EQ(folder.GetError(), 0);
  ASSERT_TRUE(_config.SetMyMusicFolder(QelUtf8String("/home/u/Music")));
  EXPECT_EQ(Stored("MyMusicFolder"), "/home/u/Music");
  _config.GetMyMusicFolder(folder);
  EXPECT_STREQ(folder.GetBytes(), "/home/u/Music");

  // Starts with one element so the check shows that the getter clears the vector.
  std::vector<int> counts = {9};
  _config.GetParsedPlaylistCounts(counts);
  EXPECT_TRUE(counts.empty());
  ASSERT_TRUE(_config.SetParsedPlaylistCounts({3, -1, 12}));
  EXPECT_EQ(Stored("ParsedPlaylistCounts"), "3|-1|12");
  _config.GetParsedPlaylistCounts(counts);
  EXPECT_EQ(counts, (std::vector<int>{3, -1, 12}));

  std::string address = "unchanged";
  // When the address is absent, the getter returns false and leaves its argument as it was.
  EXPECT_FALSE(_config.GetARPAddress(address));
  EXPECT_EQ(address, "unchanged");
  ASSERT_TRUE(_config.SetARPAddress("00:11:22:33:44:55"));
  EXPECT_TRUE(_config.GetARPAddress(address));
  EXPECT_EQ(address, "00:11:22:33:44:55");

  QelUtf8String client, again, other;
  _config.GetLoggingClientIdentifier(client);
  _config.GetLoggingClientIdentifier(again);
  _config.GetLoggingIdentifier(other);
  // Each identifier is 128 uppercase hex characters. It is made on first read and then kept, so a
  // second read matches; the two kinds differ, and both are stored.
  ASSERT_EQ(client.GetSizeInBytes(), 128u);
  EXPECT_EQ(std::string(client.GetBytes()).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_STREQ(again.GetBytes(), client.GetBytes());
  EXPECT_EQ(other.GetSizeInBytes(), 128u);
  EXPECT_STRNE(other.GetBytes(), client.GetBytes());
  EXPECT_EQ(Stored("LoggingClientIdentifier"), client.GetBytes());
  EXPECT_EQ(Stored("LoggingIdentifier"), other.GetBytes());

  // An empty stored string reads as the registered default.
  ASSERT_TRUE(_config.SetSupportedLanguages(QelUtf8String("")));
  QelUtf8String languages;
  _config.GetSupportedLanguages(languages);
  EXPECT_STREQ(languages.GetBytes(), kLanguages);

  TraceCapture capture;
  // Level 2 is stored by its name "WARNING".
  _config.SetTraceLevel(2);
  EXPECT_EQ(_config._traceLevel, 2);
  EXPECT_EQ(Stored("TraceLevel"), "WARNING");
  // 7 is out of range and leaves the level at 2.
  _config.SetTraceLevel(7);
  EXPECT_EQ(_config._traceLevel, 2);
  _config.SetTraceLevel(0);
  // The bool loop left FirstScanComplete true. With the level at 0, the change back to false is
  // traced with its new and old value.
  ASSERT_TRUE(_config.SetFirstScanComplete(false));
  EXPECT_EQ(capture.Count("FirstScanComplete set to 0, was 1"), 1u);
  _config.FlushPreferences();
}

}  // namespace
