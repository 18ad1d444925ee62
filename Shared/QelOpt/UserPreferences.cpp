/*
 * Gives the typed reads of the preference store their fallback to in-memory defaults, and holds
 * the text encoding of path lists that the concrete stores share. Each Get method asks the
 * subclass's GetOverride method first and, only when that reports nothing stored, takes the
 * default registered for the key in the table of that type, else zero, false or an empty value.
 * Booleans go through the integer methods, and lists through JoinList and SplitList over GetString
 * and SetString, so a store keeps a list as one string.
 */
#include "Shared/QelOpt/UserPreferences.h"

#include "Shared/QelBase/QelTrace.h"

// A stored value wins even when it is 0; only a missing one falls back to the default.
int UserPreferences::GetInt(const QelUtf8String& key) {
  int value = 0;
  if (GetOverrideInt(key, value)) return value;
  return GetDefaultInt(key);
}

void UserPreferences::SetDefaultInt(const QelUtf8String& key, int value) { _intDefaults[KeyOf(key)] = value; }

int UserPreferences::GetDefaultInt(const QelUtf8String& key) {
  auto it = _intDefaults.find(KeyOf(key));
  return it != _intDefaults.end() ? it->second : 0;
}

int64_t UserPreferences::GetInt64(const QelUtf8String& key) {
  int64_t value = 0;
  if (GetOverrideInt64(key, value)) return value;
  return GetDefaultInt64(key);
}

void UserPreferences::SetDefaultInt64(const QelUtf8String& key, int64_t value) {
  _int64Defaults[KeyOf(key)] = value;
}

int64_t UserPreferences::GetDefaultInt64(const QelUtf8String& key) {
  auto it = _int64Defaults.find(KeyOf(key));
  return it != _int64Defaults.end() ? it->second : 0;
}

bool UserPreferences::GetBool(const QelUtf8String& key) {
  bool value = false;
  if (GetOverrideBool(key, value)) return value;
  return GetDefaultBool(key);
}

// A missing key leaves stored at 0, so value reads false whenever found is false; only the return
// value tells a stored 0 from no entry.
bool UserPreferences::GetOverrideBool(const QelUtf8String& key, bool& value) {
  value = false;
  int stored = 0;
  bool found = GetOverrideInt(key, stored);
  value = stored != 0;
  return found;
}

bool UserPreferences::SetBool(const QelUtf8String& key, bool value) { return SetInt(key, value ? 1 : 0); }

void UserPreferences::SetDefaultBool(const QelUtf8String& key, bool value) { _boolDefaults[KeyOf(key)] = value; }

bool UserPreferences::GetDefaultBool(const QelUtf8String& key) {
  auto it = _boolDefaults.find(KeyOf(key));
  return it != _boolDefaults.end() ? it->second : false;
}

void UserPreferences::GetString(const QelUtf8String& key, QelUtf8String& value) {
  if (!GetOverrideString(key, value)) GetDefaultString(key, value);
}

void UserPreferences::SetDefaultString(const QelUtf8String& key, const QelUtf8String& value) {
  _stringDefaults[KeyOf(key)] = value;
}

void UserPreferences::GetDefaultString(const QelUtf8String& key, QelUtf8String& value) {
  auto it = _stringDefaults.find(KeyOf(key));
  value = it != _stringDefaults.end() ? it->second : QelUtf8String();
}

void UserPreferences::GetSecureString(const QelUtf8String& key, QelUtf8String& value) {
  if (!GetOverrideSecureString(key, value)) GetDefaultSecureString(key, value);
}

void UserPreferences::SetDefaultSecureString(const QelUtf8String& key, const QelUtf8String& value) {
  _secureStringDefaults[KeyOf(key)] = value;
}

void UserPreferences::GetDefaultSecureString(const QelUtf8String& key, QelUtf8String& value) {
  auto it = _secureStringDefaults.find(KeyOf(key));
  value = it != _secureStringDefaults.end() ? it->second : QelUtf8String();
}

void UserPreferences::DeleteSecureString(const QelUtf8String& key) {
  QEL_TRACE(QEL_TRACE_ERROR, "DeleteSecureString not implemented (%s)", key.GetBytes());
}

void UserPreferences::GetStringList(const QelUtf8String& key, QelFilePathList& value) {
  if (!GetOverrideStringList(key, value)) GetDefaultStringList(key, value);
}

void UserPreferences::SetDefaultStringList(const QelUtf8String& key, const QelFilePathList& value) {
  _stringListDefaults[KeyOf(key)] = value;
}

void UserPreferences::GetDefaultStringList(const QelUtf8String& key, QelFilePathList& value) {
  auto it = _stringListDefaults.find(KeyOf(key));
  if (it != _stringListDefaults.end())
    value = it->second;
  else
    value.clear();
}

// Usable exactly while no initialisation error text has been recorded.
bool UserPreferences::IsInitialized(QelUtf8String* error) {
  if (error != nullptr) *error = _initializationError;
  return _initializationError.GetSizeInBytes() == 0;
}

// Only what would be ambiguous is escaped: a "|" inside an element becomes
// "\|", and a run of backslashes is doubled where a "|" follows it. So a list
// whose elements hold no "|" is stored exactly as the plain joined text.
std::string UserPreferences::JoinList(const QelFilePathList& list) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    // The separator is written before the element is checked, so an element with an error still
    // keeps its place as an empty piece: [a, bad, c] gives a||c.
    if (i > 0) text += '|';
    const QelFilePath& element = list[i];
    if (element.GetError() != 0) continue;
    std::string bytes(element.GetBytes(), element.GetSizeInBytes());
    bool last = i + 1 == list.size();
    size_t run = 0;
    for (size_t j = 0; j <= bytes.size(); ++j) {
      char c = j < bytes.size() ? bytes[j] : '\0';
      if (j < bytes.size() && c == '\\') {
        ++run;
        continue;
      }
      bool endOfElement = j == bytes.size();
      // A run is doubled only where a reader could take it for an escape: before a '|' in the
      // element, or at the element's end when a separator follows. Example: [a\, b] gives a\\|b,
      // while a lone [a\] stays a\.
      bool escapeRun = (!endOfElement && c == '|') || (endOfElement && !last);
      text.append(escapeRun ? 2 * run : run, '\\');
      run = 0;
      if (endOfElement) break;
      // The '|' itself gets one backslash after the doubled run, so [x\|y] becomes x\\\|y.
      if (c == '|') text += '\\';
      text += c;
    }
  }
  return text;
}

std::vector<std::string> UserPreferences::SplitList(const std::string& text) {
  // One piece exists from the start, so empty text gives one empty piece and each unescaped '|'
  // opens the next.
  std::vector<std::string> pieces(1);
  size_t run = 0;
  for (char c : text) {
    if (c == '\\') {
      ++run;
      continue;
    }
    if (c == '|') {
      pieces.back().append(run / 2, '\\');
      if (run % 2 == 1)
        pieces.back() += '|';
      else
        pieces.emplace_back();
    } else {
      pieces.back().append(run, '\\');
      pieces.back() += c;
    }
    run = 0;
  }
  // JoinList never doubles a trailing run of the last element, so it is kept as it stands.
  pieces.back().append(run, '\\');
  return pieces;
}

bool UserPreferences::ReadStringList(const QelUtf8String& key, QelFilePathList& value) {
  QelUtf8String text;
  GetString(key, text);
  // Empty text counts as nothing stored, so an empty list, like a list of one empty element, falls
  // back to the default list.
  if (text.GetSizeInBytes() == 0) return false;
  for (const std::string& piece : SplitList(std::string(text.GetBytes(), text.GetSizeInBytes())))
    value.push_back(QelFilePath(QelUtf8String(piece.c_str(), static_cast<int>(piece.size()), true)));
  return true;
}

bool UserPreferences::WriteStringList(const QelUtf8String& key, const QelFilePathList& value) {
  return SetString(key, QelUtf8String(JoinList(value)));
}
