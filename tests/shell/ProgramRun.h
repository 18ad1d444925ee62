#ifndef BRELLOW_TESTS_SHELL_PROGRAMRUN_H
#define BRELLOW_TESTS_SHELL_PROGRAMRUN_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// One run of the program as a child process, in folders of its own: a home
// folder, a database folder ("-db"), a runtime folder (XDG_RUNTIME_DIR), a
// temporary folder (TMPDIR, where Qt makes one when a run has no runtime
// folder) and the program's folder (APP_WRAPPER) with "config.json" and
// "roots.pem".
// The environment holds only what the run sets (no proxy variables), the
// display is Qt's offscreen one and the locale C unless a run says
// otherwise. The folders go with the object; a child still running is
// killed.
class ProgramRun {
 public:
  ProgramRun();
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  std::string Home() const { return _root + "/home"; }
  std::string DatabaseFolder() const { return _root + "/database"; }
  std::string ProgramFolder() const { return _root + "/program"; }
  std::string RuntimeFolder() const { return _root + "/runtime"; }
  std::string TemporaryFolder() const { return _root + "/tmp"; }
  std::string UserFolder() const { return Home() + "/.config/korvane-brellow"; }
  std::string LogPath() const { return UserFolder() + "/brellow.log"; }

  // Variables added to, or (empty value) removed from, the child's
  // environment.
  std::map<std::string, std::string> environment;
  // The path the program is started by, which is its argument 0: the built
  // program unless a run says otherwise. A relative one is taken from
  // `workingFolder`, where the child starts (the test's own when empty).
  std::string program;
  std::string workingFolder;

  // Starts the program with the arguments after "-db <folder>"; false when
  // it could not be started.
  bool Start(const std::vector<std::string>& arguments);
  pid_t Pid() const { return _pid; }
  // Waits up to `seconds` for the child to end; its exit status, or -1000
  // when it did not end (or was killed by a signal).
  int Wait(int seconds);
  // Asks the child to end (SIGTERM) and waits for it.
  int Stop(int seconds = 30);

  std::string Log() const;
  // Waits up to `seconds` for `text` to appear in the log.
  bool WaitForLog(const std::string& text, int seconds = 30) const;

  // Runs the program to its end with `arguments` as they are (no "-db"),
  // standard output and error captured; its exit status, or -1000 when it
  // did not end within `seconds` (it is killed then).
  int RunToEnd(const std::vector<std::string>& arguments, std::string& out, std::string& err, int seconds = 60);

 private:
  std::vector<std::string> Environment() const;
  // Starts the program with `arguments` as they are in the run's
  // environment; `redirect` points the child's standard streams before the
  // program replaces it. The child's process id, -1 when none was made.
  pid_t Spawn(const std::vector<std::string>& arguments, const std::function<void()>& redirect) const;

  std::string _root;
  pid_t _pid = -1;
};

#endif
