#ifndef BRELLOW_APP_MEDIA_STYLEDJSON_H
#define BRELLOW_APP_MEDIA_STYLEDJSON_H

#include <json/value.h>

#include <string>

// The stored text of a JSON list: the styled layout (members on their own
// lines, three-blank indent, " : " between name and value, a final line
// break) that the stored tag lists have always had.
std::string StyledJson(const Json::Value& value);

// The same for a list made of texts from a file: empty, with the error in
// the log, when any of its texts is not valid UTF-8, since such bytes never
// belong in the stored text.
std::string StyledJsonOfUtf8Texts(const Json::Value& value);

// `text` when it is valid UTF-8; otherwise an empty text and the error in
// the log.
std::string ValidUtf8OrEmpty(const std::string& text);

#endif
