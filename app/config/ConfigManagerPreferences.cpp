// The typed preference accessors of the configuration object and the
// defaults registered for them at every start.
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelCrypto/Key.h"
#include "Shared/QelCrypto/QelCrypto.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Accessors called before Init created the store read the zero values and
// store nothing.
int ReadInt(UserPreferences* prefs, const char* key) { return prefs ? prefs->GetInt(QelUtf8String(key)) : 0; }
// A false result means either that there is no store or that the store refused the write.
bool WriteInt(UserPreferences* prefs, const char* key, int value) {
  return prefs && prefs->SetInt(QelUtf8String(key), value);
}
int64_t ReadInt64(UserPreferences* prefs, const char* key) {
  return prefs ? prefs->GetInt64(QelUtf8String(key)) : 0;
}
bool WriteInt64(UserPreferences* prefs, const char* key, int64_t value) {
  return prefs && prefs->SetInt64(QelUtf8String(key), value);
}
// With no store the answer is false, the same as a stored false.
bool ReadBool(UserPreferences* prefs, const char* key) { return prefs && prefs->GetBool(QelUtf8String(key)); }
bool WriteBool(UserPreferences* prefs, const char* key, bool value) {
  return prefs && prefs->SetBool(QelUtf8String(key), value);
}
void ReadString(UserPreferences* prefs, const char* key, QelUtf8String& value) {
  if (prefs)
    prefs->GetString(QelUtf8String(key), value);
  else
    value = QelUtf8String();
}
bool WriteString(UserPreferences* prefs, const char* key, const QelUtf8String& value) {
  return prefs && prefs->SetString(QelUtf8String(key), value);
}
void ReadList(UserPreferences* prefs, const char* key, QelFilePathList& value) {
  if (prefs)
    prefs->GetStringList(QelUtf8String(key), value);
  else
    value.clear();
}
bool WriteList(UserPreferences* prefs, const char* key, const QelFilePathList& value) {
  return prefs && prefs->SetStringList(QelUtf8String(key), value);
}
bool ReadSecure(UserPreferences* prefs, const char* key, QelUtf8String& value) {
  // The value is cleared first, so an absent store or a failed read hands back empty text rather
  // than the caller's old contents.
  value = QelUtf8String();
  if (!prefs) return false;
  prefs->GetSecureString(QelUtf8String(key), value);
  // True only for a non-empty secret, so a stored empty value reads the same as none.
  return value.GetSizeInBytes() > 0;
}
bool WriteSecure(UserPreferences* prefs, const char* key, const QelUtf8String& value) {
  return prefs && prefs->SetSecureString(QelUtf8String(key), value);
}

}  // namespace

// #Name turns the accessor's suffix into the stored key, so GetFooBar reads the key "FooBar".
// Renaming an entry in ConfigPreferenceKeys.h therefore renames its key and leaves values already
// stored under the old name unread.
#define BRELLOW_DEFINE_INT(Name)                                                    \
  int ConfigManager::Get##Name() { return ReadInt(_prefs, #Name); }                 \
  bool ConfigManager::Set##Name(int value) { return WriteInt(_prefs, #Name, value); }
BRELLOW_INT_PREFERENCES(BRELLOW_DEFINE_INT)
#undef BRELLOW_DEFINE_INT

#define BRELLOW_DEFINE_COUNTER(Name)                           \
  int ConfigManager::Get##Name() {                             \
    std::lock_guard<std::recursive_mutex> lock(_countersMutex); \
    return ReadInt(_prefs, #Name);                             \
  }                                                            \
  bool ConfigManager::Set##Name(int value) {                   \
    std::lock_guard<std::recursive_mutex> lock(_countersMutex); \
    return WriteInt(_prefs, #Name, value);                     \
  }
BRELLOW_COUNTER_PREFERENCES(BRELLOW_DEFINE_COUNTER)
#undef BRELLOW_DEFINE_COUNTER

#define BRELLOW_DEFINE_INT64(Name)                                        \
  int64_t ConfigManager::Get##Name() { return ReadInt64(_prefs, #Name); } \
  bool ConfigManager::Set##Name(int64_t value) { return WriteInt64(_prefs, #Name, value); }
BRELLOW_INT64_PREFERENCES(BRELLOW_DEFINE_INT64)
#undef BRELLOW_DEFINE_INT64

#define BRELLOW_DEFINE_BOOL(Name)                                     \
  bool ConfigManager::Get##Name() { return ReadBool(_prefs, #Name); } \
  bool ConfigManager::Set##Name(bool value) { return WriteBool(_prefs, #Name, value); }
BRELLOW_BOOL_PREFERENCES(BRELLOW_DEFINE_BOOL)
#undef BRELLOW_DEFINE_BOOL

#define BRELLOW_DEFINE_STRING(Name)                                                          \
  void ConfigManager::Get##Name(QelUtf8String& value) { ReadString(_prefs, #Name, value); } \
  bool ConfigManager::Set##Name(const QelUtf8String& value) { return WriteString(_prefs, #Name, value); }
BRELLOW_STRING_PREFERENCES(BRELLOW_DEFINE_STRING)
#undef BRELLOW_DEFINE_STRING

#define BRELLOW_DEFINE_LIST(Name)                                                           \
  void ConfigManager::Get##Name(QelFilePathList& value) { ReadList(_prefs, #Name, value); } \
  bool ConfigManager::Set##Name(const QelFilePathList& value) { return WriteList(_prefs, #Name, value); }
BRELLOW_LIST_PREFERENCES(BRELLOW_DEFINE_LIST)
#undef BRELLOW_DEFINE_LIST

#define BRELLOW_DEFINE_SECURE(Name)                                                                 \
  bool ConfigManager::Get##Name(QelUtf8String& value) { return ReadSecure(_prefs, #Name, value); } \
  bool ConfigManager::Set##Name(const QelUtf8String& value) { return WriteSecure(_prefs, #Name, value); }
BRELLOW_SECURE_PREFERENCES(BRELLOW_DEFINE_SECURE)
#undef BRELLOW_DEFINE_SECURE

void ConfigManager::setPreferenceDefaults() {
  // Unlike the accessors, these calls use _prefs without checking it, so this runs only once the
  // store exists.
  _prefs->SetDefaultInt(QelUtf8String("MusicFilesSharing"), SHARING_NOT_CHOSEN);
  _prefs->SetDefaultBool(QelUtf8String("PlaylistsSharing"), true);
  _prefs->SetDefaultBool(QelUtf8String("EnableCrashReporting"), true);
  _prefs->SetDefaultBool(QelUtf8String("EnableUiAutoStart"), true);
  // This is INT_MAX, so the user's cap counts as no limit. The effective cap is then the
  // service's: the smaller of 20000 and 2147483647 is 20000.
  _prefs->SetDefaultInt(QelUtf8String("UserAllowedBandwidthKbps"), 2147483647);
  _prefs->SetDefaultInt(QelUtf8String("UserAllowedDownloadBandwidthKbps"), 2147483647);
  _prefs->SetDefaultInt(QelUtf8String("ForceLoginResult"), -1);
  // SplitCodes reads this list. A code here admits only a file IsoCode spelt exactly the same, so
  // "en_GB" does not admit "en_gb". Languages left out are found but refused.
  _prefs->SetDefaultString(QelUtf8String("SupportedLanguages"),
                           QelUtf8String("af,bg,ca,cs,da,de,el,en_GB,en,es_419,es,es_ES,et,fi,fr,fr_CA,hi,hr,hu,it,lt,"
                                         "lv,ja,nl,no,pl,pt_BR,pt_PT,ro,ru,sk,sl,sr,sv,tr,uk,zu"));
}

void ConfigManager::FlushPreferences() {
  // With no store there is nothing to flush.
  if (_prefs) _prefs->Flush();
}

bool ConfigManager::GetFirstScanComplete() { return ReadBool(_prefs, "FirstScanComplete"); }

bool ConfigManager::SetFirstScanComplete(bool value) {
  // The earlier value is read only for the log line. The read and the write are two separate store
  // statements.
  bool previous = GetFirstScanComplete();
  QEL_TRACE(QEL_TRACE_INFO, "FirstScanComplete set to %i, was %i", value ? 1 : 0, previous ? 1 : 0);
  return WriteBool(_prefs, "FirstScanComplete", value);
}

void ConfigManager::GetMyMusicFolder(QelUtf8String& value) {
  QelFilePathList list;
  ReadList(_prefs, "MyMusicFolder", list);
  // Only the first element counts; any further folders stored in the list are ignored here.
  if (list.empty())
    value = QelUtf8String();
  else
    value = list.front();
}

bool ConfigManager::SetMyMusicFolder(const QelUtf8String& value) {
  // The whole list is replaced by this one folder, so any further elements are dropped.
  return WriteList(_prefs, "MyMusicFolder", QelFilePathList{QelFilePath(value)});
}

void ConfigManager::GetParsedPlaylistCounts(std::vector<int>& value) {
  value.clear();
  QelFilePathList list;
  ReadList(_prefs, "ParsedPlaylistCounts", list);
  // atoi gives 0 for an element that is not a number, with no error, so such an element reads as a
  // count of 0.
  for (const QelFilePath& element : list) value.push_back(atoi(element.GetBytes()));
}

bool ConfigManager::SetParsedPlaylistCounts(const std::vector<int>& value) {
  QelFilePathList list;
  for (int count : value) {
    char text[16];
    // Sixteen bytes hold the longest int, "-2147483648", which is 11 characters plus the
    // terminator.
    snprintf(text, sizeof text, "%i", count);
    list.emplace_back(text);
  }
  return WriteList(_prefs, "ParsedPlaylistCounts", list);
}

bool ConfigManager::GetARPAddress(std::string& value) {
  QelUtf8String stored;
  ReadString(_prefs, "ARPAddress", stored);
  // An empty stored text counts as no address, and `value` keeps what the caller had.
  if (stored.GetSizeInBytes() == 0) return false;
  value.assign(stored.GetBytes(), stored.GetSizeInBytes());
  return true;
}

bool ConfigManager::SetARPAddress(const char* value) {
  return WriteString(_prefs, "ARPAddress", QelUtf8String(value, -1, true));
}

void ConfigManager::GetLoggingClientIdentifier(QelUtf8String& value) {
  getLoggingIdentifier("LoggingClientIdentifier", value);
}

void ConfigManager::GetLoggingIdentifier(QelUtf8String& value) { getLoggingIdentifier("LoggingIdentifier", value); }

void ConfigManager::getLoggingIdentifier(const char* key, QelUtf8String& value) {
  ReadString(_prefs, key, value);
  // Once an identifier is stored, every later read returns it unchanged.
  if (value.GetSizeInBytes() > 0) return;
  QelCrypto::CryptoLibInit();
  QelCrypto::Key random(static_cast<size_t>(0));
  // Each byte becomes two upper-case hex digits, so 64 bytes give the 128 digits; `digits` holds
  // the pair and the terminator.
  random.SetKeyWithUpTo64RandomBytes();
  std::string text;
  for (size_t i = 0; i < random.GetSizeInBytes(); ++i) {
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", random.GetBytes()[i]);
    text += digits;
  }
  value = QelUtf8String(text);
  // Without a store the new identifier is returned but not kept, so each such call makes a
  // different one.
  WriteString(_prefs, key, value);
}
