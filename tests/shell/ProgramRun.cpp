/*
 * Runs the built program as a child process in a fresh folder tree under /tmp. The constructor
 * makes the folders, copies config.json and makes a self-signed roots.pem. Spawn forks and execs
 * the program with an environment built from the test's own, stripped and overridden. Start, Wait
 * and Stop track one background child in `_pid`, while RunToEnd runs a separate child and captures
 * its output. The destructor kills a tracked child that is still running and removes the tree.
 */
#include "tests/shell/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the child `pid` ended within `seconds`; `status` is then its exit
// status, or -1000 when a signal ended it.
bool Ended(pid_t pid, int seconds, int& status) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    // WNOHANG polls every 20 ms without blocking; a result equal to `pid` means the child was
    // reaped.
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

ProgramRun::ProgramRun() : program(BRELLOW_BINARY) {
  char pattern[] = "/tmp/brellow-program-XXXXXX";
  // On failure `_root` stays empty, and the destructor then removes nothing.
  if (mkdtemp(pattern) == nullptr) return;
  _root = pattern;
  for (const std::string& folder : {Home(), DatabaseFolder(), ProgramFolder(), RuntimeFolder(), TemporaryFolder()})
    mkdir(folder.c_str(), 0700);
  std::filesystem::copy_file(std::string(BRELLOW_PROGRAM_FOLDER) + "/config.json", ProgramFolder() + "/config.json");
  std::string roots = ProgramFolder() + "/roots.pem";
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=brellow-test-root -days 30 -keyout " + _root +
                     "/roots.key -out " + roots + " 2>/dev/null";
  // When openssl fails, an empty roots.pem is written so that the file still exists.
  if (system(make.c_str()) != 0) std::ofstream(roots) << "";
}

ProgramRun::~ProgramRun() {
  if (_pid > 0) {
    kill(_pid, SIGKILL);
    // Reaping after SIGKILL leaves no zombie behind.
    waitpid(_pid, nullptr, 0);
  }
  std::error_code error;
  // The error_code overload keeps a removal failure from throwing out of the destructor.
  if (!_root.empty()) std::filesystem::remove_all(_root, error);
}

std::vector<std::string> ProgramRun::Environment() const {
  // A map lets later assignments replace inherited values and gives the child its variables sorted
  // by name.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                            "no_proxy", "NO_PROXY", "LANGUAGE", "LC_MESSAGES", "LANG", "DISPLAY"})
    variables.erase(proxy);
  variables["HOME"] = Home();
  variables["APP_WRAPPER"] = ProgramFolder() + "/brellow";
  variables["XDG_RUNTIME_DIR"] = RuntimeFolder();
  variables["TMPDIR"] = TemporaryFolder();
  variables["QT_QPA_PLATFORM"] = "offscreen";
  variables["LC_ALL"] = "C";
  // Per-run entries are applied last, so they win over everything above; for example, an empty
  // XDG_RUNTIME_DIR removes the runtime folder set just before.
  for (const auto& entry : environment) {
    if (entry.second.empty())
      variables.erase(entry.first);
    else
      variables[entry.first] = entry.second;
  }
  std::vector<std::string> result;
  for (const auto& entry : variables) result.push_back(entry.first + "=" + entry.second);
  return result;
}

pid_t ProgramRun::Spawn(const std::vector<std::string>& arguments, const std::function<void()>& redirect) const {
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables = Environment();
  std::vector<char*> argv;
  // The pointers point into `words` and `variables`, which live until Spawn returns; the forked
  // child uses its own copy of them.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(&variable[0]);
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The program drops itself to the lowest priority. In a session of its
    // own it gets a scheduling group of its own, where that priority ranks
    // it only against its own threads, not behind every process of a busy
    // machine: otherwise it can starve for minutes.
    setsid();
    redirect();
    // 127 stands for a failed chdir or execve, and _exit leaves the parent's atexit handlers and
    // stdio buffers alone in the child.
    if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

bool ProgramRun::Start(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"-db", DatabaseFolder()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  _pid = Spawn(words, [] {
    // Standard input and output go to /dev/null; standard error stays the test's.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
  });
  return _pid > 0;
}

int ProgramRun::Wait(int seconds) {
  int status = -1000;
  if (_pid <= 0 || !Ended(_pid, seconds, status)) return -1000;
  // Clearing `_pid` keeps the destructor from killing a pid that is already reaped and makes a
  // second Wait return -1000.
  _pid = -1;
  return status;
}

int ProgramRun::Stop(int seconds) {
  if (_pid > 0) kill(_pid, SIGTERM);
  return Wait(seconds);
}

std::string ProgramRun::Log() const { return ReadFile(LogPath()); }

bool ProgramRun::WaitForLog(const std::string& text, int seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole log is read again on every 50 ms poll.
    if (Log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int ProgramRun::RunToEnd(const std::vector<std::string>& arguments, std::string& out, std::string& err, int seconds) {
  std::string outPath = _root + "/stdout";
  std::string errPath = _root + "/stderr";
  pid_t pid = Spawn(arguments, [&] {
    // Each run truncates both files, so `out` and `err` hold only this run's output.
    dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
  });
  int status = -1000;
  if (pid > 0 && !Ended(pid, seconds, status)) {
    // A child that overran `seconds` is killed and reaped, and `status` stays -1000.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  out = ReadFile(outPath);
  err = ReadFile(errPath);
  return status;
}
