#include "Shared/QelOpt/Database.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

const char kSynchronousPragma[] = "PRAGMA synchronous=1";

// SQLite would create the file with the process umask applied to 0644; the
// databases hold account tokens and the user's library, so only the owner
// may read them. Journal files take the database file's mode.
void CreatePrivateFileIfMissing(const char* path) {
  if (path[0] == '\0' || strcmp(path, ":memory:") == 0) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

}  // namespace

Database::Database(const QelFilePath& path) : _path(path), _maxHandles(32) {}

Database::~Database() {
  std::lock_guard<std::mutex> lock(_mutex);
  QEL_ASSERT(_usedHandles.empty());
  int closed = 0;
  for (sqlite3* handle : _freeHandles) {
    int rc = sqlite3_close(handle);
    if (rc != SQLITE_OK)
      QEL_TRACE(QEL_TRACE_ERROR, "Error %d while closing database at %s", rc, _path.GetBytes());
    ++closed;
  }
  QEL_TRACE(QEL_TRACE_INFO, "Closed %d database handles for %s", closed, _path.GetBytes());
  _freeHandles.clear();
}

sqlite3* Database::OpenConnection() {
  const char* path = _path.GetError() == 0 ? _path.GetBytes() : "";
  CreatePrivateFileIfMissing(path);
  sqlite3* handle = nullptr;
  if (sqlite3_open(path, &handle) != SQLITE_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase: GetHandle() failed to connect - %s", sqlite3_errmsg(handle));
    sqlite3_close(handle);
    return nullptr;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(handle, kSynchronousPragma, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase: <%s> failed. Error: %d", kSynchronousPragma, rc);
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
  }
  sqlite3_finalize(stmt);
  // Two threads writing one file wait for each other instead of failing at
  // once. Set after the pragma, which would otherwise wait on a locked file
  // only to be ignored.
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  return handle;
}

sqlite3* Database::GetHandle() {
  std::lock_guard<std::mutex> lock(_mutex);
  sqlite3* handle = nullptr;
  if (!_freeHandles.empty()) {
    handle = _freeHandles.back();
    _freeHandles.pop_back();
  } else {
    handle = OpenConnection();
    if (handle == nullptr) return nullptr;
  }
  int rc = sqlite3_extended_result_codes(handle, 1);
  if (rc != SQLITE_OK)
    QEL_TRACE(QEL_TRACE_ERROR,
              "SqliteDatabase: sqlite3_extended_result_codes failed with error %d. Continuing anyway...", rc);
  _usedHandles.push_back(handle);
  // The bound is reported, not enforced: nobody waits and nothing is refused.
  QEL_ASSERT(_usedHandles.size() <= _maxHandles);
  return handle;
}

bool Database::ReleaseHandle(sqlite3*& adoptedHandleIfNoError) {
  QEL_ASSERT(adoptedHandleIfNoError != NULL);
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = std::find(_usedHandles.begin(), _usedHandles.end(), adoptedHandleIfNoError);
  if (it == _usedHandles.end()) return false;
  _usedHandles.erase(it);
  _freeHandles.push_front(adoptedHandleIfNoError);
  adoptedHandleIfNoError = nullptr;
  return true;
}

bool Database::CanConnect() {
  DatabaseHandle handle(*this);
  return handle.IsValid();
}
