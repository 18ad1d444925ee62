#include "Shared/QelOpt/DatabaseQuery.h"

#include "Shared/QelBase/QelTrace.h"

DatabaseQuery::DatabaseQuery(DatabaseHandle& handle, const char* sql)
    : DatabaseStatement(handle, sql), _hasRow(false) {}

bool DatabaseQuery::NextRow(unsigned line, const char* file) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return false;
  }
  _hasRow = Step(line, file) == SQLITE_ROW;
  return _hasRow;
}

int DatabaseQuery::getColumnIndex(const char* name, bool logUnknown) {
  if (_stmt == nullptr) {
    QEL_ASSERT(_stmt);
    return -1;
  }
  int count = sqlite3_column_count(_stmt);
  if (_columnIndexes.empty() && count > 0) {
    // A name that occurs twice keeps its last index.
    for (int i = 0; i < count; ++i) {
      const char* column = sqlite3_column_name(_stmt, i);
      if (column != nullptr) _columnIndexes[column] = i;
    }
  }
  auto it = _columnIndexes.find(name != nullptr ? name : "");
  if (it != _columnIndexes.end()) return it->second;
  if (logUnknown)
    QEL_TRACE(QEL_TRACE_ERROR, "DatabaseQuery::getColumnIndex(): unknown column <%s>", name != nullptr ? name : "");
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
  return sqlite3_column_int(_stmt, index);
}

int64_t DatabaseQuery::GetInteger64(int index) {
  QEL_ASSERT(index >= 0);
  if (!RowReady()) return 0;
  return sqlite3_column_int64(_stmt, index);
}

const char* DatabaseQuery::GetString(const char* name) {
  int column = RowColumn(name, true);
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
  return column < 0 ? true : sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

bool DatabaseQuery::GetBlob(const char* name, const void*& data, size_t& size) {
  data = nullptr;
  size = 0;
  int column = RowColumn(name, true);
  if (column < 0) return false;
  size = static_cast<size_t>(sqlite3_column_bytes(_stmt, column));
  data = sqlite3_column_blob(_stmt, column);
  return true;
}
