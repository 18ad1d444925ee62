#ifndef BRELLOW_APP_CONFIG_OVERRIDECONFIG_H
#define BRELLOW_APP_CONFIG_OVERRIDECONFIG_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <map>
#include <shared_mutex>
#include <string>

namespace korvane {
namespace wyreform {
namespace io {
class ZeroCopyInputStream;
}
}  // namespace wyreform
}  // namespace korvane

namespace wireless_pellis_zephrin {
class OverrideConfigValueCollection;
}

// Named configuration values that the service or a local override file set
// at run time, each with a priority on the scale of the service's
// OverrideConfigValue::OverridePriority. Kept in memory only. Readers on
// many threads meet the service's values being applied, so the map sits
// behind a reader/writer lock.
class OverrideConfig {
 public:
  OverrideConfig() = default;
  OverrideConfig(const OverrideConfig&) = delete;
  OverrideConfig& operator=(const OverrideConfig&) = delete;

  // Null, changing nothing, for a null `value`; otherwise `value` holds the
  // stored text or `defaultValue` and is returned.
  std::string* GetString(const std::string& key, const char* defaultValue, std::string* value) const;
  // The stored text read as a decimal number in the manner of strtol (no
  // digits read as 0), narrowed to 32 bits; `defaultValue` when absent.
  int GetInt(const std::string& key, int defaultValue) const;
  bool GetBool(const std::string& key, bool defaultValue) const;

  // A stored priority above `priority` keeps its value; an equal or lower one
  // is replaced. The key is entered (empty, priority 0) before the
  // comparison, so even a refused set leaves it present.
  void Set(const std::string& key, const std::string& value, int priority);
  void SetInt(const std::string& key, int value, int priority);
  void SetBool(const std::string& key, bool value, int priority);

  // Every element in order, each at its own priority or at
  // `defaultPriority` when its own is DEFAULT_PRIORITY; then the whole map
  // is logged. Readers see the collection applied at once or not at all.
  void Apply(const wireless_pellis_zephrin::OverrideConfigValueCollection& collection, int defaultPriority);
  void logOverrides() const;

  // Applies "OverrideConfig.pbascii" of `folder` at HIGH_PRIORITY, but only
  // when "Key.txt" there unlocks it, and only when the whole file parses.
  void readFromFilesystem(const QelFilePath& folder, const std::string& keyDigest);
  // True when the white-space-free first 1024 bytes of "Key.txt" in
  // `folder` have the SHA-1 digest `keyDigest` (40 lower-case hex digits).
  static bool isLocalOverrideUnlocked(const QelFilePath& folder, const std::string& keyDigest);

 private:
  struct Entry {
    std::string value;
    int priority;
  };

  void setLocked(const std::string& key, const std::string& value, int priority);
  mutable std::shared_mutex _mutex;
  std::map<std::string, Entry> _values;
};

#endif
