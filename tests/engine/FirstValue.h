#ifndef BRELLOW_TESTS_ENGINE_FIRSTVALUE_H
#define BRELLOW_TESTS_ENGINE_FIRSTVALUE_H

#include <sqlite3.h>

#include <string>

// Column 0 of the first row `sql` gives in the database file at `path`,
// read on a connection of the test's own while the engine may write; ""
// when there is no row or the value is NULL.
inline std::string FirstValue(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  std::string value;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

#endif
