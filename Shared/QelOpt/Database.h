#ifndef BRELLOW_SHARED_QELOPT_DATABASE_H
#define BRELLOW_SHARED_QELOPT_DATABASE_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <mutex>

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
};

#endif
