/*
 * Keeps preferences in a text file of key=value lines with an in-memory table in front, guarded by
 * the store's mutex. Every integer and string read and write calls SynchronizeWithStorage, which
 * at most once per interval, or whenever forced as by the constructor and Flush, opens or creates
 * the file, takes an exclusive flock, merges the file into the table, empties the file and writes
 * the whole table back. Writes mark their entry so the merge keeps it over the file's line, while
 * unmarked entries take what the file holds.
 */
#include "Shared/QelOpt/UserPreferencesIni.h"

#include "Shared/QelPort/QelPortC.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "Shared/QelBase/QelTrace.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// fgets is given a buffer of this size, so one call reads at most 10239 bytes of a line.
const size_t kLinePiece = 10240;
const int kNonBlockingTries = 10;

// Consecutive failed non-blocking lock attempts, shared by every store of
// the process: after ten in a row the next attempt waits for the lock.
std::atomic<int> gFailedLockTries(0);

const char* TextOf(const QelUtf8String& s) { return s.GetError() == 0 ? s.GetBytes() : ""; }

// The file has one entry per line and "=" ends the key, so a key holding "="
// or a line feed, or a value holding a line feed, would corrupt other entries.
bool IsStorable(const std::string& key, const std::string& value) {
  return key.find_first_of("=\n") == std::string::npos && value.find('\n') == std::string::npos;
}

}  // namespace

UserPreferencesIni::UserPreferencesIni(const QelFilePath& path) : _lastSynchronization(0), _path(path) {
  // The result is ignored: on a first run the file does not exist yet, and SynchronizeWithFile
  // sets the mode once it creates it.
  chmod(TextOf(_path), 0600);
  std::lock_guard<std::mutex> lock(_mutex);
  SynchronizeWithStorage(true);
}

UserPreferencesIni::~UserPreferencesIni() = default;

bool UserPreferencesIni::GetOverrideInt(const QelUtf8String& key, int& value) {
  std::lock_guard<std::mutex> lock(_mutex);
  SynchronizeWithStorage(false);
  auto it = _table.find(TextOf(key));
  if (it == _table.end()) return false;
  // Parsed as 64 bits, then cut to the low 32; on two's-complement platforms "-1" and "4294967295"
  // both read as -1, and text that is no number reads 0.
  value = static_cast<int>(static_cast<uint32_t>(strtoll(it->second.value.c_str(), nullptr, 10)));
  return true;
}

bool UserPreferencesIni::GetOverrideInt64(const QelUtf8String& key, int64_t& value) {
  std::lock_guard<std::mutex> lock(_mutex);
  SynchronizeWithStorage(false);
  auto it = _table.find(TextOf(key));
  if (it == _table.end()) return false;
  value = strtoll(it->second.value.c_str(), nullptr, 10);
  return true;
}

bool UserPreferencesIni::GetOverrideString(const QelUtf8String& key, QelUtf8String& value) {
  std::lock_guard<std::mutex> lock(_mutex);
  SynchronizeWithStorage(false);
  auto it = _table.find(TextOf(key));
  if (it == _table.end()) return false;
  const std::string& text = it->second.value;
  value = QelUtf8String(text.c_str(), static_cast<int>(text.size()), true);
  return true;
}

bool UserPreferencesIni::SetInt(const QelUtf8String& key, int value) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return StoreText(key, text);
}

bool UserPreferencesIni::SetInt64(const QelUtf8String& key, int64_t value) {
  char text[24];
  snprintf(text, sizeof text, "%" PRId64, value);
  return StoreText(key, text);
}

bool UserPreferencesIni::SetString(const QelUtf8String& key, const QelUtf8String& value) {
  return StoreText(key, std::string(TextOf(value)));
}

bool UserPreferencesIni::StoreText(const QelUtf8String& key, const std::string& text) {
  std::string name(TextOf(key));
  if (!IsStorable(name, text)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Preference <%s> refused: a key may not hold \"=\" or a line feed, a value no line feed",
              name.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(_mutex);
  // Marked modified before synchronising, so the merge keeps it over the file's line; when the
  // interval skips the sync, it reaches the file on a later sync or on Flush. True is returned
  // whatever the file step does.
  _table[name] = Entry{text, true};
  SynchronizeWithStorage(false);
  return true;
}

bool UserPreferencesIni::GetOverrideSecureString(const QelUtf8String&, QelUtf8String&) {
  QEL_TRACE(QEL_TRACE_WARNING, "Secure Strings handling not implemented on this platform");
  QEL_ASSERT(false);
  return false;
}

bool UserPreferencesIni::SetSecureString(const QelUtf8String&, const QelUtf8String&) {
  QEL_TRACE(QEL_TRACE_WARNING, "Secure Strings handling not implemented on this platform");
  QEL_ASSERT(false);
  return false;
}

bool UserPreferencesIni::GetOverrideStringList(const QelUtf8String& key, QelFilePathList& value) {
  return ReadStringList(key, value);
}

bool UserPreferencesIni::SetStringList(const QelUtf8String& key, const QelFilePathList& value) {
  return WriteStringList(key, value);
}

void UserPreferencesIni::Flush() {
  std::lock_guard<std::mutex> lock(_mutex);
  SynchronizeWithStorage(true);
}

void UserPreferencesIni::SynchronizeWithStorage(bool force) {
  uint32_t now = _Port_GetTickCount();
  // Unsigned subtraction keeps the interval right across a tick-count wrap: last 4294966296 and
  // now 2000 give 3000, which syncs. The time is recorded even when the file step fails.
  if (!force && now - _lastSynchronization < kSyncIntervalMs) return;
  SynchronizeWithFile(force);
  _lastSynchronization = now;
}

bool UserPreferencesIni::SynchronizeWithFile(bool force) {
  if (_path.GetSizeInBytes() == 0 || _path.GetError() != 0) return false;
  FILE* file = OpenTrackedFile(_path, PORT_MODE_READ_UPDATE, PORT_FILE_KIND_TEXT);
  if (file == nullptr && errno == ENOENT) {
    file = OpenTrackedFile(_path, PORT_MODE_WRITE_UPDATE, PORT_FILE_KIND_TEXT);
    if (file != nullptr && chmod(_path.GetBytes(), 0600) != 0)
      QEL_TRACE(QEL_TRACE_WARNING, "Unable to change permissions of the .ini file: %s", strerror(errno));
  }
  if (file == nullptr) {
    int error = errno;
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file: %d - %s", error, strerror(error));
    return false;
  }
  // Without the lock the table is left untouched, so modified entries keep their mark and reach
  // the file on a later sync.
  if (!FileLock(file, force)) {
    CloseTrackedFile(file, true);
    return false;
  }
  bool merged = MergeFromFile(file);
  // The file is emptied by path while still open and locked, then rewound, so the merged table
  // replaces all its text; closing it releases the flock.
  if (truncate(_path.GetBytes(), 0) != 0) QEL_TRACE(QEL_TRACE_WARNING, "Unable to truncate file");
  rewind(file);
  bool stored = StoreToFile(file);
  CloseTrackedFile(file, true);
  return merged && stored;
}

bool UserPreferencesIni::FileLock(FILE* file, bool force) {
  int tries = gFailedLockTries.load();
  // Unforced calls try without waiting; the count of failures in a row is shared by every store,
  // and once it reaches ten the next unforced call waits, as forced calls always do, and starts
  // the count again.
  if (!force && tries < kNonBlockingTries) {
    QEL_TRACE(QEL_TRACE_DEBUG, "Use non-blocking flock call. Number of tries %d.", tries);
    if (flock(fileno(file), LOCK_EX | LOCK_NB) == 0) {
      gFailedLockTries = 0;
      return true;
    }
    QEL_TRACE(QEL_TRACE_DEBUG, "The flock will block.");
    ++gFailedLockTries;
    return false;
  }
  gFailedLockTries = 0;
  int rc;
  do {
    rc = flock(fileno(file), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool UserPreferencesIni::MergeFromFile(FILE* file) {
  if (file == nullptr) return false;
  // Unmodified entries are dropped so the file decides them, including keys another process
  // removed; kept local changes lose their mark because they are written back now.
  for (auto it = _table.begin(); it != _table.end();) {
    if (it->second.modified) {
      it->second.modified = false;
      ++it;
    } else {
      it = _table.erase(it);
    }
  }
  // Keys met in this file so far, which a later line of the same key does
  // not replace; a kept local change wins over every line.
  char piece[kLinePiece];
  while (fgets(piece, sizeof piece, file) != nullptr) {
    const char* equals = strchr(piece, '=');
    if (equals == nullptr) continue;
    // The key ends at the first '=', so a value may hold '=': a=b=c is key a with value b=c. A
    // line without '=' is skipped, and a last line without a line feed is taken whole.
    std::string key(piece, equals - piece);
    const char* value = equals + 1;
    const char* end = strchr(value, '\n');
    std::string text = end != nullptr ? std::string(value, end - value) : std::string(value);
    _table.emplace(key, Entry{text, false});
  }
  return true;
}

bool UserPreferencesIni::StoreToFile(FILE* file) {
  if (file == nullptr) return false;
  bool ok = true;
  for (const auto& entry : _table)
    if (fprintf(file, "%s=%s\n", entry.first.c_str(), entry.second.value.c_str()) < 0) ok = false;
  if (fflush(file) != 0) ok = false;
  return ok;
}
