#include "app/library/WalCheckpointer.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"

#include <sqlite3.h>

namespace {

// Passive, as a connection's own checkpoints are: it waits for no reader
// and no writer. Busy: another connection is copying the log just now; a
// later commit asks again.
void Checkpoint(sqlite3* connection, const char* name) {
  int code = sqlite3_wal_checkpoint_v2(connection, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (code != SQLITE_OK && code != SQLITE_BUSY)
    QEL_TRACE(QEL_TRACE_WARNING, "WalCheckpointer: checkpoint failed. Error: %d", code);
}

}  // namespace

WalCheckpointer::WalCheckpointer(Database& pool, sqlite3* watched) : _pool(pool), _watched(watched), _pages(0) {
  // The size a connection checkpoints at is only to be had from the pragma.
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(_watched, "PRAGMA wal_autocheckpoint", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    _pages = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  // Replaces the connection's own checkpoints, which run in the same hook.
  if (_pages > 0) sqlite3_wal_hook(_watched, &WalCheckpointer::OnCommit, this);
}

WalCheckpointer::~WalCheckpointer() {
  if (_pages > 0) sqlite3_wal_autocheckpoint(_watched, _pages);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stop = true;
  }
  _wake.notify_all();
  if (_thread.joinable()) _thread.join();
}

int WalCheckpointer::OnCommit(void* self, sqlite3* connection, const char* name, int pages) {
  static_cast<WalCheckpointer*>(self)->Committed(connection, name, pages);
  return SQLITE_OK;
}

void WalCheckpointer::Committed(sqlite3* connection, const char* name, int pages) {
  // A log that was started over counts from its beginning.
  if (pages < _requestedAt) _requestedAt = 0;
  if (pages >= kBacklog * _pages) {
    {
      std::unique_lock<std::mutex> lock(_mutex);
      _holding = true;
      _wake.wait(lock, [this] { return !_copying; });
    }
    // Nothing is written meanwhile: the copy takes the whole log, and the
    // next commit starts it over.
    Checkpoint(connection, name);
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _holding = false;
    }
    _wake.notify_all();
    return;
  }
  if (pages < _requestedAt + _pages) return;
  _requestedAt = pages;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _due = true;
    if (!_thread.joinable()) _thread = std::thread(&WalCheckpointer::Run, this);
  }
  _wake.notify_all();
}

void WalCheckpointer::Run() {
  std::unique_lock<std::mutex> lock(_mutex);
  for (;;) {
    _wake.wait(lock, [this] { return (_due && !_holding) || _stop; });
    if (_stop) return;
    _due = false;
    _copying = true;
    lock.unlock();
    {
      DatabaseHandle handle(_pool);
      if (handle.IsValid()) Checkpoint(handle.GetConnection(), nullptr);
    }
    lock.lock();
    _copying = false;
    _wake.notify_all();
  }
}
