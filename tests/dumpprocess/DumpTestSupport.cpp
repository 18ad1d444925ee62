/*
 * Gives the dump-process tests their shared helpers. A probe reports whether a forked child may
 * ptrace-attach to its parent. A spawner runs a program with an exact environment, passes on its
 * standard output line by line, and treats a record file that stops growing as a hang. The record
 * is parsed only after the child has exited or been killed, into a map of first word to values
 * that TargetRun::First reads. Failures come back as text, either a reason string or an error with
 * false, and nothing throws.
 */
#include "tests/dumpprocess/DumpTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace {

// How long a run may go without adding to its record before it counts as hung.
const int64_t kQuietMs = 20000;

// Uses the monotonic clock, so a wall-clock change cannot move the hang deadline; tv_sec 5 with
// tv_nsec 250000000 gives 5250.
int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::string DumpPreflight() {
  std::string status = ReadFile("/proc/self/status");
  // The label and tab are 11 characters, so only a value of exactly "0\n" means nothing traces
  // this process.
  size_t tracer = status.find("TracerPid:\t");
  if (tracer != std::string::npos && status.compare(tracer + 11, 2, "0\n") != 0)
    return "this test runs under a debugger or tracer";
  int start[2];
  if (pipe(start) != 0) return "no pipe";
  pid_t parent = getpid();
  // The child blocks on the pipe until the parent has named it with PR_SET_PTRACER; under Yama's
  // restricted scope an earlier attach would be refused.
  pid_t child = fork();
  if (child == 0) {
    char go;
    // Only a read interrupted by a signal is retried; data, end of file or another error all let
    // the child go on to the attach.
    while (read(start[0], &go, 1) < 0 && errno == EINTR) {
    }
    // The exit status carries the ptrace errno, 0 on success, which the parent turns into text;
    // the child's exit also ends the seize.
    _exit(ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0 ? 0 : errno);
  }
  prctl(PR_SET_PTRACER, child, 0, 0, 0);
  if (write(start[1], "x", 1) != 1) return "pipe write failed";
  close(start[0]);
  close(start[1]);
  int code = 0;
  // A failed wait or a child ended by a signal counts as an unfinished probe rather than a
  // refusal.
  if (waitpid(child, &code, 0) != child || !WIFEXITED(code)) return "the attach probe did not finish";
  if (WEXITSTATUS(code) != 0)
    return std::string("a child cannot attach to its parent with ptrace: ") + strerror(WEXITSTATUS(code));
  return std::string();
}

std::string TargetRun::First(const std::string& key) const {
  auto found = record.find(key);
  // An absent key or an empty list both give an empty string; of several values only the first is
  // returned.
  return found == record.end() || found->second.empty() ? std::string() : found->second.front();
}

TargetRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     const std::string& record_path, const std::function<void(pid_t, const std::string&)>& on_line) {
  TargetRun run;
  int output[2];
  // On failure here or at the spawn, the run keeps exit_code -1 and an empty record.
  if (pipe2(output, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::vector<char*> argv, envp;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  // argv[0] is both the path spawned, with no PATH search, and the program's own argv[0].
  int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copy of the write end lets read see end of file once the child's copies
  // close.
  close(output[1]);
  if (error != 0) {
    close(output[0]);
    return run;
  }

  // A hang is a run whose record stops growing: a loaded machine makes a
  // run of many dumps slow, but each dump still adds its line.
  std::string pending;
  int64_t deadline = NowMs() + kQuietMs;
  // -1 matches no real size, so the first successful stat, even of an empty file, resets the
  // deadline.
  off_t recorded = -1;
  int status = 0;
  bool output_open = true;
  for (;;) {
    if (output_open) {
      pollfd ready = {output[0], POLLIN, 0};
      // The 20 ms poll bounds how long a silent child delays the exit and deadline checks.
      if (poll(&ready, 1, 20) > 0) {
        char buffer[256];
        ssize_t got = read(output[0], buffer, sizeof(buffer));
        // End of file and read errors both stop reading; from then on the loop only sleeps and
        // checks for exit.
        if (got <= 0) {
          output_open = false;
        } else {
          pending.append(buffer, static_cast<size_t>(got));
          size_t end;
          // A trailing line without a newline stays pending and is never passed on.
          while ((end = pending.find('\n')) != std::string::npos) {
            if (on_line) on_line(pid, pending.substr(0, end));
            pending.erase(0, end + 1);
          }
        }
      }
    } else {
      usleep(5000);
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    struct stat record;
    // Any size change counts as progress; a missing record file leaves the deadline running.
    if (stat(record_path.c_str(), &record) == 0 && record.st_size != recorded) {
      recorded = record.st_size;
      deadline = NowMs() + kQuietMs;
    }
    if (NowMs() > deadline) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      // Reaping the killed child sets status, so run.signal becomes SIGKILL.
      waitpid(pid, &status, 0);
      break;
    }
  }
  close(output[0]);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);

  std::ifstream record(record_path);
  std::string line;
  while (std::getline(record, line)) {
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    // "result 0" gives key "result" and value "0"; a line without a space maps the whole line to
    // an empty value.
    run.record[key].push_back(space == std::string::npos ? std::string() : line.substr(space + 1));
  }
  return run;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content, unsigned mode) {
  std::ofstream(path, std::ios::binary) << content;
  // chmod applies `mode` exactly, whatever the umask did when the file was created.
  chmod(path.c_str(), mode);
}

bool IdentifierByReadelf(const std::string& path, uint8_t identifier[16], std::string* error) {
  // The result is built by XOR, so it must start from zero.
  memset(identifier, 0, 16);
  std::string command = "readelf -S -W '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *error = "readelf did not start";
    return false;
  }
  std::string listing;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) listing += buffer;
  pclose(pipe);
  // "  [16] .text   PROGBITS   0000000000001040 001040 000185 ..."
  static const std::regex section(R"(\]\s+(\S+)\s+(\S+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+))");
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, section)) continue;
    // Only the first PROGBITS section whose name begins ".text" is read.
    if (match[2] != "PROGBITS" || match[1].str().compare(0, 5, ".text") != 0) continue;
    uint64_t offset = std::stoull(match[3], nullptr, 16);
    uint64_t size = std::stoull(match[4], nullptr, 16);
    // A section of 0x185 bytes gives a limit of 389, which rounds up to 400 bytes, or 25 blocks;
    // an 8000-byte section is cut to 4096.
    uint64_t limit = std::min<uint64_t>(size, 4096);
    // Whole blocks: the last one may reach past the limit.
    std::string text((limit + 15) / 16 * 16, '\0');
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    // A short read leaves the rest of the buffer zero, and zero bytes do not change the XOR.
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    // Byte i is folded into position i mod 16.
    for (size_t i = 0; i < text.size(); ++i) identifier[i % 16] ^= static_cast<uint8_t>(text[i]);
    return true;
  }
  *error = "no text section in " + path;
  return false;
}

std::string RandomSecret() {
  static const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
  std::random_device device;
  std::string secret = "s3cr3t-";
  // sizeof counts the terminating NUL, hence the minus one; 24 picks follow the fixed prefix.
  for (int i = 0; i < 24; ++i) secret += kLetters[device() % (sizeof(kLetters) - 1)];
  return secret;
}
