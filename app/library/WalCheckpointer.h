#ifndef BRELLOW_APP_LIBRARY_WALCHECKPOINTER_H
#define BRELLOW_APP_LIBRARY_WALCHECKPOINTER_H

#include <condition_variable>
#include <mutex>
#include <thread>

class Database;
struct sqlite3;

// Copies the write-ahead log of a database file back into the file on a
// thread of its own, for one connection that commits often (a scan pass). A
// checkpoint syncs the log and the file; on a busy disk those syncs would
// otherwise hold up whichever commit filled the log. The log is copied and
// synced as often as before, each time it grows by the connection's
// checkpoint size, so a power cut can lose no more than it could.
//
// A log is only started over by a commit that finds all of it copied, which
// a copy running beside the commits seldom leaves: once the log holds
// kBacklog times the checkpoint size, the commit that found it so waits for
// the copy under way and copies the rest itself, as it would have without
// this object, and the log starts over.
//
// While the object lives, the connection leaves its checkpoints to it; its
// own setting comes back when the object goes, after the copy under way,
// if any, has finished.
class WalCheckpointer {
 public:
  static const int kBacklog = 8;

  // `pool` lends the connection the copies run on; `watched` is the
  // committing connection.
  WalCheckpointer(Database& pool, sqlite3* watched);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  // SQLite's hook after each commit of the watched connection, with the
  // pages the log holds.
  static int OnCommit(void* self, sqlite3* connection, const char* name, int pages);
  // Asks for a copy each time the log has grown by the checkpoint size;
  // copies the backlog itself.
  void Committed(sqlite3* connection, const char* name, int pages);
  void Run();

  Database& _pool;
  sqlite3* _watched;
  // The connection's checkpoint size in pages; 0 or less: it made none.
  int _pages;
  // The log's size when a copy was last asked for. Used by the committing
  // thread only.
  int _requestedAt = 0;
  std::mutex _mutex;
  // Told of each change of the flags below, to either thread.
  std::condition_variable _wake;
  bool _due = false;
  // The thread is copying; the committing thread is copying the backlog.
  bool _copying = false;
  bool _holding = false;
  bool _stop = false;
  // Started at the first copy: most passes write little.
  std::thread _thread;
};

#endif
