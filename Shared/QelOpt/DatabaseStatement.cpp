/*
 * Wraps one SQLite prepared statement that belongs to a DatabaseHandle, which supplies the
 * connection, the pool of kept statements and the tracing of return codes. A statement is either
 * prepared here from its text and finalized by the destructor, or taken from the handle's pool by
 * its text and handed back there on destruction; whether `_keptText` is empty decides which.
 * Binding, stepping and resetting pass each SQLite code to the handle's TraceReturnCode. The bind,
 * execute and reset calls answer false on an unprepared statement.
 */
#include "Shared/QelOpt/DatabaseStatement.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/Database.h"
#include "Shared/QelOpt/DatabaseHandle.h"

#include <cstring>

namespace {

// True when `tail` holds more than blanks, comments and empty statements.
bool HoldsStatement(sqlite3* connection, const char* tail) {
  // Walks the remainder one piece at a time: a prepare over blanks, comments or lone semicolons
  // yields no statement and moves `rest` past them. For example, the tail "; -- note\n" prepares
  // to nothing, `rest` reaches the end, and the answer is false.
  while (tail != nullptr && *tail != '\0') {
    sqlite3_stmt* next = nullptr;
    const char* rest = nullptr;
    int rc = sqlite3_prepare_v2(connection, tail, -1, &next, &rest);
    if (next != nullptr) {
      sqlite3_finalize(next);
      return true;
    }
    // Text that fails to prepare (for example because it needs a table the
    // first statement would create) is a statement all the same.
    if (rc != SQLITE_OK || rest == tail) return true;
    // Progress is certain here because `rest` differs from `tail`, so the loop cannot spin on the
    // same text.
    tail = rest;
  }
  return false;
}

}  // namespace

// Prepares only the first statement of `sql`. A null text is treated as empty, which prepares to
// no statement and leaves `_stmt` null.
DatabaseStatement::DatabaseStatement(DatabaseHandle& databaseHandle, const char* sql)
    : _databaseHandle(databaseHandle), _stmt(nullptr), _hasTrailingStatement(false) {
  sqlite3* handle = databaseHandle.GetConnection();
  const char* text = sql != nullptr ? sql : "";
  if (handle != nullptr) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(handle, text, -1, &_stmt, &tail);
    if (rc != SQLITE_OK) {
      QEL_TRACE(QEL_TRACE_DEBUG, "SqliteDatabase: Query(): prepare query <%s> failed with error %d", text, rc);
      _databaseHandle.TraceReturnCode(rc, 0, nullptr);
    } else if (_stmt == nullptr) {
      QEL_TRACE(QEL_TRACE_DEBUG, "SqliteDatabase: Query(): prepare query <%s> failed or is empty", text);
    } else {
      // The tail is scanned only after a successful prepare; on every other path the flag stays
      // false.
      _hasTrailingStatement = HoldsStatement(handle, tail);
    }
  } else {
    QEL_ASSERT(handle);
    QEL_TRACE(QEL_TRACE_DEBUG, "DatabaseStatement::DatabaseStatement: error: handle is null");
  }
  QEL_ASSERT(_stmt);
}

// The pool is asked with the member copy of the text. The destructor later uses that copy to hand
// the statement back under the same key. `rc` receives the failure code when the pool yields no
// statement.
DatabaseStatement::DatabaseStatement(DatabaseHandle& databaseHandle, const std::string& sql, KeptOnConnection)
    : _databaseHandle(databaseHandle), _stmt(nullptr), _hasTrailingStatement(false), _keptText(sql) {
  sqlite3* handle = databaseHandle.GetConnection();
  if (handle == nullptr) {
    QEL_ASSERT(handle);
    return;
  }
  int rc = SQLITE_OK;
  _stmt = databaseHandle.GetPool().TakeKeptStatement(handle, _keptText, rc);
  if (_stmt == nullptr) {
    QEL_TRACE(QEL_TRACE_DEBUG, "SqliteDatabase: Query(): prepare query <%s> failed with error %d", sql.c_str(), rc);
    _databaseHandle.TraceReturnCode(rc, 0, nullptr);
  }
  QEL_ASSERT(_stmt);
}

// Ownership follows `_keptText`: when it is empty, this object prepared the statement and
// finalizes it; otherwise the statement returns to the pool for this connection.
DatabaseStatement::~DatabaseStatement() {
  if (_stmt == nullptr) return;
  if (_keptText.empty())
    sqlite3_finalize(_stmt);
  else
    _databaseHandle.GetPool().ReturnKeptStatement(_databaseHandle.GetConnection(), _keptText, _stmt);
}

int DatabaseStatement::Step(unsigned line, const char* file) {
  int rc = sqlite3_step(_stmt);
  // The step's generic error hides the specific one, which reset reports.
  if (rc == SQLITE_ERROR) rc = sqlite3_reset(_stmt);
  _databaseHandle.TraceReturnCode(rc, line, file);
  return rc;
}

bool DatabaseStatement::Execute(unsigned line, const char* file) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  // Only SQLITE_DONE counts, so a step that yields a row (SQLITE_ROW) also answers false.
  return Step(line, file) == SQLITE_DONE;
}

bool DatabaseStatement::Reset() {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  int rc = sqlite3_reset(_stmt);
  _databaseHandle.TraceReturnCode(rc, 0, nullptr);
  return rc == SQLITE_OK;
}

void DatabaseStatement::Rewind() {
  if (_stmt == nullptr) return;
  sqlite3_reset(_stmt);
  // Clearing sets every parameter back to NULL.
  sqlite3_clear_bindings(_stmt);
}

void DatabaseStatement::TraceReturnCode(int code, unsigned line, const char* file) {
  _databaseHandle.TraceReturnCode(code, line, file);
}

// Funnels every bind result through the handle's tracing and turns it into a success flag.
bool DatabaseStatement::TraceBind(int code) {
  _databaseHandle.TraceReturnCode(code, 0, nullptr);
  return code == SQLITE_OK;
}

bool DatabaseStatement::BindInteger(int index, int value) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  return TraceBind(sqlite3_bind_int(_stmt, index, value));
}

bool DatabaseStatement::BindInteger64(int index, int64_t value) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  return TraceBind(sqlite3_bind_int64(_stmt, index, value));
}

bool DatabaseStatement::BindDouble(int index, double value) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  return TraceBind(sqlite3_bind_double(_stmt, index, value));
}

bool DatabaseStatement::BindNull(int index) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  return TraceBind(sqlite3_bind_null(_stmt, index));
}

bool DatabaseStatement::BindString(int index, const char* text) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  // A null text binds SQL NULL rather than an empty string.
  if (text == nullptr) return TraceBind(sqlite3_bind_null(_stmt, index));
  // The length comes from strlen, so the bound text stops at its first NUL byte.
  return TraceBind(sqlite3_bind_text(_stmt, index, text, static_cast<int>(strlen(text)), SQLITE_STATIC));
}

bool DatabaseStatement::BindBlob(int index, const void* data, size_t size) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  // The byte count is narrowed to int for SQLite's bind call.
  return TraceBind(sqlite3_bind_blob(_stmt, index, data, static_cast<int>(size), SQLITE_STATIC));
}
