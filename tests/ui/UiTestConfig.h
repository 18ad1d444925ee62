#ifndef BRELLOW_TESTS_UI_UITESTCONFIG_H
#define BRELLOW_TESTS_UI_UITESTCONFIG_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/config/ConfigManager.h"

// The configuration object as program start-up makes it, once per test
// process: a temporary home, the program's folder with a "config.json" of
// four languages, and a database folder. The folders go when the process
// ends.
class UiTestConfig {
 public:
  static UiTestConfig& Get() {
    static UiTestConfig* config = new UiTestConfig;
    return *config;
  }

  const std::string& Root() const { return _root; }
  std::string Home() const { return _root + "/home"; }
  std::string ProgramFolder() const { return _root + "/program"; }
  std::string DatabaseFolder() const { return _root + "/database"; }

 private:
  UiTestConfig() {
    char pattern[] = "/tmp/brellow-ui-XXXXXX";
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
    for (const std::string& folder : {Home(), ProgramFolder(), DatabaseFolder()}) mkdir(folder.c_str(), 0700);
    std::ofstream(ProgramFolder() + "/config.json") << R"({"Config": {"UiConfig": {"Language": [
      {"IsoCode": "en", "FileSuffix": "en", "TalvexQueryCode": "en", "EnglishName": "English", "LocalizedName": "English"},
      {"IsoCode": "de", "FileSuffix": "de", "TalvexQueryCode": "de", "EnglishName": "German", "LocalizedName": "Deutsch"},
      {"IsoCode": "fr", "FileSuffix": "fr", "TalvexQueryCode": "fr", "EnglishName": "French", "LocalizedName": "Francais"},
      {"IsoCode": "es_419", "FileSuffix": "es-419", "TalvexQueryCode": "es-419", "EnglishName": "Spanish",
       "LocalizedName": "Espanol"}]}}})";
    setenv("HOME", Home().c_str(), 1);
    std::string program = ProgramFolder() + "/brellow";
    setenv("APP_WRAPPER", program.c_str(), 1);
    std::vector<std::string> words = {program, "-db", DatabaseFolder()};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    TheConfig = new ConfigManager();
    if (!TheConfig->Init(static_cast<int>(argv.size()), argv.data())) ADD_FAILURE() << "no configuration";
  }

  std::string _root;
};

#endif
