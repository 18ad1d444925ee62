#ifndef BRELLOW_SHARED_QELOPT_DATABASE_H
#define BRELLOW_SHARED_QELOPT_DATABASE_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

// A pool of open connections to one database file. Connections are opened
// only when no free one exists and closed only when the pool is destroyed,
// so many short operations cost one open per connection in simultaneous use.
class Database {
 public:
  explicit Database(const QelFilePath& path);
  virtual ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A connection for the caller's exclusive use, or null when the file
  // cannot be opened. A missing file is created with mode 0600.
  sqlite3* GetHandle();
  // Puts a connection handed out by this pool back for reuse and nulls the
  // caller's pointer; false for a connection this pool did not hand out.
  bool ReleaseHandle(sqlite3*& adoptedHandleIfNoError);
  // Whether a connection can be had; the connection stays open in the pool.
  bool CanConnect();

  const QelFilePath& GetPath() const { return _path; }

  // A statement of the text prepared once per connection and kept until the
  // pool closes the connection, taken for the caller's exclusive use; null
  // when the text does not prepare, with SQLite's code in `code`. A text
  // already taken on the connection is prepared anew.
  sqlite3_stmt* TakeKeptStatement(sqlite3* connection, const std::string& sql, int& code);
  // Gives a taken statement back, reset and without bindings.
  void ReturnKeptStatement(sqlite3* connection, const std::string& sql, sqlite3_stmt* statement);

  // How long a connection waits for another connection's lock before a
  // statement gives up with SQLITE_BUSY.
  static const int kBusyTimeoutMs = 5000;

 private:
  sqlite3* OpenConnection();

  QelFilePath _path;
  uint32_t _maxHandles;
  std::mutex _mutex;
  std::list<sqlite3*> _usedHandles;
  // Returned connections go to the front and reuse takes from the back, so
  // the connection returned longest ago is reused first.
  std::list<sqlite3*> _freeHandles;
  // The kept statements of each connection, by text.
  std::map<sqlite3*, std::unordered_map<std::string, sqlite3_stmt*>> _keptStatements;
};

#endif
