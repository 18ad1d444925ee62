#ifndef BRELLOW_SHARED_QELOPT_USERPREFERENCESSQLITE_H
#define BRELLOW_SHARED_QELOPT_USERPREFERENCESSQLITE_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelOpt/UserPreferences.h"

#include <memory>
#include <mutex>

class Database;
class DatabaseHandle;
class DatabaseQuery;
class DatabaseStatement;

// The preference store on table CONFIG of an SQLite file: one text row per
// key, written at once (nothing to flush). An empty stored text counts as
// no value, so the key's default is read instead. The store keeps one pooled
// connection for its life, with its read and its write prepared on it once;
// every operation runs under the store's mutex.
class UserPreferencesSqlite : public UserPreferences {
 public:
  explicit UserPreferencesSqlite(const QelFilePath& path);
  ~UserPreferencesSqlite() override;

  bool GetOverrideInt(const QelUtf8String& key, int& value) override;
  bool SetInt(const QelUtf8String& key, int value) override;
  bool GetOverrideInt64(const QelUtf8String& key, int64_t& value) override;
  bool SetInt64(const QelUtf8String& key, int64_t value) override;
  bool GetOverrideString(const QelUtf8String& key, QelUtf8String& value) override;
  bool SetString(const QelUtf8String& key, const QelUtf8String& value) override;
  // No protected storage on this platform: kept in plain like any string.
  bool GetOverrideSecureString(const QelUtf8String& key, QelUtf8String& value) override;
  bool SetSecureString(const QelUtf8String& key, const QelUtf8String& value) override;
  bool GetOverrideStringList(const QelUtf8String& key, QelFilePathList& value) override;
  bool SetStringList(const QelUtf8String& key, const QelFilePathList& value) override;
  void Flush() override {}

 private:
  // The store's connection, taken again from the pool while it has none
  // (the file could not be opened).
  DatabaseHandle& Handle();
  // The statements on it, prepared again by each use until they prepare
  // (the table could be missing); null while they do not.
  DatabaseQuery* ReadQuery();
  DatabaseStatement* WriteStatement();

  QelFilePath _path;
  std::unique_ptr<Database> _database;
  std::unique_ptr<DatabaseHandle> _handle;
  std::unique_ptr<DatabaseQuery> _read;
  std::unique_ptr<DatabaseStatement> _write;
  std::mutex _mutex;
};

#endif
