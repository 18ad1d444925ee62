#ifndef BRELLOW_TESTS_ENGINE_ENGINEPROCESS_H
#define BRELLOW_TESTS_ENGINE_ENGINEPROCESS_H

#include "Core/PeerCallbackInterface.h"
#include "Core/PeerMain.h"
#include "app/config/ConfigManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// What program start-up does for the engine, once per test process: a
// temporary home folder, the program's folder with its "config.json", a
// database folder, and PeerInit over them with `arguments` after the
// database folder. The folders are removed when the process ends; the
// general event loop runs until then.
class EngineProcess {
 public:
  static EngineProcess& Start(const std::vector<std::string>& arguments = {}) {
    static EngineProcess* process = new EngineProcess(arguments);
    return *process;
  }

  const std::string& Root() const { return _root; }
  std::string DatabaseFolder() const { return _root + "/database"; }
  bool Initialised() const { return _initialised; }

 private:
  explicit EngineProcess(const std::vector<std::string>& arguments) {
    char pattern[] = "/tmp/brellow-engine-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "no temporary folder";
      return;
    }
    _root = pattern;
    static std::string root = _root;
    atexit([] {
      std::error_code error;
      std::filesystem::remove_all(root, error);
    });
    for (const char* folder : {"/home", "/program", "/database"}) mkdir((_root + folder).c_str(), 0700);
    std::ofstream(_root + "/program/config.json") << "{}";
    setenv("HOME", (_root + "/home").c_str(), 1);
    setenv("APP_WRAPPER", (_root + "/program/brellow").c_str(), 1);

    std::vector<std::string> words = {"brellow", "-db", DatabaseFolder()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    _initialised = PeerInit(static_cast<int>(argv.size()), argv.data());
  }

  std::string _root;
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
