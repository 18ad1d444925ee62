#ifndef BRELLOW_SHARED_QELOPT_DATABASESTATEMENT_H
#define BRELLOW_SHARED_QELOPT_DATABASESTATEMENT_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

class DatabaseHandle;

// A statement prepared on a handle, with typed binding, single-step
// execution and reset. Only the first statement of the text is prepared.
class DatabaseStatement {
 public:
  DatabaseStatement(DatabaseHandle& handle, const char* sql);
  // The statement the connection keeps for this text (one statement only),
  // prepared at its first use on the connection: for the statements of hot
  // paths, which would otherwise be compiled again at every call.
  struct KeptOnConnection {};
  DatabaseStatement(DatabaseHandle& handle, const std::string& sql, KeptOnConnection);
  virtual ~DatabaseStatement();
  DatabaseStatement(const DatabaseStatement&) = delete;
  DatabaseStatement& operator=(const DatabaseStatement&) = delete;

  bool IsPrepared() const { return _stmt != nullptr; }
  // Whether the text holds another statement after the prepared one.
  bool HasTrailingStatement() const { return _hasTrailingStatement; }

  // One step; true only when the statement ran to completion.
  bool Execute(unsigned line = 0, const char* file = nullptr);
  // Bindings stay as they were.
  bool Reset();
  // Readies a statement that is kept for use after use: resets it without
  // judging the code again (a failed step was traced already) and clears
  // its bindings, so no bound text outlives the caller's buffer.
  virtual void Rewind();
  void TraceReturnCode(int code, unsigned line, const char* file);

  // Parameter indexes are 1-based. Text and blobs are bound without a copy:
  // the caller keeps the bytes until the statement has been stepped.
  bool BindInteger(int index, int value);
  bool BindInteger64(int index, int64_t value);
  bool BindDouble(int index, double value);
  bool BindNull(int index);
  bool BindString(int index, const char* text);
  bool BindBlob(int index, const void* data, size_t size);

 protected:
  // Steps once and traces the outcome; returns the code that was judged.
  int Step(unsigned line, const char* file);
  bool TraceBind(int code);

  DatabaseHandle& _databaseHandle;
  sqlite3_stmt* _stmt;

 private:
  bool _hasTrailingStatement;
  // The text of a kept statement, empty for one owned by this object.
  std::string _keptText;
};

#endif
