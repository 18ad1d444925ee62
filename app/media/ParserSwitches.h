#ifndef BRELLOW_APP_MEDIA_PARSERSWITCHES_H
#define BRELLOW_APP_MEDIA_PARSERSWITCHES_H

#include <string>

// The configuration switches the parsers read at each parse: override values
// of the configuration object, with the default given here when there is no
// configuration object or no value.
bool ReadParserSwitch(const char* key, bool defaultValue);
std::string ReadParserTextSwitch(const char* key, const char* defaultValue);

#endif
