#ifndef BRELLOW_APP_CONFIG_LOCALESAFEPATH_H
#define BRELLOW_APP_CONFIG_LOCALESAFEPATH_H

#include <string>

// A file's path for a library that turns paths into the locale's character
// set before it opens them, as the logging library does: the C locale's
// makes each byte past ASCII a '?', and the library then reads, writes and
// even makes a folder of that name in place of the one meant. A path that
// is not ASCII is handed over as "/proc/self/fd/N/name", N a descriptor of
// its folder held open for the life of the process, which reaches the very
// folder whatever bytes its path has and whatever the locale.
class LocaleSafePath {
 public:
  // `file` where it is ASCII (every locale keeps those bytes), else the
  // alias through its folder. Where no alias can be had (the folder cannot
  // be opened, /proc is not mounted, the file's own name is not ASCII),
  // `file` as it stands. Start-up only, before other threads.
  static std::string Of(const std::string& file);
};

#endif
