// The languages of "config.json", the matching of a language code against
// them and the selected language.
#include "app/config/ConfigManager.h"

#include "Shared/QelPort/QelPortCpp.h"
#include "Shared/QelBase/QelTrace.h"

#include <json/json.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <set>

namespace {

// A string whose GetError reports a problem is logged or split as an empty text instead of having
// its bytes handed out.
const char* TextOf(const QelUtf8String& s) { return s.GetError() == 0 ? s.GetBytes() : ""; }

// The whole file, or false with errno set.
bool ReadWholeFile(const QelFilePath& path, std::string& content) {
  FILE* file = OpenTrackedFile(path, PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  if (file == nullptr) return false;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  // A folder opens, then fails to read.
  int readError = ferror(file) ? errno : 0;
  CloseTrackedFile(file, false);
  // The read error is saved before the close and put back after it, so the caller's errno reports
  // the read and not the close; 0 means the whole file arrived.
  errno = readError;
  return readError == 0;
}

// JsonCpp throws on access of the wrong type, so every step checks first.
const Json::Value* Member(const Json::Value* object, const char* name) {
  // A null or non-object input gives null, so chained lookups stop at the first missing level
  // instead of throwing.
  if (object == nullptr || !object->isObject()) return nullptr;
  return object->find(name, name + strlen(name));
}

std::string Text(const Json::Value& object, const char* name) {
  const Json::Value* member = Member(&object, name);
  // A missing member, or one of another type such as a number, gives an empty text, so a language
  // record always builds.
  return member != nullptr && member->isString() ? member->asString() : std::string();
}

// Pieces between commas, an empty one included; nothing follows a final ",".
std::set<std::string> SplitCodes(const std::string& text) {
  std::set<std::string> codes;
  size_t start = 0;
  // Example: "en,,fr," gives {"", "en", "fr"}: the empty middle piece is kept, and the final comma
  // moves start to the size, which ends the loop. The set also drops repeats. An empty text gives
  // an empty set.
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    codes.insert(text.substr(start, comma - start));
    start = comma + 1;
  }
  return codes;
}

}  // namespace

bool ConfigManager::loadConfigJson() {
  std::string content;
  if (!ReadWholeFile(_configJsonPath, content)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to open %s (%d).", TextOf(_configJsonPath), errno);
    return false;
  }
  // The list is cleared only after a successful read, so a file that cannot be read leaves the
  // earlier languages in place.
  _languages.clear();

  Json::Value root;
  Json::CharReaderBuilder builder;
  // Comments are allowed in config.json.
  builder["allowComments"] = true;
  std::string errors;
  bool parsed = false;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    parsed = reader->parse(content.data(), content.data() + content.size(), &root, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  // What the reader managed to deliver is still used.
  if (!parsed) QEL_TRACE(QEL_TRACE_WARNING, "Errors reading %s: %s", TextOf(_configJsonPath), errors.c_str());

  const Json::Value* list = Member(Member(Member(&root, "Config"), "UiConfig"), "Language");
  // When the Config.UiConfig.Language path is missing or is not an array, the result is still true
  // with no languages, and GetMatchingLanguage later warns that the file seems missing.
  if (list == nullptr || !list->isArray()) return true;
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
    const Json::Value& element = (*list)[i];
    if (!element.isObject()) {
      QEL_TRACE(QEL_TRACE_WARNING, "Language %u of %s is not an object: skipped", i, TextOf(_configJsonPath));
      continue;
    }
    // Fields that are missing or not text become empty. A record with an empty IsoCode can never
    // match, because an empty code returns early and the prefix pass needs two letters.
    _languages.push_back({Text(element, "IsoCode"), Text(element, "FileSuffix"), Text(element, "TalvexQueryCode"),
                          Text(element, "EnglishName"), Text(element, "LocalizedName")});
  }
  return true;
}

const LanguageInfo* ConfigManager::GetMatchingLanguage(const std::string& code) {
  if (code.empty()) return nullptr;
  QelUtf8String supportedText;
  GetSupportedLanguages(supportedText);
  std::set<std::string> supported = SplitCodes(TextOf(supportedText));
  if (_languages.empty()) {
    QEL_ASSERT(false);
    QEL_TRACE(QEL_TRACE_WARNING, "File config.json seems to be missing");
    return nullptr;
  }
  // A one-letter code returns null here, even when some language's IsoCode is exactly that letter.
  if (code.size() < 2) return nullptr;

  // The exact pass runs over every language before any prefix is tried. For "pt_PT" with pt_BR
  // listed first, the result is pt_PT. The supported check compares the file's IsoCode exactly and
  // with case, so a file code "EN" is refused even though "en" is listed.
  for (const LanguageInfo& language : _languages) {
    if (strcasecmp(language.IsoCode.c_str(), code.c_str()) != 0) continue;
    if (supported.count(language.IsoCode)) {
      QEL_TRACE(QEL_TRACE_INFO, "Getting %s based on exact match", language.IsoCode.c_str());
      // The pointer points into _languages and stays valid until loadConfigJson clears or refills
      // the vector.
      return &language;
    }
    QEL_TRACE(QEL_TRACE_INFO, "%s matches %s, but is not supported", language.IsoCode.c_str(), code.c_str());
  }
  for (const LanguageInfo& language : _languages) {
    // Example: "fr-CA" fails the exact pass because of the dash, then takes the first language in
    // file order that starts with "fr", which may be "fr" rather than "fr_CA".
    if (language.IsoCode.size() < 2 || strncasecmp(language.IsoCode.c_str(), code.c_str(), 2) != 0) continue;
    if (supported.count(language.IsoCode)) {
      QEL_TRACE(QEL_TRACE_INFO, "Getting %s based on first two char match", language.IsoCode.c_str());
      return &language;
    }
    QEL_TRACE(QEL_TRACE_INFO, "%s partially matches %s, but is not supported", language.IsoCode.c_str(),
              code.c_str());
  }
  return nullptr;
}

const LanguageInfo* ConfigManager::GetCurrentLanguageInfo(bool fallback) {
  // The static record outlives every caller, so its address can be handed out.
  static const LanguageInfo kEnglish = {"en", "en", "en", "English", "English"};
  // With no selection, "en" still has to be in the file and in SupportedLanguages to give a
  // record.
  const LanguageInfo* match = GetMatchingLanguage(_configLanguage.empty() ? std::string("en") : _configLanguage);
  if (match == nullptr && fallback) return &kEnglish;
  return match;
}

bool ConfigManager::SetConfigLanguage(const std::string& code) {
  if (GetMatchingLanguage(code) != nullptr) {
    // The caller's code is kept as given, not the matched IsoCode, so every later lookup repeats
    // the match. For example, "fr-CA" stays "fr-CA".
    _configLanguage = code;
    return true;
  }
  // After this, GetCurrentLanguageInfo looks up "en".
  _configLanguage.clear();
  QEL_ASSERT(false);
  return false;
}
