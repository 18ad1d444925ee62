/*
 * Holds one pooled SQLite connection for the object's lifetime. The constructor borrows it through
 * Database::GetHandle. The destructor drops the open query, rolls back an open transaction and
 * releases the connection, in that order. One-off statements run through short-lived
 * DatabaseStatement or DatabaseQuery objects. BeginQuery, NextRow, the getters and EndQuery drive
 * the single held query. A one-level _inTransaction flag makes nested begins and stray commits
 * fail. CreateFunction reports failures through TraceReturnCode, which records the last code
 * before logging it.
 */
#include "Shared/QelOpt/DatabaseHandle.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/Database.h"
#include "Shared/QelOpt/DatabaseQuery.h"

DatabaseHandle::DatabaseHandle(Database& pool)
    : _pool(pool), _handle(pool.GetHandle()), _inTransaction(false), _lastReturnCode(0) {
  // The object is still built on failure: IsValid is false and the destructor releases nothing.
  if (_handle == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Received NULL handle from GetHandle(), trying to open DB file");
    QEL_ASSERT(false);
  }
}

DatabaseHandle::~DatabaseHandle() {
  // The query's statement belongs to this connection. It is ended before the rollback and before
  // the connection goes back to the pool for another user.
  _query.reset();
  if (_inTransaction) RollbackTransaction();
  if (_handle != nullptr) {
    bool released = _pool.ReleaseHandle(_handle);
    // ReleaseHandle returns false only for a connection the pool did not hand out.
    QEL_ASSERT(released);
  }
}

bool DatabaseHandle::ExecuteSimple(const char* sql, unsigned line, const char* file) {
  DatabaseStatement statement(*this, sql);
  // A trailing statement is refused before anything is stepped, so no part of the text runs.
  if (statement.HasTrailingStatement()) {
    QEL_TRACE(QEL_TRACE_ERROR, "ExecuteSimple(): text holds more than one statement, nothing executed (%s:%u)",
              file != nullptr ? file : "???", line);
    return false;
  }
  return statement.Execute(line, file);
}

bool DatabaseHandle::ExecuteSimpleWithBlob(const char* sql, const void* data, int size) {
  DatabaseStatement statement(*this, sql);
  if (!statement.IsPrepared()) return false;
  // A negative size binds an empty blob.
  if (!statement.BindBlob(1, data, size < 0 ? 0 : static_cast<size_t>(size))) return false;
  return statement.Execute(0, nullptr);
}

bool DatabaseHandle::BeginQuery(const char* sql) {
  // A second BeginQuery fails and leaves the open query untouched.
  if (_query) return false;
  std::unique_ptr<DatabaseQuery> query(new DatabaseQuery(*this, sql));
  // A text that fails to prepare is discarded here. _query stays empty, so EndQuery must not
  // follow.
  if (!query->IsPrepared()) return false;
  _query = std::move(query);
  return true;
}

bool DatabaseHandle::NextRow(unsigned line, const char* file) {
  if (!_query) {
    // Every getter without an open query asserts and then returns a neutral value: "", 0, 0.0,
    // true or false.
    QEL_ASSERT(_query.get());
    return false;
  }
  return _query->NextRow(line, file);
}

void DatabaseHandle::EndQuery() {
  QEL_ASSERT(_query.get());
  // Destroying the query ends it, and a later BeginQuery may open another.
  _query.reset();
}

const char* DatabaseHandle::GetString(const char* name) {
  if (!_query) {
    QEL_ASSERT(_query.get());
    return "";
  }
  return _query->GetString(name);
}

int DatabaseHandle::GetInteger(const char* name) {
  if (!_query) {
    QEL_ASSERT(_query.get());
    return 0;
  }
  return _query->GetInteger(name);
}

int64_t DatabaseHandle::GetInteger64(const char* name) {
  if (!_query) {
    QEL_ASSERT(_query.get());
    return 0;
  }
  return _query->GetInteger64(name);
}

double DatabaseHandle::GetDouble(const char* name) {
  if (!_query) {
    QEL_ASSERT(_query.get());
    return 0.0;
  }
  return _query->GetDouble(name);
}

bool DatabaseHandle::IsNull(const char* name, bool logUnknown) {
  if (!_query) {
    QEL_ASSERT(_query.get());
    return true;
  }
  return _query->IsNull(name, logUnknown);
}

bool DatabaseHandle::GetBlob(const char* name, const void*& data, size_t& size) {
  data = nullptr;
  size = 0;
  if (!_query) {
    QEL_ASSERT(_query.get());
    return false;
  }
  return _query->GetBlob(name, data, size);
}

int DatabaseHandle::QueryInteger(const char* sql) {
  DatabaseQuery query(*this, sql);
  if (!query.IsPrepared()) return -1;
  // No row gives 0, which looks the same as a stored 0.
  if (!query.NextRow(0, nullptr)) return 0;
  // Reads column 0 by index, so no column name is looked up.
  return query.GetInteger(0);
}

int64_t DatabaseHandle::QueryInteger64(const char* sql) {
  DatabaseQuery query(*this, sql);
  if (!query.IsPrepared()) return -1;
  if (!query.NextRow(0, nullptr)) return 0;
  return query.GetInteger64(0);
}

int DatabaseHandle::GetChangedRowCount() {
  if (_handle == nullptr) {
    QEL_ASSERT(_handle);
    return 0;
  }
  // Counts the rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
  return sqlite3_changes(_handle);
}

int64_t DatabaseHandle::GetLastInsertRowId() {
  if (_handle == nullptr) return 0;
  return sqlite3_last_insert_rowid(_handle);
}

bool DatabaseHandle::BeginTransaction() {
  if (_inTransaction) {
    QEL_TRACE(QEL_TRACE_ERROR, "BeginTransaction(): nested transaction error");
    return false;
  }
  // SQLite's plain BEGIN is deferred. Locks come with the first read or write, so busy errors may
  // show up on later statements instead.
  bool ok = ExecuteSimple("BEGIN TRANSACTION");
  if (ok)
    _inTransaction = true;
  else
    QEL_TRACE(QEL_TRACE_ERROR, "BeginTransaction(): SQL error on BEGIN TRANSACTION");
  return ok;
}

bool DatabaseHandle::CommitTransaction() {
  if (!_inTransaction) {
    QEL_TRACE(QEL_TRACE_ERROR, "CommitTransaction(): out of context");
    return false;
  }
  bool ok = ExecuteSimple("COMMIT TRANSACTION");
  if (ok) {
    _inTransaction = false;
  } else {
    QEL_TRACE(QEL_TRACE_ERROR, "CommitTransaction(): SQL error on COMMIT TRANSACTION");
    // A failed commit is rolled back, so _inTransaction ends false either way and a new
    // transaction can begin.
    RollbackTransaction();
  }
  return ok;
}

void DatabaseHandle::RollbackTransaction() {
  if (!_inTransaction) {
    QEL_TRACE(QEL_TRACE_ERROR, "RollbackTransaction(): out of context");
    return;
  }
  if (!ExecuteSimple("ROLLBACK TRANSACTION"))
    QEL_TRACE(QEL_TRACE_ERROR, "RollbackTransaction(): SQL error on ROLLBACK TRANSACTION");
  // Cleared even when ROLLBACK fails, so the destructor does not retry it.
  _inTransaction = false;
}

bool DatabaseHandle::CreateFunction(const char* name, int nArgs,
                                    void (*function)(sqlite3_context*, int, sqlite3_value**)) {
  if (_handle == nullptr) {
    QEL_ASSERT(_handle);
    return false;
  }
  // Registers a scalar function for any text encoding, with no user data and no step or final
  // callbacks.
  int rc = sqlite3_create_function(_handle, name, nArgs, SQLITE_ANY, nullptr, function, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    QEL_TRACE(QEL_TRACE_DEBUG, "DatabaseHandle::CreateFunction(): create function failed with error %d", rc);
    TraceReturnCode(rc, 0, nullptr);
    return false;
  }
  return true;
}

void DatabaseHandle::TraceReturnCode(int code, unsigned line, const char* file) {
  _lastReturnCode = code;
  if (file == nullptr) file = "???";
  int where = static_cast<int>(line);
  // Masking reduces an extended code to its primary one. For example, SQLITE_IOERR_READ (266)
  // gives 10, which is SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      // Success codes skip all logging, but _lastReturnCode is already updated.
      return;
    case SQLITE_ERROR:
      QEL_TRACE(QEL_TRACE_ERROR, "Database Error: sql error %d: <%s> (%s:%d)", sqlite3_errcode(_handle),
                sqlite3_errmsg(_handle), file, where);
      break;
    case SQLITE_BUSY:
      QEL_TRACE(QEL_TRACE_ERROR, "Database Error: database busy (%s:%d)", file, where);
      break;
    case SQLITE_IOERR:
      // The full code equals plain SQLITE_IOERR only when no extended code was given. GetHandle
      // turns extended codes on.
      if (code == SQLITE_IOERR)
        QEL_TRACE(QEL_TRACE_ERROR,
                  "Database Error: disk I/O error occurred - Try running with extended_result_codes.(%s:%d)", file,
                  where);
      else
        QEL_TRACE(QEL_TRACE_ERROR, "Database Error: disk I/O error occurred, extended code: %d. (%s:%d)", code, file,
                  where);
      break;
    case SQLITE_CONSTRAINT:
      QEL_TRACE(QEL_TRACE_ERROR, "Database Error: Constraint Violation (%s:%d)", file, where);
      break;
    case SQLITE_MISUSE:
      QEL_TRACE(QEL_TRACE_ERROR, "Database Error: database misuse (%s:%d)", file, where);
      break;
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Database Error: unknown return code %d  (%s:%d)", code, file, where);
      break;
  }
  QEL_TRACE(QEL_TRACE_DEBUG, "Database Error Detail: sql error %d: <%s>", sqlite3_errcode(_handle),
            sqlite3_errmsg(_handle));
}
