#ifndef BRELLOW_BENCH_SUPPORT_CURL_H
#define BRELLOW_BENCH_SUPPORT_CURL_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// The commands the transfer benchmarks measure the program against.
namespace benchcurl {

// The curl command line of a transfer with the local test service: silent
// but failing on an HTTP error, HTTP/1.1 as the program speaks it, no proxy,
// the service's `roots`; `rest` follows.
inline std::vector<std::string> Command(const std::string& roots, const std::vector<std::string>& rest = {}) {
  std::vector<std::string> command = {"curl", "-sSf", "--http1.1", "--noproxy", "*", "--cacert", roots};
  command.insert(command.end(), rest.begin(), rest.end());
  return command;
}

// Runs a command to its end, its standard output thrown away; false when it
// fails.
inline bool Run(const std::vector<std::string>& arguments) {
  fflush(nullptr);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace benchcurl

#endif
