/*
 * Reads override switches from TheConfig, or gives the default when there is no configuration
 * object.
 */
#include "app/media/ParserSwitches.h"

#include "app/config/ConfigManager.h"

bool ReadParserSwitch(const char* key, bool defaultValue) {
  return TheConfig ? TheConfig->GetOverrideConfigBool(key, defaultValue) : defaultValue;
}

std::string ReadParserTextSwitch(const char* key, const char* defaultValue) {
  // Seeded with the default, which stands where TheConfig is absent.
  std::string value = defaultValue;
  if (TheConfig) TheConfig->GetOverrideConfigString(key, defaultValue, &value);
  return value;
}
