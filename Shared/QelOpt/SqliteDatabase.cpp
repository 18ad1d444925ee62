/*
 * Opens or creates a versioned SQLite file on behalf of a derived class. InitializeDatabase first
 * checks whether the file exists. A new file gets table SCHEMA, the derived tables and a signature
 * in one transaction. An existing file is first probed through a short-lived connection that reads
 * its version; the file is then used as it is, upgraded one step at a time through UpgradeSchema,
 * or unlinked together with its journal files and created again. Busy, locked, full and similar
 * passing failures keep the file and fail initialization rather than delete data. The getters
 * assert that initialization has reached the point where their field was read or written.
 */
#include "Shared/QelOpt/SqliteDatabase.h"

#include "Shared/QelPort/QelPortC.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/Database.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/DatabaseQuery.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// SCHEMA gets exactly one row from createSchema, keyed by the version; its Signature column stays
// null until RenewDatabaseSignature writes it.
const char kCreateSchemaTable[] =
    "create table SCHEMA ( SchemaVersion integer primary key not null, Signature integer, CreationDate integer )";
const char kSelectSchema[] = "select * from SCHEMA";
// Used only when selecting from SCHEMA failed with the generic SQLITE_ERROR, to tell a missing
// table apart from other preparation errors.
const char kCountSchemaTable[] = "select count(*) from sqlite_master where type = 'table' and name = 'SCHEMA'";

// Codes after which the file is known to be no usable database. Every other
// failure (busy, locked, I/O, cannot open, out of memory) may pass, and the
// file is kept.
bool IsUnusableFile(int code) {
  // Extended result codes keep the primary code in their low 8 bits, so extended variants of
  // SQLITE_CORRUPT also count as unusable.
  int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Failures that may pass: the file may be fine.
bool IsPassingFailure(int code) {
  // Any code not listed, including SQLITE_ERROR and constraint failures, makes UpgradeStepwise
  // recreate the file.
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
      return true;
    default:
      return false;
  }
}

// Owns text from sqlite3_mprintf and releases it with sqlite3_free when the scope ends, so every
// early return frees the statement text.
class SqlText {
 public:
  explicit SqlText(char* text) : _text(text) {}
  ~SqlText() { sqlite3_free(_text); }
  const char* get() const { return _text; }

 private:
  char* _text;
};

}  // namespace

SqliteDatabase::SqliteDatabase()
    : _isInitialized(false),
      _isBaseInitialized(false),
      _codeSchemaVersion(0),
      _databaseSignature(0),
      _creationDate(0),
      _isNewDatabase(false) {}

SqliteDatabase::~SqliteDatabase() = default;

bool SqliteDatabase::NeedToResetDatabase(DatabaseHandle&, time_t) { return false; }

bool SqliteDatabase::UpgradeSchema(DatabaseHandle&, int, int) { return false; }

bool SqliteDatabase::InitializeTables(DatabaseHandle&) { return false; }

bool SqliteDatabase::InitializeDatabase(const QelFilePath& path, int codeSchemaVersion) {
  // A repeated call only logs a warning and reports success without reopening, even when the path
  // or version differ.
  if (_isInitialized) {
    QEL_TRACE(QEL_TRACE_WARNING, "SqliteDatabase: InitializeDatabase() invoked more than once");
    return true;
  }
  _databasePath = path;
  _codeSchemaVersion = codeSchemaVersion;
  if (_databasePath.GetSizeInBytes() == 0 || _databasePath.GetError() != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase init FAILURE: database file specification is empty");
    return false;
  }

  struct stat info;
  // Any stat failure, not only a missing file, leads to creating a new file.
  bool exists = stat(_databasePath.GetBytes(), &info) == 0;
  if (!exists) return CreateNewFile();

  switch (ProbeExistingFile()) {
    case FileState::kUse:
      return UseExistingFile();
    case FileState::kRecreate:
      QEL_TRACE(QEL_TRACE_INFO, "SqliteDatabase:  <%s> need to be unlinked", _databasePath.GetBytes());
      // A fresh file is created only after the old one has been unlinked; if the main file cannot
      // be unlinked, nothing is created.
      if (!RemoveFile()) {
        QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase init FAILURE: cannot unlink file <%s>", _databasePath.GetBytes());
        return false;
      }
      return CreateNewFile();
    case FileState::kFail:
      break;
  }
  return false;
}

SqliteDatabase::FileState SqliteDatabase::ProbeExistingFile() {
  // The probe's own pool and handle go out of scope when this function returns, before
  // UseExistingFile or CreateNewFile opens the connection kept in _database.
  Database pool(_databasePath);
  DatabaseHandle probe(pool);
  int found = 0;
  time_t creationDate = 0;
  bool unusable = false;
  if (!ReadSchemaVersion(probe, found, creationDate, unusable)) {
    if (unusable) return FileState::kRecreate;
    QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: cannot read schema version (error %d), file kept",
              _databasePath.GetBytes(), probe.GetLastReturnCode());
    return FileState::kFail;
  }
  // A file newer than the code cannot be upgraded backwards. Example: with code version 4, a file
  // at 5 gives kRecreate, and a file at 2 gets steps 2→3 and 3→4.
  if (found > _codeSchemaVersion) return FileState::kRecreate;
  // NeedToResetDatabase is asked only once the version is known and not newer, and before any
  // upgrade step runs.
  if (NeedToResetDatabase(probe, creationDate)) return FileState::kRecreate;
  if (found == _codeSchemaVersion) return FileState::kUse;
  return UpgradeStepwise(probe, found);
}

bool SqliteDatabase::ReadSchemaVersion(DatabaseHandle& probe, int& version, time_t& creationDate,
                                       bool& unusable) {
  // The outputs are reset first, so every false return leaves version 0 and creation date 0.
  version = 0;
  creationDate = 0;
  unusable = false;
  if (!probe.IsValid()) return false;

  DatabaseQuery query(probe, kSelectSchema);
  if (query.IsPrepared()) {
    if (query.NextRow(__LINE__, __FILE__)) {
      version = query.GetInteger("SchemaVersion");
      creationDate = static_cast<time_t>(query.GetInteger("CreationDate"));
      return true;
    }
    // SQLITE_DONE on the first step means the table exists but holds no row; this reads as version
    // 0 with success.
    if (probe.GetLastReturnCode() == SQLITE_DONE) {
      QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase <%s>: table SCHEMA holds no row", _databasePath.GetBytes());
      return true;
    }
    unusable = IsUnusableFile(probe.GetLastReturnCode());
    return false;
  }
  if (IsUnusableFile(probe.GetLastReturnCode())) {
    unusable = true;
    return false;
  }
  // A missing SCHEMA table reads as version 0; any other failure to prepare
  // says nothing about the file's version.
  if ((probe.GetLastReturnCode() & 0xff) != SQLITE_ERROR) return false;
  int tables = probe.QueryInteger(kCountSchemaTable);
  if (tables == 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase <%s>: no table SCHEMA", _databasePath.GetBytes());
    return true;
  }
  // A negative count is taken as the count query failing, and only a corrupt or non-database code
  // then marks the file unusable. A SCHEMA table that exists but could not be queried keeps the
  // file.
  if (tables < 0) unusable = IsUnusableFile(probe.GetLastReturnCode());
  return false;
}

// Example: found 1 and code version 3. Step 1→2 commits; if step 2→3 then fails with SQLITE_BUSY,
// the file stays at version 2 and initialization fails.
SqliteDatabase::FileState SqliteDatabase::UpgradeStepwise(DatabaseHandle& probe, int found) {
  // Each step commits together with its version, so an interrupted upgrade
  // leaves the file at the last version it fully reached.
  for (int version = found; version < _codeSchemaVersion; ++version) {
    // A failed begin, version write or commit keeps the file, giving kFail rather than kRecreate.
    if (!probe.BeginTransaction()) return FileState::kFail;
    if (!UpgradeSchema(probe, version, version + 1)) {
      // The code is read before the rollback, which may replace the handle's last return code.
      int code = probe.GetLastReturnCode();
      probe.RollbackTransaction();
      // A step that could not write now (another connection holds the
      // write lock, the disk is full) says nothing against the file.
      if (IsPassingFailure(code)) {
        QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase <%s>: upgrade from %d failed now (error %d), file kept",
                  _databasePath.GetBytes(), version, code);
        return FileState::kFail;
      }
      return FileState::kRecreate;
    }
    if (!UpdateSchemaVersion(probe, version + 1)) {
      probe.RollbackTransaction();
      return FileState::kFail;
    }
    if (!probe.CommitTransaction()) return FileState::kFail;
  }
  return FileState::kUse;
}

bool SqliteDatabase::RemoveFile() {
  // If the main file cannot be unlinked, its companions are left in place too.
  if (unlink(_databasePath.GetBytes()) != 0) return false;
  // A journal or write-ahead log left beside the new file would be rolled
  // back or replayed into it; the shared-memory index describes the old log.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::string companion = std::string(_databasePath.GetBytes()) + suffix;
    // A missing companion is normal. Any other failure is only traced and does not fail the
    // removal; suffix + 1 drops the leading dash in the message.
    if (unlink(companion.c_str()) != 0 && errno != ENOENT)
      QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase <%s>: cannot unlink the old %s file", _databasePath.GetBytes(),
                suffix + 1);
  }
  return true;
}

bool SqliteDatabase::UseExistingFile() {
  // Replaces any Database left by an earlier failed attempt.
  _database.reset(new Database(_databasePath));
  if (!_database->CanConnect()) {
    QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: Database not connected for verification - exiting",
              _databasePath.GetBytes());
    return false;
  }
  {
    DatabaseHandle handle(*_database);
    if (!readDatabaseInfoFromDatabase(handle)) return false;
    _isBaseInitialized = true;
  }
  _isInitialized = true;
  return true;
}

bool SqliteDatabase::CreateNewFile() {
  _database.reset(new Database(_databasePath));
  if (!_database->CanConnect()) {
    QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: cannot not connected - exiting",
              _databasePath.GetBytes());
    return false;
  }
  {
    DatabaseHandle handle(*_database);
    // Tables and the SCHEMA row with its signature appear together or not at
    // all; a file left empty reads as having no SCHEMA and is created again.
    if (!handle.BeginTransaction()) return false;
    if (!createSchema(handle, _codeSchemaVersion)) return false;
    if (!InitializeTables(handle)) {
      QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: InitializeTables() failed",
                _databasePath.GetBytes());
      return false;
    }
    if (!handle.CommitTransaction()) return false;
    // Lets callers know the tables were just created rather than opened.
    _isNewDatabase = true;
    _isBaseInitialized = true;
    QEL_TRACE(QEL_TRACE_INFO, "SqliteDatabase <%s> database initialized with SCHEMA %d", _databasePath.GetBytes(),
              _codeSchemaVersion);
  }
  _isInitialized = true;
  return true;
}

Database& SqliteDatabase::GetDatabase() {
  QEL_ASSERT(_isInitialized);
  QEL_ASSERT(_database.get());
  return *_database;
}

bool SqliteDatabase::IsNewDatabase() const {
  QEL_ASSERT(_isBaseInitialized);
  return _isNewDatabase;
}

int SqliteDatabase::GetDatabaseSignature() const {
  QEL_ASSERT(_isBaseInitialized);
  return _databaseSignature;
}

time_t SqliteDatabase::GetCreationDate() const {
  QEL_ASSERT(_isBaseInitialized);
  return _creationDate;
}

bool SqliteDatabase::RenewDatabaseSignature(DatabaseHandle& handle) {
  // srandom reseeds the process-wide C library generator from the tick count, which also affects
  // every other user of random().
  srandom(_Port_GetTickCount());
  int signature = 0;
  // A signature of 0 would fail the file's verification at every later start.
  while (signature == 0) {
    long low = random();
    long high = random();
    // random() yields at most 31 bits, so two draws are combined: the low 16 bits of the first and
    // the second draw shifted left by 16, whose upper bits fall off. Example: low 0x12345 and high
    // 0x6789 give 0x67892345. A high value with bit 15 set gives a negative int.
    signature = static_cast<int>(static_cast<uint32_t>(low & 0xffff) | (static_cast<uint32_t>(high) << 16));
  }
  QEL_TRACE(QEL_TRACE_DEBUG, "SqliteDatabase <%s> database: generate signature %d", _databasePath.GetBytes(),
            signature);
  // The update has no WHERE clause, so every SCHEMA row gets the signature. _databaseSignature
  // changes only when the update succeeds.
  SqlText sql(sqlite3_mprintf("update SCHEMA set Signature = %d", signature));
  bool ok = handle.ExecuteSimple(sql.get());
  if (ok) _databaseSignature = signature;
  return ok;
}

bool SqliteDatabase::UpdateSchemaVersion(DatabaseHandle& handle, int version) {
  // Writes the version into every SCHEMA row; UpgradeStepwise calls this inside the step's
  // transaction.
  SqlText sql(sqlite3_mprintf("update SCHEMA set SchemaVersion = %d", version));
  bool ok = handle.ExecuteSimple(sql.get());
  if (!ok) QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase <%s>: fail to set schema version", _databasePath.GetBytes());
  return ok;
}

bool SqliteDatabase::readDatabaseInfoFromDatabase(DatabaseHandle& handle) {
  int currentSchemaVersion = 0;
  {
    DatabaseQuery query(handle, kSelectSchema);
    // With no row, the fields keep their earlier values and the version stays 0, which fails the
    // check below unless the code version is 0.
    if (query.NextRow(__LINE__, __FILE__)) {
      currentSchemaVersion = query.GetInteger("SchemaVersion");
      _databaseSignature = query.GetInteger("Signature");
      _creationDate = static_cast<time_t>(query.GetInteger("CreationDate"));
      QEL_TRACE(QEL_TRACE_DEBUG, "SqliteDatabase <%s>: signature: %d - creation date: %d", _databasePath.GetBytes(),
                _databaseSignature, static_cast<int>(_creationDate));
    }
  }
  QEL_ASSERT(currentSchemaVersion == _codeSchemaVersion);
  QEL_ASSERT(_databaseSignature != 0);
  QEL_ASSERT(_creationDate != 0);
  // Only version and signature are checked at run time; a creation date of 0 is caught by the
  // assertion alone.
  if (currentSchemaVersion != _codeSchemaVersion || _databaseSignature == 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase <%s> INIT FAILURE: : cannot verify schema version or signature is 0",
              _databasePath.GetBytes());
    return false;
  }
  return true;
}

bool SqliteDatabase::createSchema(DatabaseHandle& handle, int version) {
  if (!handle.ExecuteSimple(kCreateSchemaTable)) return false;
  // The creation date is kept as a C time value and stored as int seconds.
  _creationDate = time(nullptr);
  SqlText sql(sqlite3_mprintf("insert into SCHEMA (SchemaVersion,CreationDate) values( %d, %d)", version,
                              static_cast<int>(_creationDate)));
  if (!handle.ExecuteSimple(sql.get())) return false;
  // The row is inserted without a signature, which is then drawn and written. A failure here makes
  // CreateNewFile return before its commit.
  return RenewDatabaseSignature(handle);
}
