#ifndef BRELLOW_TESTS_DIALOGS_PATHLISTS_H
#define BRELLOW_TESTS_DIALOGS_PATHLISTS_H

#include "app/config/ConfigManager.h"

#include <string>
#include <vector>

// The configuration keeps folders and playlist ids as path lists; the
// tests give and compare them as plain strings.
inline QelFilePathList Paths(const std::vector<std::string>& texts) {
  QelFilePathList paths;
  for (const std::string& text : texts) paths.emplace_back(text.c_str());
  return paths;
}

inline std::vector<std::string> Texts(const QelFilePathList& paths) {
  std::vector<std::string> texts;
  for (const QelFilePath& path : paths) texts.emplace_back(path.GetBytes());
  return texts;
}

// The music folders the configuration holds.
inline std::vector<std::string> StoredFolders() {
  QelFilePathList stored;
  TheConfig->GetSharedMusicFolders(stored);
  return Texts(stored);
}

#endif
