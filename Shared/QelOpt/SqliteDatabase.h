#ifndef BRELLOW_SHARED_QELOPT_SQLITEDATABASE_H
#define BRELLOW_SHARED_QELOPT_SQLITEDATABASE_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <ctime>
#include <memory>

class Database;
class DatabaseHandle;

// Base of a database file whose layout carries a schema version, kept in the
// one row of table SCHEMA with a random signature and the creation date. An
// older file is upgraded one version at a time; a newer or unusable one is
// deleted and created anew.
class SqliteDatabase {
 public:
  SqliteDatabase();
  virtual ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Asked before an existing file is used; true makes it be recreated.
  virtual bool NeedToResetDatabase(DatabaseHandle& handle, time_t creationDate);
  // One upgrade step, `to` = `from` + 1. It runs inside a transaction that
  // also carries the new schema version, so the step must not begin one of
  // its own. False makes the file be recreated.
  virtual bool UpgradeSchema(DatabaseHandle& handle, int from, int to);
  // Creates the derived class's tables in a new file, inside the
  // transaction that also writes the SCHEMA row.
  virtual bool InitializeTables(DatabaseHandle& handle);

  bool InitializeDatabase(const QelFilePath& path, int codeSchemaVersion);

  Database& GetDatabase();
  bool IsInitialized() const { return _isInitialized; }
  bool IsNewDatabase() const;
  int GetDatabaseSignature() const;
  time_t GetCreationDate() const;

  bool RenewDatabaseSignature(DatabaseHandle& handle);
  bool UpdateSchemaVersion(DatabaseHandle& handle, int version);

 protected:
  bool readDatabaseInfoFromDatabase(DatabaseHandle& handle);
  bool createSchema(DatabaseHandle& handle, int version);

 private:
  enum class FileState { kUse, kRecreate, kFail };

  // Reads the version of an existing file and upgrades it when it is older.
  FileState ProbeExistingFile();
  // The file's schema version: false when it cannot be read now and the
  // file must be kept; `unusable` when the file is no database at all.
  bool ReadSchemaVersion(DatabaseHandle& probe, int& version, time_t& creationDate, bool& unusable);
  FileState UpgradeStepwise(DatabaseHandle& probe, int found);
  bool RemoveFile();
  bool UseExistingFile();
  bool CreateNewFile();

  bool _isInitialized;
  bool _isBaseInitialized;
  QelFilePath _databasePath;
  int _codeSchemaVersion;
  int _databaseSignature;
  time_t _creationDate;
  bool _isNewDatabase;
  std::unique_ptr<Database> _database;
};

#endif
