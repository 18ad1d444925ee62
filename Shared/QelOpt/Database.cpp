#include "Shared/QelOpt/Database.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const char kSynchronousPragma[] = "PRAGMA synchronous=1";
// With a write-ahead log a commit appends to one file and syncs only when the
// log is copied back into the database, instead of syncing a journal, its
// folder and the database at every commit; readers take no file locks and
// never look for a hot journal. A power cut may lose the last commits but
// never corrupts the file; a killed process loses nothing it committed.
const char kJournalModePragma[] = "PRAGMA journal_mode=WAL";

bool IsFileDatabase(const char* path) { return path[0] != '\0' && strcmp(path, ":memory:") != 0; }

// Runs a pragma and steps through what it returns; the first column of the
// last row, or "" when the pragma failed.
std::string RunPragma(sqlite3* handle, const char* pragma) {
  sqlite3_stmt* stmt = nullptr;
  std::string answer;
  int rc = sqlite3_prepare_v2(handle, pragma, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "SqliteDatabase: <%s> failed. Error: %d", pragma, rc);
  } else {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      answer = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    if (rc != SQLITE_DONE) QEL_TRACE(QEL_TRACE_WARNING, "SqliteDatabase: <%s> failed. Error: %d", pragma, rc);
  }
  sqlite3_finalize(stmt);
  return answer;
}

// SQLite would create the file with the process umask applied to 0644; the
// databases hold account tokens and the user's library, so only the owner
// may read them. Journal files take the database file's mode.
void CreatePrivateFileIfMissing(const char* path) {
  if (!IsFileDatabase(path)) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

}  // namespace

Database::Database(const QelFilePath& path) : _path(path), _maxHandles(32) {}

Database::~Database() {
  std::lock_guard<std::mutex> lock(_mutex);
  QEL_ASSERT(_usedHandles.empty());
  for (auto& connection : _keptStatements)
    for (auto& kept : connection.second) sqlite3_finalize(kept.second);
  _keptStatements.clear();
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
  RunPragma(handle, kSynchronousPragma);
  // Two threads writing one file wait for each other instead of failing at
  // once. Set after the synchronous pragma, which would otherwise wait on a
  // locked file only to be ignored, and before the journal mode, which may
  // have to wait for another connection's lock.
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  // The mode is stored in the file: the first connection switches it and
  // every later one finds it set. A file that cannot switch (another
  // process holds it) keeps working in the mode it has.
  if (IsFileDatabase(path) && RunPragma(handle, kJournalModePragma) != "wal")
    QEL_TRACE(QEL_TRACE_WARNING, "SqliteDatabase: <%s> keeps its journal mode", path);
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

sqlite3_stmt* Database::TakeKeptStatement(sqlite3* connection, const std::string& sql, int& code) {
  code = SQLITE_OK;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    auto& kept = _keptStatements[connection];
    auto found = kept.find(sql);
    if (found != kept.end()) {
      sqlite3_stmt* statement = found->second;
      kept.erase(found);
      return statement;
    }
  }
  sqlite3_stmt* statement = nullptr;
  code = sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

void Database::ReturnKeptStatement(sqlite3* connection, const std::string& sql, sqlite3_stmt* statement) {
  if (statement == nullptr) return;
  // A statement left stepping would hold its read snapshot, and bound text
  // would point into the caller's buffers.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  std::lock_guard<std::mutex> lock(_mutex);
  auto& kept = _keptStatements[connection];
  if (!kept.emplace(sql, statement).second) sqlite3_finalize(statement);
}

bool Database::CanConnect() {
  DatabaseHandle handle(*this);
  return handle.IsValid();
}
