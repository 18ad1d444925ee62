#ifndef BRELLOW_TESTS_ENGINE_ENGINEPROCESS_H
#define BRELLOW_TESTS_ENGINE_ENGINEPROCESS_H

#include "Core/PeerCallbackInterface.h"
#include "Core/PeerMain.h"
#include "app/config/ConfigManager.h"
#include "app/media/MediaFileParser.h"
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
//
// Other fixtures of a test program install configuration objects of their
// own, so every call of Start makes the engine's TheConfig again and applies
// that call's `arguments` to it, as the command line does.
class EngineProcess : public ProgramFolders {
 public:
  static EngineProcess& Start(const std::vector<std::string>& arguments = {}) {
    static EngineProcess* process = new EngineProcess(arguments);
    // Written only when it changes: tests also call this while engine
    // threads read TheConfig.
    if (TheConfig != process->_config) TheConfig = process->_config;
    if (TheConfig != nullptr) {
      std::vector<std::string> words = {"brellow"};
      words.insert(words.end(), arguments.begin(), arguments.end());
      std::vector<const char*> argv = Argv(words);
      TheConfig->parseCommandLine(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
    }
    return *process;
  }

  bool Initialised() const { return _initialised; }

  // Makes again what PeerTerm released (the configuration object from the
  // first call's command line and the image library), as the program's next
  // start would, for the tests after one that ends the engine; the general
  // event loop lives on.
  void AfterTerm() {
    SetEnvironment();
    std::vector<const char*> argv = Argv(_words);
    _config = new ConfigManager();
    TheConfig = _config;
    _initialised = TheConfig->Init(static_cast<int>(argv.size()), const_cast<char**>(argv.data())) &&
                   MediaFileParser::InitPhotoParser();
  }

 private:
  explicit EngineProcess(const std::vector<std::string>& arguments) : ProgramFolders("engine") {
    if (Root().empty()) return;
    std::ofstream(ProgramFolder() + "/config.json") << "{}";
    SetEnvironment();

    _words = {"brellow", "-db", DatabaseFolder()};
    _words.insert(_words.end(), arguments.begin(), arguments.end());
    std::vector<const char*> argv = Argv(_words);
    _initialised = PeerInit(static_cast<int>(argv.size()), argv.data());
    _config = TheConfig;
  }

  // The words as a command line's argument vector; it points into them.
  static std::vector<const char*> Argv(const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    return argv;
  }

  std::vector<std::string> _words;
  ConfigManager* _config = nullptr;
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
