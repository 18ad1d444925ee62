#include "app/config/LocaleSafePath.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "Shared/QelPort/OpenFileAlias.h"

namespace {

bool IsAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// "/proc/self/fd/N" of a descriptor of `folder`, empty where it cannot be
// opened or /proc does not lead back to it. The library keeps the paths it
// was given, to roll its log by, so each folder keeps its one descriptor.
std::string AliasOf(const std::string& folder) {
  static std::map<std::string, std::string> aliases;
  const auto known = aliases.find(folder);
  if (known != aliases.end()) return known->second;
  const int descriptor = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return std::string();
  const std::string alias = OpenFileAlias(descriptor);
  if (alias.empty()) {
    close(descriptor);
    return std::string();
  }
  aliases[folder] = alias;
  return alias;
}

}  // namespace

std::string LocaleSafePath::Of(const std::string& file) {
  if (IsAscii(file)) return file;
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0 || !IsAscii(file.substr(slash + 1))) return file;
  const std::string alias = AliasOf(file.substr(0, slash));
  return alias.empty() ? file : alias + file.substr(slash);
}
