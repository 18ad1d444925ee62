#ifndef BRELLOW_TESTS_MEDIA_MEDIAPARSERTESTSUPPORT_H
#define BRELLOW_TESTS_MEDIA_MEDIAPARSERTESTSUPPORT_H

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/config/ConfigManager.h"
#include "app/media/MediaFileParser.h"
#include "app/records/XFile.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"

// What the parse tests share: a configuration object whose switches a test
// sets, and a parse of a file as the scanner runs it.
namespace parsetest {

using Bytes = std::vector<uint8_t>;

// A configuration object installed as TheConfig for one test.
class ScopedConfig {
 public:
  ScopedConfig() : _previous(TheConfig) { TheConfig = &_config; }
  ~ScopedConfig() { TheConfig = _previous; }
  void Set(const char* key, bool value) { _config.SetOverrideConfigBool(key, false, value, 400); }
  void SetText(const char* key, const std::string& value) { _config.SetOverrideConfigString(key, "", value, 400); }

 private:
  ConfigManager _config;
  ConfigManager* _previous;
};

struct Parsed {
  bool result = false;
  XFileErrorReason reason = ERROR_REASON_NONE;
  XFile file;
  const XMusic& music() const { return file.Music(); }
};

// A file record as the scanner makes it: display name and size from the
// file, a music record, then ParseFile.
inline Parsed ParsePath(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  const std::string name = path.substr(path.find_last_of('/') + 1);
  Parsed parsed;
  parsed.file = XFile({}, name, info.st_ctime, info.st_mtime, static_cast<size_t>(info.st_size), false, false);
  parsed.file.SetMediaType(MEDIATYPE_MUSIC);
  parsed.result = MediaFileParser::ParseFile(parsed.file, QelFilePath(path.c_str()), parsed.reason, false);
  return parsed;
}

inline Parsed ParseFixture(const std::string& name) { return ParsePath(mediatest::FixturePath(name)); }

// Writes `bytes` as `name` in `dir` and parses that file.
inline Parsed ParseBytes(const TempFolder& dir, const std::string& name, const Bytes& bytes) {
  mediatest::WriteFile(dir.File(name), bytes);
  return ParsePath(dir.File(name));
}

// Where `needle` first occurs in `haystack`; -1 when it does not.
inline int64_t Find(const Bytes& haystack, const Bytes& needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  return it == haystack.end() ? -1 : it - haystack.begin();
}

inline Bytes Slice(const Bytes& bytes, uint64_t start, uint64_t length) {
  return Bytes(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + length));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace parsetest

#endif
