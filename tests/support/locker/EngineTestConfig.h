#ifndef BRELLOW_TESTS_SUPPORT_LOCKER_ENGINETESTCONFIG_H
#define BRELLOW_TESTS_SUPPORT_LOCKER_ENGINETESTCONFIG_H

#include <string>

#include "tests/support/ProgramFolders.h"

class ConfigManager;

// What an engine test process sets up once, as program start-up would:
// folders of its own (a home folder, the configuration folder that holds
// "roots.pem", a database folder), removed when the process ends; the
// transport and crypto libraries; and a configuration object, which then
// lives until the process ends. Other fixtures of the same test program put
// configuration objects of their own in TheConfig; LoadConfig puts this one
// back.
class EngineTestConfig {
 public:
  // Sets everything up on the first call; later calls only answer.
  static EngineTestConfig& Get();

  // The "config.json" of a program shipped in English only, which the
  // configuration folder holds unless a suite wrote its own first.
  static const char* const kEnglishOnlyLanguages;

  // The folder where the program looks for "roots.pem".
  std::string ConfigFolder() const { return _folders.ProgramFolder(); }
  // Where the override file and its key go.
  std::string DatabaseFolder() const { return _folders.DatabaseFolder(); }
  // A folder for the test's own files, removed with the others.
  const std::string& ScratchFolder() const { return _folders.Root(); }

  // Makes the configuration object on the first call, which reads the
  // override file of the database folder as start-up does; later calls
  // apply that file again (a restarted service has new addresses). Every
  // call makes it TheConfig.
  void LoadConfig();

 private:
  EngineTestConfig();
  ~EngineTestConfig();
  EngineTestConfig(const EngineTestConfig&) = delete;
  EngineTestConfig& operator=(const EngineTestConfig&) = delete;

  ProgramFolders _folders;
  ConfigManager* _config;
};

#endif
