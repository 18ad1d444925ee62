#ifndef BRELLOW_TESTS_DUMPPROCESS_DUMPTESTSUPPORT_H
#define BRELLOW_TESTS_DUMPPROCESS_DUMPTESTSUPPORT_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/Hex.h"

// Empty when a forked child may attach to its parent with ptrace, as the
// dump child must; otherwise why not (the dump tests then skip).
std::string DumpPreflight();

// Skips the calling test, with the reason, when dumps cannot work here.
#define SKIP_UNLESS_DUMPS_WORK()                                 \
  do {                                                           \
    std::string why = DumpPreflight();                           \
    if (!why.empty()) GTEST_SKIP() << "dumps cannot run: " << why; \
  } while (0)

struct TargetRun {
  int exit_code = -1;    // when it exited
  int signal = 0;        // when a signal ended it
  bool timed_out = false;
  // The record file: each line's first word, then the rest of each line
  // with that word.
  std::map<std::string, std::vector<std::string>> record;

  std::string First(const std::string& key) const;
};

// Runs `program` with `arguments` in an environment of exactly
// `environment`, recording into `record_path`. Each line the program
// writes to its standard output goes to `on_line` (with the program's pid)
// as it comes. A run whose record grows by nothing for 20 seconds is hung:
// it is killed and marked `timed_out`.
TargetRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     const std::string& record_path,
                     const std::function<void(pid_t, const std::string&)>& on_line = nullptr);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content, unsigned mode = 0644);

// The 16-byte module identifier of an ELF file computed from its section
// table as readelf prints it: the XOR of the 16-byte blocks starting in the
// first 4096 bytes of the first PROGBITS section named ".text...".
bool IdentifierByReadelf(const std::string& path, uint8_t identifier[16], std::string* error);

// A random text of letters and digits, to plant where it must not leak.
std::string RandomSecret();

#endif
