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
  EXPECT_NE(limits.find("Max stack size            2097152              2097152              bytes"), std::string::npos)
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

// Every entry below `folder`, links not followed, with its kind and, for a
// file, its size.
std::string Tree(const std::string& folder) {
  std::string listing;
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    listing += entry->path().string();
    if (entry->is_symlink())
      listing += " link";
    else if (entry->is_directory())
      listing += " folder";
    else
      listing += " " + std::to_string(entry->file_size(error));
    listing += "\n";
  }
  return listing;
}

const char kRefused[] = "Not starting: no configuration folder that only this user controls: ";

// A start that cannot have a configuration folder that only the user
// controls ends with 1 and says why, on standard error before that goes and
// in the program folder's log when that folder is the user's own; nothing
// else is set up. The command fails so whether it was to stay in front or
// not: the check comes before the start goes into the background.
TEST(Program, ARefusedStartSaysWhyOnStandardError) {
  struct Case {
    const char* name;
    std::function<void(ProgramRun&)> prepare;
    std::string reason;
    bool logged;
    bool rootOnly;
  } cases[] = {
      {"no HOME", [](ProgramRun& run) { run.environment["HOME"] = ""; }, "HOME is not set", true, false},
      {"HOME the root folder", [](ProgramRun& run) { run.environment["HOME"] = "/"; }, "HOME </> is the root folder",
       true, false},
      {"HOME relative", [](ProgramRun& run) { run.environment["HOME"] = "home"; },
       "HOME <home> is not an absolute path", true, false},
      {"HOME a file",
       [](ProgramRun& run) {
         std::ofstream(run.Home() + "/file") << "x";
         run.environment["HOME"] = run.Home() + "/file";
       },
       "/home/file> is not a folder", true, false},
      {"HOME missing", [](ProgramRun& run) { run.environment["HOME"] = run.Home() + "/gone"; },
       "/home/gone>: No such file or directory", true, false},
      {"HOME missing, its name with a line break, escape sequences, a right-to-left override and a TAB",
       [](ProgramRun& run) { run.environment["HOME"] = run.Home() + "/a\nb\x1B[2J\tc\xC2\x9B" "2J\xE2\x80\xAE"; },
       "/home/a\\x0Ab\\x1B[2J\tc\\xC2\\x9B2J\\xE2\\x80\\xAE>: No such file or directory", true, false},
      {"HOME open to all", [](ProgramRun& run) { ASSERT_EQ(chmod(run.Home().c_str(), 0777), 0); },
       "/home> can be written by others (mode 0777); \"chmod o-w '", true, false},
      {"HOME another user's", [](ProgramRun& run) { ASSERT_EQ(chown(run.Home().c_str(), 4242, 4242), 0); },
       "/home> belongs to another user (uid 4242)", true, true},
      {"no HOME, a program folder that is not the user's",
       [](ProgramRun& run) {
         run.environment["HOME"] = "";
         ASSERT_EQ(chown(run.ProgramFolder().c_str(), 4242, 4242), 0);
       },
       "HOME is not set", false, true},
  };
  const std::string prefix = "brellow: ";
  for (const Case& c : cases) {
    for (bool inFront : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (inFront ? ", -restart" : ", to go into the background"));
      if (c.rootOnly && geteuid() != 0) continue;
      ProgramRun run;
      c.prepare(run);
      const std::string home = Tree(run.Home());
      std::string out, err;
      std::vector<std::string> arguments{"-db", run.DatabaseFolder()};
      if (inFront) arguments.push_back("-restart");
      EXPECT_EQ(run.RunToEnd(arguments, out, err), 1);
      EXPECT_EQ(err.rfind(prefix + kRefused, 0), 0u) << err;
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      EXPECT_EQ(CountOf(err, "\n"), 1u) << err;
      if (err.size() <= prefix.size() || err.back() != '\n') continue;
      std::string log = ReadFile(run.ProgramFolder() + "/brellow.log");
      EXPECT_EQ(CountOf(log, err.substr(prefix.size(), err.size() - prefix.size() - 1)), c.logged ? 1u : 0u) << log;
      EXPECT_EQ(Tree(run.Home()), home) << "nothing was made in the home folder";
      EXPECT_EQ(Tree(run.DatabaseFolder()), "");
      std::set<std::string> made;
      for (const auto& entry : std::filesystem::directory_iterator(run.ProgramFolder()))
        made.insert(entry.path().filename());
      EXPECT_EQ(made, (c.logged ? std::set<std::string>{"brellow.log", "config.json", "roots.pem"}
                                : std::set<std::string>{"config.json", "roots.pem"}));
    }
  }
}

// What another user could do with a folder on the way to the user's
// configuration folder: take it away after a start (so that the next one
// makes a new one beside a running program), point it at a folder of the
// user's and point it elsewhere between starts or during one (the lock in
// one folder, the preferences in another), or fill it with links to the
// user's files. Every start is refused, and nothing goes into his folders
// nor through his links.
TEST(Program, NothingIsWrittenIntoARefusedConfigurationFolder) {
  auto otherUsers = [](const std::string& folder) {
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(chown(folder.c_str(), 4242, 4242), 0);
  };
  struct Case {
    const char* name;
    std::function<void(ProgramRun&)> prepare;
    const char* reason;
    bool rootOnly;
  } cases[] = {
      {".config another user's",
       [&](ProgramRun& run) {
         mkdir((run.Home() + "/.config").c_str(), 0700);
         otherUsers(run.Home() + "/.config");
       },
       "/home/.config> belongs to another user (uid 4242)", true},
      {".config another user's, the folder in it a link to a private folder of the user's",
       [&](ProgramRun& run) {
         mkdir((run.Home() + "/.config").c_str(), 0700);
         mkdir((run.Home() + "/private").c_str(), 0700);
         symlink((run.Home() + "/private").c_str(), run.UserFolder().c_str());
         otherUsers(run.Home() + "/.config");
       },
       "/home/.config> belongs to another user (uid 4242)", true},
      {".config a link into another user's folder",
       [&](ProgramRun& run) {
         mkdir((run.RuntimeFolder() + "/others").c_str(), 0700);
         otherUsers(run.RuntimeFolder() + "/others");
         symlink((run.RuntimeFolder() + "/others").c_str(), (run.Home() + "/.config").c_str());
       },
       "/runtime/others> belongs to another user (uid 4242)", true},
      {"the folder another user's, its log a link to a file of the user's",
       [&](ProgramRun& run) {
         mkdir((run.Home() + "/.config").c_str(), 0700);
         mkdir(run.UserFolder().c_str(), 0700);
         std::ofstream(run.Home() + "/precious") << "the user's own";
         symlink((run.Home() + "/precious").c_str(), run.LogPath().c_str());
         otherUsers(run.UserFolder());
       },
       "/home/.config/korvane-brellow> belongs to another user (uid 4242)", true},
      {"the folder a link through a folder open to all, as /tmp is",
       [&](ProgramRun& run) {
         mkdir((run.Home() + "/.config").c_str(), 0700);
         mkdir((run.RuntimeFolder() + "/shared").c_str(), 0700);
         chmod((run.RuntimeFolder() + "/shared").c_str(), 01777);
         mkdir((run.RuntimeFolder() + "/shared/mine").c_str(), 0700);
         symlink((run.RuntimeFolder() + "/shared/mine").c_str(), run.UserFolder().c_str());
       },
       "/runtime/shared> can be written by others (mode 1777)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && geteuid() != 0) continue;
    ProgramRun run;
    run.environment["XDG_RUNTIME_DIR"] = "";
    c.prepare(run);
    const std::string before = Tree(run.Home()) + Tree(run.RuntimeFolder());
    std::string out, err;
    EXPECT_EQ(run.RunToEnd({"-db", run.DatabaseFolder(), "-restart"}, out, err), 1);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(Tree(run.Home()) + Tree(run.RuntimeFolder()), before);
    EXPECT_EQ(Tree(run.DatabaseFolder()), "");
    EXPECT_EQ(CountOf(ReadFile(run.ProgramFolder() + "/brellow.log"), kRefused), 1u);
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
