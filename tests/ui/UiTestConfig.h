/*
 * UiTestConfig builds the global TheConfig as start-up would, once per process and on the first
 * Get. It writes a config.json into the program folder, sets the environment, then calls Init with
 * a command line naming the database folder. The instance is never deleted, so the configuration
 * lasts until the process exits.
 */
#ifndef BRELLOW_TESTS_UI_UITESTCONFIG_H
#define BRELLOW_TESTS_UI_UITESTCONFIG_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/config/ConfigManager.h"
#include "tests/support/ProgramFolders.h"

// The configuration object as program start-up makes it, once per test
// process: a temporary home, the program's folder with a "config.json" of
// four languages, and a database folder.
class UiTestConfig : public ProgramFolders {
 public:
  static UiTestConfig& Get() {
    // A function-local static is made once, even across threads, and is never freed.
    static UiTestConfig* config = new UiTestConfig;
    return *config;
  }

 private:
  UiTestConfig() : ProgramFolders("ui") {
    // With an empty root, nothing is written and TheConfig is left as it was.
    if (Root().empty()) return;
    std::ofstream(ProgramFolder() + "/config.json") << R"({"Config": {"UiConfig": {"Language": [
      {"IsoCode": "en", "FileSuffix": "en", "TalvexQueryCode": "en", "EnglishName": "English", "LocalizedName": "English"},
      {"IsoCode": "de", "FileSuffix": "de", "TalvexQueryCode": "de", "EnglishName": "German", "LocalizedName": "Deutsch"},
      {"IsoCode": "fr", "FileSuffix": "fr", "TalvexQueryCode": "fr", "EnglishName": "French", "LocalizedName": "Francais"},
      {"IsoCode": "es_419", "FileSuffix": "es-419", "TalvexQueryCode": "es-419", "EnglishName": "Spanish",
       "LocalizedName": "Espanol"}]}}})";
    SetEnvironment();
    std::vector<std::string> words = {Program(), "-db", DatabaseFolder()};
    std::vector<char*> argv;
    // argv points into `words`, which must outlive Init; &word[0] gives the writable char* a
    // command line needs.
    for (std::string& word : words) argv.push_back(&word[0]);
    TheConfig = new ConfigManager();
    if (!TheConfig->Init(static_cast<int>(argv.size()), argv.data())) ADD_FAILURE() << "no configuration";
  }
};

#endif
