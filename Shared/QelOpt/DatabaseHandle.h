#ifndef BRELLOW_SHARED_QELOPT_DATABASEHANDLE_H
#define BRELLOW_SHARED_QELOPT_DATABASEHANDLE_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class Database;
class DatabaseQuery;

// One connection borrowed from a pool for the life of the object, with a
// one-level transaction and at most one open query. Used by one thread at a
// time; destroying it ends the query, rolls back an open transaction and
// returns the connection.
class DatabaseHandle {
 public:
  explicit DatabaseHandle(Database& pool);
  virtual ~DatabaseHandle();
  DatabaseHandle(const DatabaseHandle&) = delete;
  DatabaseHandle& operator=(const DatabaseHandle&) = delete;

  bool IsValid() const { return _handle != nullptr; }
  sqlite3* GetConnection() const { return _handle; }
  Database& GetPool() const { return _pool; }

  // Runs one statement to completion. Text holding a further statement is
  // refused unexecuted, so success always means the whole text ran.
  bool ExecuteSimple(const char* sql, unsigned line = 0, const char* file = nullptr);
  bool ExecuteSimpleWithBlob(const char* sql, const void* data, int size);

  // Opens the handle's one query; false when one is already open or the
  // text does not prepare.
  bool BeginQuery(const char* sql);
  // Calls that give no location are traced with this declaration's place.
  bool NextRow(unsigned line = __LINE__, const char* file = __FILE__);
  void EndQuery();

  // By-name getters of the open query's current row.
  const char* GetString(const char* name);
  int GetInteger(const char* name);
  int64_t GetInteger64(const char* name);
  double GetDouble(const char* name);
  bool IsNull(const char* name, bool logUnknown);
  bool GetBlob(const char* name, const void*& data, size_t& size);

  // Column 0 of the first row: -1 when the text does not prepare, 0 when
  // there is no row. The handle's own query is left alone.
  int QueryInteger(const char* sql);
  int64_t QueryInteger64(const char* sql);

  int GetChangedRowCount();
  int64_t GetLastInsertRowId();

  bool BeginTransaction();
  bool CommitTransaction();
  void RollbackTransaction();
  bool InTransaction() const { return _inTransaction; }

  bool CreateFunction(const char* name, int nArgs, void (*function)(sqlite3_context*, int, sqlite3_value**));

  // The one place where SQLite result codes are judged and logged.
  void TraceReturnCode(int code, unsigned line, const char* file);
  int GetLastReturnCode() const { return _lastReturnCode; }

 private:
  Database& _pool;
  sqlite3* _handle;
  bool _inTransaction;
  std::unique_ptr<DatabaseQuery> _query;
  int _lastReturnCode;
};

#endif
