/*
 * Steps a prepared statement row by row and reads columns of the current row, by index or by name.
 * NextRow records whether a row is current, each getter checks that through RowReady, and Rewind
 * clears it. The first lookup by name copies up to 64 column names into one NUL-separated buffer.
 * Later lookups search that buffer without regard to case and ask SQLite directly for columns
 * beyond it.
 */
#include "Shared/QelOpt/DatabaseQuery.h"

#include "Shared/QelBase/QelTrace.h"

#include <strings.h>

#include <algorithm>

DatabaseQuery::DatabaseQuery(DatabaseHandle& handle, const char* sql)
    : DatabaseStatement(handle, sql), _hasRow(false), _columnCount(-1) {}

DatabaseQuery::DatabaseQuery(DatabaseHandle& handle, const std::string& sql, KeptOnConnection kept)
    : DatabaseStatement(handle, sql, kept), _hasRow(false), _columnCount(-1) {}

bool DatabaseQuery::NextRow(unsigned line, const char* file) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  // SQLITE_DONE or an error alike leaves no current row.
  _hasRow = Step(line, file) == SQLITE_ROW;
  return _hasRow;
}

void DatabaseQuery::Rewind() {
  DatabaseStatement::Rewind();
  _hasRow = false;
}

void DatabaseQuery::LoadColumnNames() {
  int count = sqlite3_column_count(_stmt);
  _columnNames.clear();
  _columnCount = 0;
  for (int i = 0; i < count && i < kKeptColumns; ++i) {
    const char* column = sqlite3_column_name(_stmt, i);
    // Offsets are stored as uint16_t, so copying stops once the buffer passes 65535 bytes. Columns
    // after that are searched through SQLite by the first loop of getColumnIndex.
    if (_columnNames.size() > UINT16_MAX) break;
    // For example, columns "id" and "name" give "id\0name\0" with starts 0 and 3.
    _columnNameStarts[i] = static_cast<uint16_t>(_columnNames.size());
    _columnNames.append(column != nullptr ? column : "");
    _columnNames.push_back('\0');
    _columnCount = i + 1;
  }
}

int DatabaseQuery::getColumnIndex(const char* name, bool logUnknown) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return -1;
  }
  const char* wanted = name != nullptr ? name : "";
  if (_columnCount < 0) LoadColumnNames();
  // From the last column down: a name that occurs twice gives its last index.
  int count = sqlite3_column_count(_stmt);
  // Searches the columns whose names were not copied, straight from SQLite.
  for (int i = count - 1; i >= _columnCount; --i) {
    const char* column = sqlite3_column_name(_stmt, i);
    if (column != nullptr && strcasecmp(column, wanted) == 0) return i;
  }
  // The min keeps the search inside both the copied names and the statement's current column
  // count.
  for (int i = std::min(count, _columnCount) - 1; i >= 0; --i) {
    if (strcasecmp(_columnNames.c_str() + _columnNameStarts[i], wanted) == 0) return i;
  }
  if (logUnknown) QEL_TRACE(QEL_TRACE_ERROR, "DatabaseQuery::getColumnIndex(): unknown column <%s>", wanted);
  return -1;
}

bool DatabaseQuery::RowReady() const {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  if (!_hasRow) {
    QEL_ASSERT(_hasRow);
    return false;
  }
  return true;
}

int DatabaseQuery::RowColumn(const char* name, bool logUnknown) {
  if (!RowReady()) return -1;
  return getColumnIndex(name, logUnknown);
}

int DatabaseQuery::GetInteger(int index) {
  QEL_ASSERT(index >= 0);
  if (!RowReady()) return 0;
  // By-index reads check only that a row is current; the index itself is not range-checked here.
  return sqlite3_column_int(_stmt, index);
}

int64_t DatabaseQuery::GetInteger64(int index) {
  QEL_ASSERT(index >= 0);
  if (!RowReady()) return 0;
  return sqlite3_column_int64(_stmt, index);
}

const char* DatabaseQuery::GetString(const char* name) {
  int column = RowColumn(name, true);
  // An unknown column, or no current row, reads as "".
  if (column < 0) return "";
  const unsigned char* text = sqlite3_column_text(_stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

int DatabaseQuery::GetInteger(const char* name) {
  int column = RowColumn(name, true);
  return column < 0 ? 0 : sqlite3_column_int(_stmt, column);
}

int64_t DatabaseQuery::GetInteger64(const char* name) {
  int column = RowColumn(name, true);
  return column < 0 ? 0 : sqlite3_column_int64(_stmt, column);
}

double DatabaseQuery::GetDouble(const char* name) {
  int column = RowColumn(name, true);
  return column < 0 ? 0.0 : sqlite3_column_double(_stmt, column);
}

bool DatabaseQuery::IsNull(const char* name, bool logUnknown) {
  int column = RowColumn(name, logUnknown);
  // An unknown column, or no current row, counts as NULL.
  return column < 0 ? true : sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

bool DatabaseQuery::GetBlob(const char* name, const void*& data, size_t& size) {
  data = nullptr;
  size = 0;
  int column = RowColumn(name, true);
  if (column < 0) return false;
  size = static_cast<size_t>(sqlite3_column_bytes(_stmt, column));
  // The pointer lives in SQLite's memory until the next step, reset or finalize. A NULL or empty
  // blob gives size 0 and may give a null pointer while still returning true.
  data = sqlite3_column_blob(_stmt, column);
  return true;
}
