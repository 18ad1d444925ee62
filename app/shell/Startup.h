#ifndef BRELLOW_APP_SHELL_STARTUP_H
#define BRELLOW_APP_SHELL_STARTUP_H

#include <string>

// The start-up steps of `main` that compute or check something, apart so
// that tests run them one by one.
class Startup {
 public:
  // The process before anything else runs: a 2 MiB stack, the lowest
  // priority, and in the background unless "-restart" is the last
  // argument (the parent answers 0 at once). False in the parent, which
  // ends; true in the process that goes on.
  static bool PrepareProcess(int argc, char** argv);

  // The program's log for a start that ends before the engine (it told the
  // running instance, or it may not run), nothing else of the
  // configuration: in `userFolder` with the level of its preferences; else,
  // with no user folder, in the program's folder when that is the user's
  // and nobody else may write in it (a refused folder gets nothing);
  // nowhere otherwise. Whether a log is open.
  static bool OpenLogOnly(int argc, char** argv, const std::string& userFolder);
  // A start that may not run: "Not starting: " and `reason` as one line on
  // `errorOutput` (a file descriptor; -1 for none), which a user who
  // started the program sees, and in the log of OpenLogOnly; the same text
  // in both, escaped as the log escapes it.
  static void RefuseStart(int argc, char** argv, const std::string& userFolder, const std::string& reason,
                          int errorOutput);

  // Whether the libcurl in use reports the version the program was built
  // against; logs the error otherwise and start-up goes on.
  static bool CheckCurlVersion(const char* reported, const char* builtAgainst);

  // The machine identifiers and pretty name into the configuration.
  static void StoreMachineIdentity();
  // The home folder's Music folder into the configuration, and a "My Music"
  // music source into chosen folders.
  static void StoreMyMusicFolder();
};

#endif
