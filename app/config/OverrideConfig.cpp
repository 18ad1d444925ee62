/*
 * Keeps override values in a map from key to text and priority behind a reader/writer lock.
 * Getters take the lock shared and fall back to the caller's default. Setters take it exclusively
 * and go through setLocked, where a higher stored priority keeps its value. Apply writes a whole
 * collection under one exclusive hold, then logs a copy of the map with the values of
 * credential-like keys hidden. readFromFilesystem applies OverrideConfig.pbascii only after the
 * SHA-1 of Key.txt, stripped of white space, matches the given digest, and only when the whole
 * text-format parse succeeds.
 */
#include "app/config/OverrideConfig.h"

#include "Shared/QelPort/QelPortCpp.h"
#include "Shared/QelBase/QelTrace.h"
#include "korvane/wyreform/io/zero_copy_stream_impl.h"
#include "korvane/wyreform/text_format.h"
#include "messages/upload.pb.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

using wireless_pellis_zephrin::OverrideConfigValue;
using wireless_pellis_zephrin::OverrideConfigValueCollection;

namespace {

// Only this many bytes of Key.txt are read; a longer file is hashed on its first 1024 bytes.
const size_t kKeyFileReadSize = 1024;

QelFilePath InFolder(const QelFilePath& folder, const char* name) {
  QelFilePath path(folder);
  path.Append(QelUtf8String(name));
  return path;
}

// These are the same six characters that isspace accepts in the C locale, tested here without
// depending on the locale.
bool IsKeyWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A credential's value (the sign-in's client secret, a password, a token)
// never reaches the log; its key and that it is set are enough.
bool IsSecretKey(const std::string& key) {
  std::string lower;
  // Only ASCII letters are lowered, which is enough for a key such as "OAuthClientSecret" to match
  // "secret".
  for (char c : key) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const char* word : {"secret", "password", "token"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string Sha1Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The result is empty when hashing fails; otherwise SHA-1's 20 bytes give 40 lower-case hex
  // digits.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1) return std::string();
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    // Three bytes hold two hex digits plus the terminator.
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace

std::string* OverrideConfig::GetString(const std::string& key, const char* defaultValue, std::string* value) const {
  if (value == nullptr) return nullptr;
  std::shared_lock<std::shared_mutex> lock(_mutex);
  auto found = _values.find(key);
  if (found != _values.end())
    *value = found->second.value;
  else
    *value = defaultValue != nullptr ? defaultValue : "";
  return value;
}

int OverrideConfig::GetInt(const std::string& key, int defaultValue) const {
  std::shared_lock<std::shared_mutex> lock(_mutex);
  auto found = _values.find(key);
  if (found == _values.end()) return defaultValue;
  // Stored text such as "12abc" reads as 12, and "abc" reads as 0, not as the default.
  return static_cast<int>(strtol(found->second.value.c_str(), nullptr, 10));
}

bool OverrideConfig::GetBool(const std::string& key, bool defaultValue) const {
  // "0" reads as false and "2" as true; non-numeric text such as "yes" parses to 0 and so reads as
  // false.
  return GetInt(key, defaultValue ? 1 : 0) != 0;
}

void OverrideConfig::Set(const std::string& key, const std::string& value, int priority) {
  std::unique_lock<std::shared_mutex> lock(_mutex);
  setLocked(key, value, priority);
}

void OverrideConfig::SetInt(const std::string& key, int value, int priority) {
  // Sixteen bytes hold the longest int, "-2147483648", with room to spare.
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  Set(key, text, priority);
}

void OverrideConfig::SetBool(const std::string& key, bool value, int priority) { SetInt(key, value ? 1 : 0, priority); }

void OverrideConfig::setLocked(const std::string& key, const std::string& value, int priority) {
  // emplace leaves an existing entry untouched. For example, with priority 5 stored, a set at 3 is
  // refused while a set at 5 replaces the value.
  Entry& entry = _values.emplace(key, Entry{std::string(), 0}).first->second;
  if (entry.priority > priority) return;
  entry.priority = priority;
  entry.value = value;
}

void OverrideConfig::Apply(const OverrideConfigValueCollection& collection, int defaultPriority) {
  {
    std::unique_lock<std::shared_mutex> lock(_mutex);
    for (int i = 0; i < collection.value_size(); ++i) {
      const OverrideConfigValue& element = collection.value(i);
      int priority = element.priority();
      // An element marked DEFAULT_PRIORITY takes the caller's priority instead.
      if (priority == OverrideConfigValue::DEFAULT_PRIORITY) priority = defaultPriority;
      setLocked(element.key(), element.value(), priority);
    }
  }
  // Logging happens after the exclusive lock is released.
  logOverrides();
}

void OverrideConfig::logOverrides() const {
  // Copied first, so that no writer waits on the logger.
  std::vector<std::pair<std::string, Entry>> entries;
  {
    std::shared_lock<std::shared_mutex> lock(_mutex);
    // The entries are copied under a shared lock, so readers carry on while the copy is made.
    entries.assign(_values.begin(), _values.end());
  }
  for (const auto& entry : entries) {
    const char* value = IsSecretKey(entry.first) ? "(set, not shown)" : entry.second.value.c_str();
    QEL_TRACE(QEL_TRACE_DEBUG, "Key: %s Value: %s Priority: %i", entry.first.c_str(), value, entry.second.priority);
  }
}

void OverrideConfig::readFromFilesystem(const QelFilePath& folder, const std::string& keyDigest) {
  // Without a matching key the override file is never opened.
  if (!isLocalOverrideUnlocked(folder, keyDigest)) return;
  QelFilePath path = InFolder(folder, "OverrideConfig.pbascii");
  int fd = OpenTrackedFileDescriptor(path, O_RDONLY, PORT_FILE_KIND_DEFAULT);
  if (fd < 0) {
    QEL_TRACE(QEL_TRACE_INFO, "No override file");
    return;
  }
  QEL_TRACE(QEL_TRACE_INFO, "Found override file");
  bool parsed;
  OverrideConfigValueCollection collection;
  {
    korvane::wyreform::io::FileInputStream input(fd);
    // The stream goes out of scope before the descriptor is closed below.
    parsed = korvane::wyreform::TextFormat::Parse(&input, &collection);
  }
  // A half-read file could leave a setting without the companion values it
  // was written with; it is refused as a whole.
  if (parsed)
    Apply(collection, OverrideConfigValue::HIGH_PRIORITY);
  else
    QEL_TRACE(QEL_TRACE_ERROR, "Parse error in reading %s", path.GetError() == 0 ? path.GetBytes() : "");
  // The descriptor is closed whichever way the parse went.
  CloseTrackedFileDescriptor(fd, false);
}

bool OverrideConfig::isLocalOverrideUnlocked(const QelFilePath& folder, const std::string& keyDigest) {
  FILE* file = OpenTrackedFile(InFolder(folder, "Key.txt"), PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  if (file == nullptr) return false;
  char buffer[kKeyFileReadSize];
  size_t size = fread(buffer, 1, sizeof buffer, file);
  // A folder in the file's place opens and then fails to read: that is no key.
  bool readFailed = ferror(file) != 0;
  CloseTrackedFile(file, false);
  if (readFailed) return false;
  std::string key;
  for (size_t i = 0; i < size; ++i)
    if (!IsKeyWhiteSpace(buffer[i])) key += buffer[i];
  std::string digest = Sha1Hex(key);
  // An empty digest from a failed hash never unlocks, even against an empty `keyDigest`.
  return !digest.empty() && digest == keyDigest;
}

