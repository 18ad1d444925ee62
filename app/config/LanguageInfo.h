#ifndef BRELLOW_APP_CONFIG_LANGUAGEINFO_H
#define BRELLOW_APP_CONFIG_LANGUAGEINFO_H

#include <string>

// One language the user interface can be shown in, as "config.json" names it.
struct LanguageInfo {
  std::string IsoCode;          // such as "en_GB"
  std::string FileSuffix;       // of the translation and localised files
  std::string TalvexQueryCode;  // the language parameter of web links
  std::string EnglishName;
  std::string LocalizedName;
};

#endif
