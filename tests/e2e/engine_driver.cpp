// The engine without its tray application, for whole-program tests: what
// program entry and the shell's bridge thread do, driven from the command
// line and standard input.
//
//   engine_driver --home DIR --db DIR --program DIR --machine ID
//                 [--code CODE] [--music DIR]... [--download DIR] [--debug]
//                 [--driven-clock]
//
// It signs in (with the authorisation code when one is given, else with the
// refresh token a previous run stored), starts the engine, and runs until
// SIGTERM, SIGINT, "quit" or the end of standard input; then it shuts the
// engine down and releases it. Standard input also takes "download" (list
// the user's whole library and download it into the download folder),
// "download-purchases" (the same for the purchased and promotional tracks
// added since their last listing), "cancel-download" (the user's cancel of
// either) and, with
// --driven-clock, "advance-clock SECONDS": the engine's monotonic clock
// moves on, so that a test need not wait out back-offs, the service's
// pauses or the time in which an authentication failure is not answered by
// a token renewal.
//
// Standard output reports, one line each: "log PATH" (the program's log),
// "signin RESULT" (each sign-in attempt's result, -1 being success),
// "started", "stopping", "threads BEFORE AFTER" (the process's threads
// before the engine's services started and after they were released),
// "stopped". Exit status: 0 after a clean stop, 2
// for a bad command line, 3 when the sign-in failed for good, 4 when the
// engine did not start.

#include "Core/AccountManager/AccountSession.h"
#include "Core/AccountManager/AccountSessionSignals.h"
#include "Core/PeerMain.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "app/config/ConfigManager.h"
#include "tests/support/ThreadTestHelpers.h"

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string home;
  std::string database;
  std::string program;
  std::string machine;
  std::string code;
  std::vector<std::string> music;
  std::string download;
  bool debug = false;
  bool drivenClock = false;
};

void Say(const std::string& line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--debug") {
      options.debug = true;
      continue;
    }
    if (option == "--driven-clock") {
      options.drivenClock = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (option == "--home")
      options.home = value;
    else if (option == "--db")
      options.database = value;
    else if (option == "--program")
      options.program = value;
    else if (option == "--machine")
      options.machine = value;
    else if (option == "--code")
      options.code = value;
    else if (option == "--music")
      options.music.push_back(value);
    else if (option == "--download")
      options.download = value;
    else
      return false;
  }
  return !options.home.empty() && !options.database.empty() && !options.program.empty() && !options.machine.empty();
}

// Hands each sign-in result to the main loop through a pipe: the session
// emits on its own thread.
class SignInResults {
 public:
  explicit SignInResults(int writeEnd) : _writeEnd(writeEnd), _group(this, nullptr) {
    _group.Connect(AccountSessionSignals::loginAttemptComplete, &SignInResults::OnResult);
  }

  void OnResult(AccountSessionSignals::LoginResult result, bool willRetry) {
    int message[2] = {static_cast<int>(result), willRetry ? 1 : 0};
    if (write(_writeEnd, message, sizeof message) != static_cast<ssize_t>(sizeof message))
      perror("engine_driver: sign-in result");
  }

 private:
  int _writeEnd;
  ConnectorGroup<SignInResults> _group;
};

class Driver {
 public:
  explicit Driver(const Options& options) : _options(options) {}

  int Run() {
    // Every thread made from here on inherits the mask, so the signals
    // reach only the signal descriptor.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    _signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    int results[2];
    if (_signals < 0 || pipe(results) != 0) {
      perror("engine_driver");
      return 4;
    }

    int threadsBefore = ThreadCount();
    // Before any thread waits, so that every wait sees the clock move.
    if (_options.drivenClock) QelMonotonicClock::DriveForTests();
    setenv("HOME", _options.home.c_str(), 1);
    // The configuration folder, which holds "roots.pem", is the program's.
    setenv("APP_WRAPPER", (_options.program + "/brellow").c_str(), 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::string> words = {"brellow", "-db", _options.database};
    if (!_options.music.empty()) {
      std::string folders;
      for (const std::string& folder : _options.music) folders += (folders.empty() ? "" : ":") + folder;
      words.push_back("-s");
      words.push_back(folders);
    }
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    if (!PeerInit(static_cast<int>(argv.size()), argv.data())) {
      Say("init-failed");
      PeerTerm();
      return 4;
    }
    Configure();
    Say(std::string("log ") + TheConfig->_traceFile.GetBytes());

    int status = SignInAndRun(results);

    Say("stopping");
    PeerShutdown();
    _session.reset();
    _results.reset();
    PeerTerm();
    curl_global_cleanup();
    Say("threads " + std::to_string(threadsBefore) + " " + std::to_string(ThreadCount()));
    Say("stopped");
    return status;
  }

 private:
  void Configure() {
    if (_options.debug) TheConfig->SetTraceLevel(0);
    TheConfig->SetUnhashedMachineIdentifier(QelUtf8String(_options.machine.c_str()));
    TheConfig->SetHashedMachineIdentifier(QelUtf8String(("hashed-" + _options.machine).c_str()));
    TheConfig->SetSystemPrettyName(QelUtf8String("engine-driver"));
    TheConfig->SetForceLoginResult(-1);
    if (!_options.download.empty()) TheConfig->SetDownloadPath(QelUtf8String(_options.download.c_str()));
  }

  int SignInAndRun(int results[2]) {
    _results.reset(new SignInResults(results[1]));
    _session.reset(new AccountSession());
    if (!_session->Startup()) {
      Say("signin-failed");
      return 3;
    }
    if (_options.code.empty())
      AccountSessionSignals::loginWithRefreshToken.Emit();
    else
      AccountSessionSignals::loginWithAuthCode.Emit(_options.code);

    bool started = false;
    std::string pending;
    for (;;) {
      pollfd descriptors[3] = {{_signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {results[0], POLLIN, 0}};
      if (poll(descriptors, 3, -1) < 0) continue;
      if (descriptors[0].revents != 0) return 0;
      if (descriptors[1].revents != 0 && !ReadCommands(pending)) return 0;
      if (descriptors[2].revents != 0) {
        int message[2];
        if (read(results[0], message, sizeof message) != static_cast<ssize_t>(sizeof message)) return 3;
        Say("signin " + std::to_string(message[0]));
        if (message[0] == AccountSessionSignals::LOGIN_OK) {
          // Later sign-ins renew the token of a running engine.
          if (!started) {
            if (PeerStart() != 0) {
              Say("start-failed");
              return 4;
            }
            started = true;
            Say("started");
          }
        } else if (message[1] == 0 && !started) {
          return 3;
        }
      }
    }
  }

  // Runs the complete command lines of standard input; false at "quit" or
  // at the input's end.
  bool ReadCommands(std::string& pending) {
    char buffer[256];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (command == "quit") return false;
      if (command == "download") {
        StartDownload(false, false);
      } else if (command == "download-purchases") {
        StartDownload(true, true);
      } else if (command == "cancel-download") {
        PeerCancelDownload();
      } else if (command.rfind("advance-clock ", 0) == 0 && _options.drivenClock) {
        QelMonotonicClock::AdvanceForTests(atoll(command.c_str() + 14) * 1000);
      } else {
        fprintf(stderr, "engine_driver: unknown command %s\n", command.c_str());
      }
    }
    return true;
  }

  // What the tray application does for a download the user asks for.
  static void StartDownload(bool purchasesOnly, bool incremental) {
    QelUtf8String folder;
    TheConfig->GetDownloadPath(folder);
    PeerRequestDownload(purchasesOnly, incremental, folder);
  }

  Options _options;
  int _signals = -1;
  std::unique_ptr<SignInResults> _results;
  std::unique_ptr<AccountSession> _session;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    fprintf(stderr,
            "usage: engine_driver --home DIR --db DIR --program DIR --machine ID [--code CODE] [--music DIR]... "
            "[--download DIR] [--debug] [--driven-clock]\n");
    return 2;
  }
  return Driver(options).Run();
}
