#ifndef BRELLOW_TESTS_DIALOGS_WIZARDTESTSUPPORT_H
#define BRELLOW_TESTS_DIALOGS_WIZARDTESTSUPPORT_H

#include "app/config/ConfigManager.h"
#include "tests/support/locker/EngineTestConfig.h"

#include <fstream>
#include <string>

// The program's languages reduced to English: "config.json" written into
// the configuration folder `folder` and read again, and English supported
// and chosen. The wizard's sign-in page and the web app's address name the
// language, and a program without its language list asserts.
inline void UseEnglishOnly(const std::string& folder) {
  std::ofstream(folder + "/config.json") << EngineTestConfig::kEnglishOnlyLanguages;
  TheConfig->loadConfigJson();
  TheConfig->SetSupportedLanguages(QelUtf8String("en"));
  TheConfig->SetConfigLanguage("en");
}

#endif
