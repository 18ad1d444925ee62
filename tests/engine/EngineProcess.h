#ifndef BRELLOW_TESTS_ENGINE_ENGINEPROCESS_H
#define BRELLOW_TESTS_ENGINE_ENGINEPROCESS_H

#include "Core/PeerCallbackInterface.h"
#include "Core/PeerMain.h"
#include "app/config/ConfigManager.h"
#include "tests/support/ProgramFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

// What program start-up does for the engine, once per test process: a
// temporary home folder, the program's folder with its "config.json", a
// database folder, and PeerInit over them with `arguments` after the
// database folder. The general event loop runs until the process ends.
class EngineProcess : public ProgramFolders {
 public:
  static EngineProcess& Start(const std::vector<std::string>& arguments = {}) {
    static EngineProcess* process = new EngineProcess(arguments);
    return *process;
  }

  bool Initialised() const { return _initialised; }

 private:
  explicit EngineProcess(const std::vector<std::string>& arguments) : ProgramFolders("engine") {
    if (Root().empty()) return;
    std::ofstream(ProgramFolder() + "/config.json") << "{}";
    SetEnvironment();

    std::vector<std::string> words = {"brellow", "-db", DatabaseFolder()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    _initialised = PeerInit(static_cast<int>(argv.size()), argv.data());
  }

  bool _initialised = false;
};

// Counts the engine's calls.
class CountingCallback : public PeerCallbackInterface {
 public:
  void Started() override { ++started; }
  void Stopped() override { ++stopped; }

  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
};

#endif
