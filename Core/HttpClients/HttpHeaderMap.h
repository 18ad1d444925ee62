#ifndef BRELLOW_CORE_HTTPCLIENTS_HTTPHEADERMAP_H
#define BRELLOW_CORE_HTTPCLIENTS_HTTPHEADERMAP_H

#include <map>
#include <string>

// Orders header names byte by byte with ASCII letters folded to lower case:
// HTTP header names are case-insensitive, so "Retry-After" and
// "retry-after" are one header.
struct HttpHeaderNameLess {
  bool operator()(const std::string& left, const std::string& right) const;
};

// Header name to value, one value per name; a name keeps the spelling it
// was first stored with.
typedef std::map<std::string, std::string, HttpHeaderNameLess> HttpHeaderMap;

#endif
