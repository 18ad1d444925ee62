#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/shell/ProgramRun.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent of `pid`, or -1.
pid_t ParentOf(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The process whose command line holds `marker`, or -1. A child that the
// program forks to start another program carries the same command line
// until that program starts, so the one whose parent's does not is taken.
pid_t FindProcess(const std::string& marker) {
  DIR* proc = opendir("/proc");
  std::set<pid_t> matching;
  while (struct dirent* entry = proc ? readdir(proc) : nullptr) {
    pid_t pid = atoi(entry->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    std::string cmdline = ReadFile("/proc/" + std::string(entry->d_name) + "/cmdline");
    if (cmdline.find(marker) != std::string::npos) matching.insert(pid);
  }
  if (proc) closedir(proc);
  for (pid_t pid : matching) {
    if (matching.count(ParentOf(pid)) == 0) return pid;
  }
  return -1;
}

bool WaitGone(pid_t pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (kill(pid, 0) != 0) return true;
    // A zombie waiting for its new parent counts as gone.
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(Program, RunsInFrontWithRestartLastAndDetachesOtherwise) {
  ProgramRun run;
  ASSERT_TRUE(run.Start({"-restart"}));
  ASSERT_TRUE(run.WaitForLog("Event loop started"));
  std::string limits = ReadFile("/proc/" + std::to_string(run.Pid()) + "/limits");
  EXPECT_NE(limits.find("Max stack size            2097152              2097152              bytes"),
            std::string::npos)
      << limits;
  std::string stat = ReadFile("/proc/" + std::to_string(run.Pid()) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19; ++i) fields >> field;
  EXPECT_EQ(field, "19") << "nice value";
  EXPECT_EQ(run.Stop(), 0);
  std::string log = run.Log();
  size_t loopEnd = log.find("Event loop ended with 0");
  EXPECT_NE(loopEnd, std::string::npos);
  EXPECT_NE(log.find("Brellow process is starting up"), std::string::npos);
  EXPECT_LT(log.find("Brellow process is starting up"), log.find("Event loop started"));

  // "-restart" elsewhere than last: the command answers at once and a
  // detached child goes on.
  ProgramRun detached;
  ASSERT_TRUE(detached.Start({"-restart", "-s", detached.Home()}));
  EXPECT_EQ(detached.Wait(20), 0);
  ASSERT_TRUE(detached.WaitForLog("Event loop started"));
  pid_t child = FindProcess(detached.DatabaseFolder());
  ASSERT_GT(child, 0);
  kill(child, SIGTERM);
  EXPECT_TRUE(WaitGone(child, 30));
  EXPECT_TRUE(detached.WaitForLog("Event loop ended with 0"));
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool WaitForLogCount(const ProgramRun& run, const std::string& text, size_t count, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (CountOf(run.Log(), text) < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return CountOf(run.Log(), text) == count;
}

// A later start of the same user tells the running program and ends with
// 0. The lock is in the user's configuration folder; the socket is in the
// runtime folder, or beside the lock when there is none (as in CI). A
// shared temporary folder that another user made first changes nothing.
TEST(Program, ASecondStartTellsTheFirstAndEnds) {
  enum Session { kRuntimeFolder, kNoRuntimeFolder, kTemporaryFolderTaken };
  for (Session session : {kRuntimeFolder, kNoRuntimeFolder, kTemporaryFolderTaken}) {
    SCOPED_TRACE(session == kRuntimeFolder     ? "XDG_RUNTIME_DIR"
                 : session == kNoRuntimeFolder ? "no XDG_RUNTIME_DIR"
                                               : "no XDG_RUNTIME_DIR, the temporary folder taken");
    if (session == kTemporaryFolderTaken && geteuid() != 0) continue;
    ProgramRun run;
    if (session != kRuntimeFolder) {
      run.environment["XDG_RUNTIME_DIR"] = "";
      run.environment["TMPDIR"] = run.Home();
    }
    std::string taken = run.Home() + "/KorvaneBrellowUI-" + std::to_string(geteuid());
    if (session == kTemporaryFolderTaken) {
      ASSERT_EQ(mkdir(taken.c_str(), 0777), 0);
      ASSERT_EQ(chmod(taken.c_str(), 0777), 0);
      ASSERT_EQ(chown(taken.c_str(), 4242, 4242), 0);
    }
    ASSERT_TRUE(run.Start({"-restart"}));
    ASSERT_TRUE(run.WaitForLog("Event loop started"));
    std::string out, err;
    EXPECT_EQ(run.RunToEnd({"-db", run.DatabaseFolder(), "-restart"}, out, err), 0);
    EXPECT_TRUE(WaitForLogCount(run, "Msg received from other instance <Do I exist?>", 1));
    std::string log = run.Log();
    EXPECT_EQ(CountOf(log, "Other application is RUNNING"), 1u);
    EXPECT_EQ(CountOf(log, "Event loop started"), 1u);
    EXPECT_EQ(CountOf(log, "did not answer"), 0u);
    EXPECT_EQ(CountOf(log, "single-instance"), 0u);
    EXPECT_EQ(CountOf(log, "cannot reach"), 0u);
    struct stat info;
    EXPECT_EQ(stat((run.UserFolder() + "/KorvaneBrellowUI.lock").c_str(), &info), 0);
    std::string socketFolder = session == kRuntimeFolder ? run.RuntimeFolder() : run.UserFolder();
    EXPECT_EQ(stat((socketFolder + "/KorvaneBrellowUI.socket").c_str(), &info), 0) << socketFolder;
    EXPECT_NE(stat((taken + "/KorvaneBrellowUI.lock").c_str(), &info), 0);
    EXPECT_EQ(run.Stop(), 0);
  }
}

// A start with a runtime folder and one without put their sockets apart but
// find one lock: the later one cannot reach the first, and ends.
TEST(Program, StartsOfOtherSessionsFindTheSameLock) {
  for (bool firstHasRuntimeFolder : {false, true}) {
    SCOPED_TRACE(firstHasRuntimeFolder ? "the first with XDG_RUNTIME_DIR" : "the later with XDG_RUNTIME_DIR");
    ProgramRun run;
    if (!firstHasRuntimeFolder) run.environment["XDG_RUNTIME_DIR"] = "";
    ASSERT_TRUE(run.Start({"-restart"}));
    ASSERT_TRUE(run.WaitForLog("Event loop started"));
    run.environment["XDG_RUNTIME_DIR"] = firstHasRuntimeFolder ? "" : run.RuntimeFolder();
    std::string out, err;
    EXPECT_EQ(run.RunToEnd({"-db", run.DatabaseFolder(), "-restart"}, out, err), 0);
    EXPECT_TRUE(WaitForLogCount(run, "It did not answer within 5000 ms", 1));
    EXPECT_EQ(CountOf(run.Log(), "Other application is RUNNING"), 1u);
    EXPECT_EQ(CountOf(run.Log(), "Event loop started"), 1u);
    EXPECT_EQ(run.Stop(), 0);
  }
}

// Without a folder for the lock that only the user controls nothing would
// keep a second start off: the program does not start.
TEST(Program, NoStartWithoutAPlaceForTheLock) {
  struct Case {
    const char* name;
    std::function<void(ProgramRun&)> prepare;
    bool rootOnly;
    // Without HOME the configuration keeps its log in the program's folder.
    bool logInProgramFolder;
  } cases[] = {
      {"no HOME", [](ProgramRun& run) { run.environment["HOME"] = ""; }, false, true},
      {"another user's configuration folder",
       [](ProgramRun& run) {
         mkdir((run.Home() + "/.config").c_str(), 0700);
         mkdir(run.UserFolder().c_str(), 0700);
         ASSERT_EQ(chown(run.UserFolder().c_str(), 4242, 4242), 0);
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && geteuid() != 0) continue;
    ProgramRun run;
    c.prepare(run);
    std::string out, err;
    EXPECT_EQ(run.RunToEnd({"-db", run.DatabaseFolder(), "-restart"}, out, err), 1);
    std::string log = ReadFile(c.logInProgramFolder ? run.ProgramFolder() + "/brellow.log" : run.LogPath());
    EXPECT_EQ(CountOf(log, "Not starting: the single-instance check cannot be made: no folder for the lock"), 1u)
        << log;
    EXPECT_EQ(CountOf(log, "Event loop started"), 0u);
  }
}

// The program's folder, which the About page hands to a browser with its
// third-party page in it, is an absolute path however the program was
// started: here its "config.json" is missing and the log names it.
TEST(Program, ARelativeStartTakesItsFolderAsAnAbsolutePath) {
  for (bool wrapper : {false, true}) {
    SCOPED_TRACE(wrapper ? "a relative APP_WRAPPER" : "a relative program path");
    ProgramRun run;
    run.workingFolder = run.ProgramFolder() + "/..";
    if (wrapper) {
      run.environment["APP_WRAPPER"] = "program/brellow";
    } else {
      // The program's own file in the folder, as scripts/run starts it.
      std::error_code error;
      std::filesystem::create_hard_link(BRELLOW_BINARY, run.ProgramFolder() + "/brellow", error);
      if (error) std::filesystem::copy_file(BRELLOW_BINARY, run.ProgramFolder() + "/brellow");
      run.program = "program/brellow";
      run.environment["APP_WRAPPER"] = "";
    }
    unlink((run.ProgramFolder() + "/config.json").c_str());
    ASSERT_TRUE(run.Start({"-restart"}));
    EXPECT_TRUE(run.WaitForLog("Failed to open " + std::filesystem::canonical(run.ProgramFolder()).string() +
                               "/config.json (2)."))
        << run.Log();
    EXPECT_TRUE(run.WaitForLog("Event loop started"));
    EXPECT_EQ(run.Stop(), 0);
  }
}

// The lock counts while its holder lives, answering or not, and goes with
// it however it ended.
TEST(Program, AHeldLockMeansRunningAndADeadHoldersLockDoesNot) {
  ProgramRun run;
  ASSERT_TRUE(run.Start({"-restart"}));
  ASSERT_TRUE(run.WaitForLog("Event loop started"));
  kill(run.Pid(), SIGSTOP);
  std::string out, err;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run.RunToEnd({"-db", run.DatabaseFolder(), "-restart"}, out, err), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  kill(run.Pid(), SIGCONT);
  EXPECT_TRUE(WaitForLogCount(run, "It did not answer within 5000 ms", 1));
  EXPECT_EQ(CountOf(run.Log(), "Other application is RUNNING"), 1u);
  EXPECT_EQ(CountOf(run.Log(), "Event loop started"), 1u);

  kill(run.Pid(), SIGKILL);
  run.Wait(10);
  ASSERT_TRUE(run.Start({"-restart"}));
  EXPECT_TRUE(WaitForLogCount(run, "Event loop started", 2));
  EXPECT_EQ(run.RunToEnd({"-db", run.DatabaseFolder(), "-restart"}, out, err), 0);
  EXPECT_TRUE(WaitForLogCount(run, "Other application is RUNNING", 2));
  EXPECT_EQ(run.Stop(), 0);
}

TEST(Program, VersionAndUsageAnswerAtOnceWithoutDisplayOrLog) {
  ProgramRun run;
  run.environment["QT_QPA_PLATFORM"] = "";
  struct Row {
    std::vector<std::string> arguments;
    int status;
    bool version;
  } rows[] = {
      {{"-v"}, 0, true},
      {{"-db", "/nowhere", "-v", "-restart"}, 0, true},
      {{"-h"}, 255, false},
      {{"-m", "-v", "-h"}, 255, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.front() + " ... " + row.arguments.back());
    std::string out, err;
    EXPECT_EQ(run.RunToEnd(row.arguments, out, err), row.status);
    EXPECT_EQ(out.rfind("\nVersion: 4674929 (config module built ", 0) == 0, row.version) << out;
    EXPECT_EQ(err, "");
  }
  struct stat info;
  EXPECT_NE(stat(run.UserFolder().c_str(), &info), 0) << "nothing was set up for a question";
}

TEST(Program, BadInputIsLoggedAndStartUpGoesOn) {
  struct Case {
    const char* name;
    std::function<void(ProgramRun&)> prepare;
    const char* logged;
  } cases[] = {
      {"unopenable preference database",
       [](ProgramRun& run) {
         mkdir((run.Home() + "/.config").c_str(), 0700);
         mkdir(run.UserFolder().c_str(), 0700);
         mkdir((run.UserFolder() + "/Peer.db").c_str(), 0700);
       },
       "FATAL ERROR. Configuration Database initialization failed"},
      {"no Music folder", [](ProgramRun&) {}, "Music folder path does not exist: "},
      {"no config.json", [](ProgramRun& run) { unlink((run.ProgramFolder() + "/config.json").c_str()); },
       "config.json (2)"},
      {"corrupt translation",
       [](ProgramRun& run) {
         run.environment["LC_ALL"] = "de_DE.UTF-8";
         std::ofstream(run.ProgramFolder() + "/config.json")
             << R"({"Config": {"UiConfig": {"Language": [{"IsoCode": "de", "FileSuffix": "de", "TalvexQueryCode": "de"},
                   {"IsoCode": "en", "FileSuffix": "en", "TalvexQueryCode": "en"}]}}})";
         std::ofstream(run.ProgramFolder() + "/lang.de.qm") << "not a translation";
       },
       "Translation: failed to load file <"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    c.prepare(run);
    ASSERT_TRUE(run.Start({"-restart"}));
    EXPECT_TRUE(run.WaitForLog(c.logged));
    EXPECT_TRUE(run.WaitForLog("Event loop started"));
    EXPECT_EQ(run.Stop(), 0);
  }
}

}  // namespace
