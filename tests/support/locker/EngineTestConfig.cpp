#include "tests/support/locker/EngineTestConfig.h"

#include "Shared/QelCrypto/QelCrypto.h"
#include "app/config/ConfigManager.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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

EngineTestConfig::EngineTestConfig() : _configInitialised(false) {
  const char* temporary = getenv("TMPDIR");
  std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                        "/brellow-engine-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
    return;
  }
  _rootFolder = buffer.data();
  _configFolder = _rootFolder + "/program";
  _databaseFolder = _rootFolder + "/database";
  std::string home = _rootFolder + "/home";
  for (const std::string& folder : {_configFolder, _databaseFolder, home}) std::filesystem::create_directories(folder);
  static std::string root = _rootFolder;
  atexit([] {
    std::error_code error;
    std::filesystem::remove_all(root, error);
  });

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
  std::string program = _configFolder + "/brellow";
  std::string home = _rootFolder + "/home";
  setenv("APP_WRAPPER", program.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  std::string databaseOption = "-db";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(databaseOption.c_str()),
                             const_cast<char*>(_databaseFolder.c_str()), nullptr};
  TheConfig = new ConfigManager();
  if (!TheConfig->Init(3, argv.data())) ADD_FAILURE() << "the configuration did not initialise";
}
