/*
 * Keeps preferences as text rows of a CONFIG table, each write sent to the database at once.
 * Strings go through one prepared select and one prepared insert-or-replace, made lazily on the
 * store's connection and made again while they fail to prepare; integers are formatted into and
 * parsed from that text, and lists use the base class encoding. Construction opens the database
 * and creates the table, recording any failure as the error that IsInitialized reports.
 */
#include "Shared/QelOpt/UserPreferencesSqlite.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/Database.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/DatabaseQuery.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

const char kCreateConfigTable[] = "create table if not exists CONFIG ( Name text primary key not null, Value text not null )";
// Keys and values are bound, never pasted into the text, so a failed
// statement that is logged never carries a value such as a token.
const char kSelectValue[] = "select Value from CONFIG where Name = ?";
const char kWriteValue[] = "insert or replace into CONFIG (Name, Value) values (?, ?)";
const char kSecureStringWarning[] = "Secure Strings handling not implemented on this platform";

// An empty or invalid string is stored as the empty text.
const char* TextOf(const QelUtf8String& s) { return s.GetError() == 0 ? s.GetBytes() : ""; }

}  // namespace

UserPreferencesSqlite::UserPreferencesSqlite(const QelFilePath& path)
    : _path(path), _database(new Database(path)) {
  // The object is still built after a failure here; later calls go through Handle and ReadQuery or
  // WriteStatement, which try to connect and prepare again.
  if (!_database->CanConnect()) {
    SetInitializationError("DB connection failed");
    return;
  }
  DatabaseHandle& handle = Handle();
  if (!handle.IsValid()) {
    SetInitializationError("DB handle connection failed");
    return;
  }
  if (!handle.ExecuteSimple(kCreateConfigTable, __LINE__, __FILE__)) SetInitializationError("Table creation failed");
}

// The statements go first, then the connection back to the pool, then the pool.
UserPreferencesSqlite::~UserPreferencesSqlite() {
  _read.reset();
  _write.reset();
  _handle.reset();
}

DatabaseHandle& UserPreferencesSqlite::Handle() {
  if (!_handle || !_handle->IsValid()) {
    // Nothing was prepared on a handle without a connection.
    _read.reset();
    _write.reset();
    _handle.reset(new DatabaseHandle(*_database));
  }
  return *_handle;
}

DatabaseQuery* UserPreferencesSqlite::ReadQuery() {
  if (!_read || !_read->IsPrepared()) {
    DatabaseHandle& handle = Handle();
    _read.reset(new DatabaseQuery(handle, kSelectValue));
  }
  return _read->IsPrepared() ? _read.get() : nullptr;
}

DatabaseStatement* UserPreferencesSqlite::WriteStatement() {
  if (!_write || !_write->IsPrepared()) {
    DatabaseHandle& handle = Handle();
    _write.reset(new DatabaseStatement(handle, kWriteValue));
  }
  return _write->IsPrepared() ? _write.get() : nullptr;
}

bool UserPreferencesSqlite::GetOverrideInt(const QelUtf8String& key, int& value) {
  QelUtf8String text;
  // Read through GetString, not GetOverrideString, so without a row a string default registered
  // under the same key is parsed; empty text means nothing stored. The value is cut to 32 bits, so
  // "4294967295" reads as -1 on two's-complement platforms.
  GetString(key, text);
  if (text.GetSizeInBytes() == 0) return false;
  value = static_cast<int>(static_cast<uint32_t>(strtoll(text.GetBytes(), nullptr, 10)));
  return true;
}

bool UserPreferencesSqlite::GetOverrideInt64(const QelUtf8String& key, int64_t& value) {
  QelUtf8String text;
  GetString(key, text);
  if (text.GetSizeInBytes() == 0) return false;
  value = strtoll(text.GetBytes(), nullptr, 10);
  return true;
}

bool UserPreferencesSqlite::SetInt(const QelUtf8String& key, int value) {
  char text[16];
  // 16 bytes hold the longest int text, -2147483648, and its NUL.
  snprintf(text, sizeof text, "%d", value);
  return SetString(key, QelUtf8String(text));
}

bool UserPreferencesSqlite::SetInt64(const QelUtf8String& key, int64_t value) {
  char text[24];
  // 24 bytes hold the 20 characters of the lowest int64 and its NUL.
  snprintf(text, sizeof text, "%" PRId64, value);
  return SetString(key, QelUtf8String(text));
}

bool UserPreferencesSqlite::GetOverrideString(const QelUtf8String& key, QelUtf8String& value) {
  // Cleared first, so a failed bind or a missing row leaves it empty, and an empty Value reads as
  // no override.
  value = QelUtf8String();
  std::lock_guard<std::mutex> lock(_mutex);
  DatabaseQuery* query = ReadQuery();
  if (query == nullptr) return false;
  if (query->BindString(1, TextOf(key)) && query->NextRow(__LINE__, __FILE__)) {
    const char* text = query->GetString("Value");
    if (text[0] != '\0') value = QelUtf8String(text, -1, true);
  }
  // Rewound on every path, also after a failed bind, so the next key can be bound.
  query->Rewind();
  return value.GetSizeInBytes() > 0;
}

bool UserPreferencesSqlite::SetString(const QelUtf8String& key, const QelUtf8String& value) {
  std::lock_guard<std::mutex> lock(_mutex);
  DatabaseStatement* statement = WriteStatement();
  if (statement == nullptr) return false;
  // The && chain stops at the first failed bind, so Execute runs only with both values bound;
  // insert or replace overwrites the row of an existing Name.
  bool written = statement->BindString(1, TextOf(key)) && statement->BindString(2, TextOf(value)) &&
                 statement->Execute(__LINE__, __FILE__);
  statement->Rewind();
  return written;
}

bool UserPreferencesSqlite::GetOverrideSecureString(const QelUtf8String& key, QelUtf8String& value) {
  QEL_TRACE(QEL_TRACE_WARNING, kSecureStringWarning);
  // Read through GetString, so when no row exists the default registered with SetDefaultString,
  // not SetDefaultSecureString, is what comes back.
  GetString(key, value);
  return value.GetSizeInBytes() > 0;
}

bool UserPreferencesSqlite::SetSecureString(const QelUtf8String& key, const QelUtf8String& value) {
  QEL_TRACE(QEL_TRACE_WARNING, kSecureStringWarning);
  return SetString(key, value);
}

bool UserPreferencesSqlite::GetOverrideStringList(const QelUtf8String& key, QelFilePathList& value) {
  return ReadStringList(key, value);
}

bool UserPreferencesSqlite::SetStringList(const QelUtf8String& key, const QelFilePathList& value) {
  return WriteStringList(key, value);
}
