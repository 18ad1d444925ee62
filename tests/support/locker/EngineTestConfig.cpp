#include "tests/support/locker/EngineTestConfig.h"

#include "Shared/QelCrypto/QelCrypto.h"
#include "app/config/ConfigManager.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// log4cxx 1.0 frees its rolling policy's private part with a mismatched
// size when the process exits; that is the library's, not ours, and would
// end every sanitised engine test, since each sets up the program's log.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

EngineTestConfig& EngineTestConfig::Get() {
  // Never destroyed before the process ends: TheConfig and the engine's
  // threads use the folders to the very end; their removal runs at exit.
  static EngineTestConfig* config = new EngineTestConfig();
  return *config;
}

EngineTestConfig::EngineTestConfig() : _folders("engine"), _configInitialised(false) {
  timeval now;
  gettimeofday(&now, nullptr);
  srandom(static_cast<unsigned>(now.tv_sec ^ now.tv_usec));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QelCrypto::CryptoLibInit();
}

EngineTestConfig::~EngineTestConfig() {}

void EngineTestConfig::LoadConfig() {
  if (_configInitialised) {
    TheConfig->ReadLocalOverrides();
    return;
  }
  _configInitialised = true;
  // The program's folder is the configuration folder ("roots.pem"); the
  // user folder lands under the home folder.
  _folders.SetEnvironment();
  std::string program = _folders.Program();
  std::string databaseFolder = _folders.DatabaseFolder();
  std::string databaseOption = "-db";
  std::vector<char*> argv = {&program[0], &databaseOption[0], &databaseFolder[0], nullptr};
  TheConfig = new ConfigManager();
  if (!TheConfig->Init(3, argv.data())) ADD_FAILURE() << "the configuration did not initialise";
}
