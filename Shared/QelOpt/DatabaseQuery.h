#ifndef BRELLOW_SHARED_QELOPT_DATABASEQUERY_H
#define BRELLOW_SHARED_QELOPT_DATABASEQUERY_H

#include "Shared/QelOpt/DatabaseStatement.h"

#include <cstdint>
#include <string>

// A statement with row stepping and typed column getters. Getters by name
// look the column up among the result's column names, copied once, at the
// first lookup, into one buffer; names are matched without regard to case,
// as SQLite itself matches them, so a file whose columns were declared in
// another case reads the same.
class DatabaseQuery : public DatabaseStatement {
 public:
  DatabaseQuery(DatabaseHandle& handle, const char* sql);
  DatabaseQuery(DatabaseHandle& handle, const std::string& sql, KeptOnConnection kept);

  // True while a row is current; the end of the rows is no error.
  bool NextRow(unsigned line, const char* file);
  // Also forgets the current row.
  void Rewind() override;

  // 0-based index of the named column, -1 when the result lacks it.
  int getColumnIndex(const char* name, bool logUnknown);

  int GetInteger(int index);
  int64_t GetInteger64(int index);

  // A NULL text reads as "", never as a null pointer; the text lives until
  // the next step, reset or finalize.
  const char* GetString(const char* name);
  int GetInteger(const char* name);
  int64_t GetInteger64(const char* name);
  double GetDouble(const char* name);
  bool IsNull(const char* name, bool logUnknown);
  bool GetBlob(const char* name, const void*& data, size_t& size);

 private:
  // Whether a row is there to read; asserts when it is not.
  bool RowReady() const;
  // The column of the current row, or -1 when there is none to read.
  int RowColumn(const char* name, bool logUnknown);

  // Copies the column names into _columnNames.
  void LoadColumnNames();

  // Columns whose names are kept; a wider result is searched through SQLite.
  static const int kKeptColumns = 64;

  bool _hasRow;
  // -1 until the first lookup by name.
  int _columnCount;
  // Each column's name followed by a NUL, in column order, and where each
  // starts.
  std::string _columnNames;
  uint16_t _columnNameStarts[kKeptColumns];
};

#endif
