#include "tests/support/locker/EngineTestConfig.h"

#include "Shared/QelCrypto/QelCrypto.h"
#include "app/config/ConfigManager.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

const char* const EngineTestConfig::kEnglishOnlyLanguages = R"json({"Config": {"UiConfig": {"Language": [
    {"IsoCode": "en", "FileSuffix": "en", "TalvexQueryCode": "en", "EnglishName": "English",
     "LocalizedName": "English"}]}}})json";

EngineTestConfig& EngineTestConfig::Get() {
  // Never destroyed before the process ends: TheConfig and the engine's
  // threads use the folders to the very end; their removal runs at exit.
  static EngineTestConfig* config = new EngineTestConfig();
  return *config;
}

EngineTestConfig::EngineTestConfig() : _folders("engine"), _config(nullptr) {
  timeval now;
  gettimeofday(&now, nullptr);
  srandom(static_cast<unsigned>(now.tv_sec ^ now.tv_usec));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QelCrypto::CryptoLibInit();
}

EngineTestConfig::~EngineTestConfig() {}

void EngineTestConfig::LoadConfig() {
  if (_config != nullptr) {
    TheConfig = _config;
    TheConfig->ReadLocalOverrides();
    return;
  }
  // The program's folder is the configuration folder ("roots.pem"); the
  // user folder lands under the home folder.
  _folders.SetEnvironment();
  // The program's folder always holds its languages.
  const std::string languages = _folders.ProgramFolder() + "/config.json";
  if (access(languages.c_str(), F_OK) != 0) std::ofstream(languages) << kEnglishOnlyLanguages;
  std::string program = _folders.Program();
  std::string databaseFolder = _folders.DatabaseFolder();
  std::string databaseOption = "-db";
  std::vector<char*> argv = {&program[0], &databaseOption[0], &databaseFolder[0], nullptr};
  _config = new ConfigManager();
  TheConfig = _config;
  if (!TheConfig->Init(3, argv.data())) ADD_FAILURE() << "the configuration did not initialise";
}
