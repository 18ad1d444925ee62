#ifndef BRELLOW_SHARED_QELOPT_USERPREFERENCESINI_H
#define BRELLOW_SHARED_QELOPT_USERPREFERENCESINI_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelOpt/UserPreferences.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

// A preference store on a text file of "key=value" lines, kept in memory
// between synchronisations and shared with other processes through an
// exclusive file lock and a merge: a value changed here since the last
// synchronisation wins, every other value comes from the file. Part of the
// base library's set of stores; the program keeps its preferences in
// UserPreferencesSqlite, so nothing outside the tests calls this one.
class UserPreferencesIni : public UserPreferences {
 public:
  explicit UserPreferencesIni(const QelFilePath& path);
  ~UserPreferencesIni() override;

  bool GetOverrideInt(const QelUtf8String& key, int& value) override;
  bool SetInt(const QelUtf8String& key, int value) override;
  bool GetOverrideInt64(const QelUtf8String& key, int64_t& value) override;
  bool SetInt64(const QelUtf8String& key, int64_t value) override;
  bool GetOverrideString(const QelUtf8String& key, QelUtf8String& value) override;
  bool SetString(const QelUtf8String& key, const QelUtf8String& value) override;
  // Refused: this store has no protected storage.
  bool GetOverrideSecureString(const QelUtf8String& key, QelUtf8String& value) override;
  bool SetSecureString(const QelUtf8String& key, const QelUtf8String& value) override;
  bool GetOverrideStringList(const QelUtf8String& key, QelFilePathList& value) override;
  bool SetStringList(const QelUtf8String& key, const QelFilePathList& value) override;
  void Flush() override;

  // A synchronisation less than this long after the last one is skipped
  // unless forced.
  static const uint32_t kSyncIntervalMs = 3000;

 private:
  struct Entry {
    std::string value;
    bool modified;
  };

  // Stores `text` under `key` and synchronises; the mutex is held.
  bool StoreText(const QelUtf8String& key, const std::string& text);
  void SynchronizeWithStorage(bool force);
  bool SynchronizeWithFile(bool force);
  bool FileLock(FILE* file, bool force);
  bool MergeFromFile(FILE* file);
  bool StoreToFile(FILE* file);

  std::mutex _mutex;
  uint32_t _lastSynchronization;
  std::map<std::string, Entry> _table;
  QelFilePath _path;
};

#endif
