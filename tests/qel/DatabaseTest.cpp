/*
 * Tests the SQLite connection pool (Database), the handle that borrows a connection from it
 * (DatabaseHandle), and the statement and query wrappers, each against a fresh file in a temporary
 * folder. Each test borrows connections through DatabaseHandle or through GetHandle and
 * ReleaseHandle, then checks both the results and the trace lines that TraceCapture collects.
 * ExpectedErrors lists the error texts a test provokes on purpose. Where a test resets _pool
 * itself, its handles have already left scope.
 */
#include "Shared/QelOpt/Database.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/DatabaseQuery.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives each test its own database file, plus a helper for setup SQL.
class DatabaseTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so _folder exists before _path is taken from it,
  // and _path is set before the pool is built on it.
  DatabaseTest() : _path(_folder.File("test.db")), _pool(new Database(QelFilePath(_path.c_str()))) {}

  // Runs setup SQL on a short-lived handle, so the connection is back in the pool before the test
  // borrows its own. A failing ASSERT_TRUE here ends only this helper, not the calling test.
  void Exec(const char* sql) {
    DatabaseHandle handle(*_pool);
    ASSERT_TRUE(handle.ExecuteSimple(sql)) << sql;
  }

  TempFolder _folder;
  std::string _path;
  std::unique_ptr<Database> _pool;
};

// Checks the settings every new connection gets: synchronous mode 1 (NORMAL), an owner-only file,
// a WAL journal and extended result codes.
TEST_F(DatabaseTest, NewConnectionIsSetUpAndFileIsPrivate) {
  DatabaseHandle handle(*_pool);
  ASSERT_TRUE(handle.IsValid());
  EXPECT_EQ(handle.QueryInteger("PRAGMA synchronous"), 1);
  // 0600 means read and write for the owner only.
  EXPECT_EQ(FileMode(_path), 0600u);
  // A write-ahead log, stored in the file, which a commit does not sync.
  ASSERT_TRUE(handle.BeginQuery("PRAGMA journal_mode"));
  ASSERT_TRUE(handle.NextRow());
  EXPECT_STREQ(handle.GetString("journal_mode"), "wal");
  handle.EndQuery();
  // Extended codes are on: a constraint failure reports its specific code.
  ASSERT_TRUE(handle.ExecuteSimple("create table T (a integer primary key)"));
  ASSERT_TRUE(handle.ExecuteSimple("insert into T values (1)"));
  // The duplicate insert below logs this error on purpose.
  ExpectedErrors expected("Database Error: Constraint Violation");
  EXPECT_FALSE(handle.ExecuteSimple("insert into T values (1)"));
  // SQLITE_CONSTRAINT_PRIMARYKEY is an extended code. With extended codes off, the result would be
  // plain SQLITE_CONSTRAINT.
  EXPECT_EQ(handle.GetLastReturnCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
}

// Free connections are handed out oldest-returned first: a goes back before b, so the next
// GetHandle yields a's connection.
TEST_F(DatabaseTest, ReusesTheConnectionReturnedLongestAgo) {
  sqlite3* a = _pool->GetHandle();
  sqlite3* b = _pool->GetHandle();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  sqlite3* firstA = a;
  // ReleaseHandle takes the pointer by reference and clears it on success, so firstA keeps a copy
  // for the comparisons below.
  ASSERT_TRUE(_pool->ReleaseHandle(a));
  EXPECT_EQ(a, nullptr);
  ASSERT_TRUE(_pool->ReleaseHandle(b));
  sqlite3* next = _pool->GetHandle();
  EXPECT_EQ(next, firstA);
  // A connection the pool did not hand out is refused and left alone.
  sqlite3* stranger = firstA;
  ASSERT_TRUE(_pool->ReleaseHandle(next));
  // next is firstA, so that connection is already free again. Releasing it a second time is
  // refused, and the caller's pointer is not cleared.
  EXPECT_FALSE(_pool->ReleaseHandle(stranger));
  EXPECT_EQ(stranger, firstA);
}

// Every one of the 34 borrowed connections opens despite the limit of 32. The 33rd and 34th each
// log one assertion, which gives the count of 2.
TEST_F(DatabaseTest, HandingOutMoreThan32ConnectionsIsReportedNotRefused) {
  TraceCapture capture;
  ExpectedErrors expected("Assertion failure <_usedHandles.size() <= _maxHandles>");
  std::vector<std::unique_ptr<DatabaseHandle>> handles;
  // The vector keeps every handle alive, so the pool's in-use count climbs to 34 before any
  // connection goes back.
  for (int i = 0; i < 34; ++i) handles.emplace_back(new DatabaseHandle(*_pool));
  for (auto& handle : handles) EXPECT_TRUE(handle->IsValid());
  EXPECT_EQ(capture.Count("Assertion failure <_usedHandles.size() <= _maxHandles>"), 2u);
}

TEST_F(DatabaseTest, TransactionsHaveOneLevel) {
  Exec("create table T (a integer)");
  {
    TraceCapture capture;
    // The first text appears inside both the commit and the rollback messages counted below.
    ExpectedErrors expected({"Transaction(): out of context", "BeginTransaction(): nested transaction error"});
    DatabaseHandle handle(*_pool);
    EXPECT_FALSE(handle.CommitTransaction());
    handle.RollbackTransaction();
    EXPECT_EQ(capture.Count("CommitTransaction(): out of context"), 1u);
    EXPECT_EQ(capture.Count("RollbackTransaction(): out of context"), 1u);

    ASSERT_TRUE(handle.BeginTransaction());
    ASSERT_TRUE(handle.ExecuteSimple("insert into T values (1)"));
    // The nested begin fails but leaves the outer transaction open, as InTransaction shows.
    EXPECT_FALSE(handle.BeginTransaction());
    EXPECT_EQ(capture.Count("BeginTransaction(): nested transaction error"), 1u);
    EXPECT_TRUE(handle.InTransaction());
  }
  // The handle went away with its transaction open: rolled back.
  DatabaseHandle handle(*_pool);
  // No rows: the insert of 1 was undone when the first handle went away.
  EXPECT_EQ(handle.QueryInteger("select count(*) from T"), 0);
  ASSERT_TRUE(handle.BeginTransaction());
  ASSERT_TRUE(handle.ExecuteSimple("insert into T values (2)"));
  ASSERT_TRUE(handle.CommitTransaction());
  EXPECT_EQ(handle.QueryInteger("select count(*) from T"), 1);
}

// ExecuteSimple accepts one statement only. A second real statement makes it fail before anything
// runs, while trailing comments and empty statements are allowed.
TEST_F(DatabaseTest, ExecuteSimpleSucceedsOnlyWhenTheWholeTextRan) {
  TraceCapture capture;
  ExpectedErrors expected("more than one statement");
  DatabaseHandle handle(*_pool);
  EXPECT_FALSE(handle.ExecuteSimple("create table A (x); create table B (y)"));
  // sqlite_master is still empty, so even the first create did not run.
  EXPECT_EQ(handle.QueryInteger("select count(*) from sqlite_master"), 0) << "nothing may run";
  EXPECT_FALSE(handle.ExecuteSimple("create table A (x); insert into A values (1)"));
  EXPECT_EQ(capture.Count("more than one statement"), 2u);

  capture.Clear();
  // Only a comment, whitespace and a lone semicolon follow the create, so this counts as one
  // statement.
  EXPECT_TRUE(handle.ExecuteSimple("create table A (x); -- trailing comment\n ; "));
  EXPECT_TRUE(handle.ExecuteSimple("insert into A values (1)"));
  // A statement that yields a row has not run to completion; no log.
  EXPECT_FALSE(handle.ExecuteSimple("select x from A"));
  // Neither the trailing text nor the returned row produced a log line.
  EXPECT_TRUE(capture.Records().empty());
}

// Getters look columns up by name on the current row. Before the first NextRow, and after
// EndQuery, each getter asserts and returns a zero value.
TEST_F(DatabaseTest, QueryGettersByNameAndIndex) {
  Exec("create table T (a integer, b text, c real, d blob)");
  Exec("insert into T values (7, 'seven', 7.5, x'0102')");
  Exec("insert into T values (null, null, null, null)");
  TraceCapture capture;
  ExpectedErrors expected({"Assertion failure <_hasRow>", "Assertion failure <_query.get()>",
                           "DatabaseQuery::getColumnIndex(): unknown column <missing>"});
  DatabaseHandle handle(*_pool);
  ASSERT_TRUE(handle.BeginQuery("select a, b, c, d, b as a from T order by rowid"));
  // No row has been fetched yet, so this asserts on _hasRow and yields 0.
  EXPECT_EQ(handle.GetInteger("a"), 0);
  EXPECT_EQ(capture.Count("Assertion failure <_hasRow>"), 1u);

  ASSERT_TRUE(handle.NextRow());
  // The second column named "a" wins the lookup.
  EXPECT_STREQ(handle.GetString("a"), "seven");
  // Names match without regard to case, as in SQL.
  EXPECT_STREQ(handle.GetString("B"), "seven");
  EXPECT_DOUBLE_EQ(handle.GetDouble("C"), 7.5);
  // Reading the real 7.5 as an integer truncates it to 7, as SQLite's conversion does.
  EXPECT_EQ(handle.GetInteger64("c"), 7);
  EXPECT_DOUBLE_EQ(handle.GetDouble("c"), 7.5);
  const void* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(handle.GetBlob("d", data, size));
  ASSERT_EQ(size, 2u);
  // Byte 1 of x'0102' is 2.
  EXPECT_EQ(static_cast<const unsigned char*>(data)[1], 2);
  // A second query is refused while one is open, and the open one keeps its row.
  EXPECT_FALSE(handle.BeginQuery("select 1"));
  EXPECT_STREQ(handle.GetString("b"), "seven");

  ASSERT_TRUE(handle.NextRow());
  // On the all-null row, text reads as empty and an integer as 0; only IsNull tells these apart
  // from stored values.
  EXPECT_STREQ(handle.GetString("b"), "");
  EXPECT_EQ(handle.GetInteger("b"), 0);
  EXPECT_TRUE(handle.IsNull("b", true));
  ASSERT_TRUE(handle.GetBlob("d", data, size));
  // A null blob still succeeds, with a null pointer and size 0.
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);

  capture.Clear();
  EXPECT_STREQ(handle.GetString("missing"), "");
  EXPECT_EQ(capture.Count("DatabaseQuery::getColumnIndex(): unknown column <missing>"), 1u);
  capture.Clear();
  // An unknown column counts as null, and with false passed nothing is logged.
  EXPECT_TRUE(handle.IsNull("missing", false));
  EXPECT_TRUE(capture.Records().empty());

  // Only two rows exist, so the third step returns false.
  EXPECT_FALSE(handle.NextRow());
  handle.EndQuery();
  capture.Clear();
  // No query is open now. This getter and the second EndQuery each assert on _query.get(), which
  // gives the count of 2.
  EXPECT_EQ(handle.GetInteger("a"), 0);
  handle.EndQuery();
  EXPECT_EQ(capture.Count("Assertion failure <_query.get()>"), 2u);
}

TEST_F(DatabaseTest, QueryIntegerCases) {
  Exec("create table T (a integer)");
  DatabaseHandle handle(*_pool);
  // A query that returns no rows yields 0, not an error.
  EXPECT_EQ(handle.QueryInteger("select a from T"), 0);
  {
    ExpectedErrors expected({"Database Error: sql error 1: <incomplete input>", "Assertion failure <_stmt>"});
    // Text that fails to prepare yields -1. It logs both the SQL error and an assertion on the
    // missing statement.
    EXPECT_EQ(handle.QueryInteger("select nonsense from"), -1);
  }
  ASSERT_TRUE(handle.ExecuteSimple("insert into T values (5000000000)"));
  // 5000000000 does not fit in 32 bits, so only the 64-bit getter can return it.
  EXPECT_EQ(handle.QueryInteger64("select max(a) from T"), 5000000000LL);
  // Both values come from the last insert: one row changed, and it took rowid 1 in the empty
  // table.
  EXPECT_EQ(handle.GetChangedRowCount(), 1);
  EXPECT_EQ(handle.GetLastInsertRowId(), 1);
}

TEST_F(DatabaseTest, PreparedStatementsBindExecuteAndReset) {
  Exec("create table T (i integer, j integer, r real, s text, b blob, n)");
  DatabaseHandle handle(*_pool);
  DatabaseStatement insert(handle, "insert into T values (?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert.IsPrepared());
  const char blob[] = {'x', '\0', 'y'};
  // One prepared insert runs three times. Reset after each Execute makes it runnable again, and
  // every parameter is bound afresh on each pass.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(insert.BindInteger(1, i));
    ASSERT_TRUE(insert.BindInteger64(2, (1LL << 40) + i));
    ASSERT_TRUE(insert.BindDouble(3, i / 2.0));
    ASSERT_TRUE(insert.BindString(4, "it's"));
    // sizeof blob is 3, counting the embedded zero byte; the length(b) = 3 check below relies on
    // that.
    ASSERT_TRUE(insert.BindBlob(5, blob, sizeof blob));
    ASSERT_TRUE(insert.BindNull(6));
    ASSERT_TRUE(insert.Execute());
    ASSERT_TRUE(insert.Reset());
  }
  {
    ExpectedErrors expected("Database Error: unknown return code 25");
    // Index 7 is past the six placeholders, so the bind fails and the raw SQLite code is traced.
    EXPECT_FALSE(insert.BindInteger(7, 1));
  }
  // 'it''s' is SQL's escaped form of it's, the text bound above.
  EXPECT_EQ(handle.QueryInteger("select count(*) from T where s = 'it''s' and length(b) = 3 and n is null"), 3);
  // The largest j comes from the last pass: 2^40 + 2.
  EXPECT_EQ(handle.QueryInteger64("select max(j) from T"), (1LL << 40) + 2);
}

// A statement taken with KeptOnConnection is kept by the connection under its text and reused on
// later takes. A second simultaneous take of the same text gets a statement of its own.
TEST_F(DatabaseTest, KeptStatementsArePreparedOncePerConnectionAndComeBackClean) {
  Exec("create table T (k text, v integer)");
  const std::string insert = "insert into T values (?, ?)";
  const std::string select = "select v from T where k = ?";
  sqlite3_stmt* first = nullptr;
  {
    DatabaseHandle handle(*_pool);
    for (int i = 0; i < 3; ++i) {
      // Each pass takes the insert by its text again; the count at the end shows that it was
      // prepared only once.
      DatabaseStatement statement(handle, insert, DatabaseStatement::KeptOnConnection());
      ASSERT_TRUE(statement.IsPrepared());
      std::string key = "key-" + std::to_string(i);
      ASSERT_TRUE(statement.BindString(1, key.c_str()));
      ASSERT_TRUE(statement.BindInteger(2, i));
      ASSERT_TRUE(statement.Execute());
    }
    // The same text taken twice at once: the second is a statement of its
    // own, and only one of the two is kept when they come back.
    DatabaseQuery outer(handle, select, DatabaseStatement::KeptOnConnection());
    DatabaseQuery inner(handle, select, DatabaseStatement::KeptOnConnection());
    ASSERT_TRUE(outer.BindString(1, "key-1") && inner.BindString(1, "key-2"));
    // Both queries step at the same time, which works only because inner is not outer's statement.
    ASSERT_TRUE(outer.NextRow(0, nullptr) && inner.NextRow(0, nullptr));
    EXPECT_EQ(outer.GetInteger(0), 1);
    EXPECT_EQ(inner.GetInteger(0), 2);
    // With null, sqlite3_next_stmt returns one of the connection's prepared statements; later it
    // is only checked to be non-null.
    first = sqlite3_next_stmt(handle.GetConnection(), nullptr);
  }
  {
    // Back on the same connection: the kept statement left stepping is
    // reset and unbound, so it holds no snapshot and no caller's text.
    DatabaseHandle handle(*_pool);
    DatabaseQuery query(handle, select, DatabaseStatement::KeptOnConnection());
    // The parameter is now unbound, so k = NULL matches no row.
    EXPECT_TRUE(query.NextRow(0, nullptr) == false);
    // Rewind resets the query so it can be bound and stepped again.
    query.Rewind();
    ASSERT_TRUE(query.BindString(1, "key-0"));
    ASSERT_TRUE(query.NextRow(0, nullptr));
    EXPECT_EQ(query.GetInteger(0), 0);
    EXPECT_NE(first, nullptr);
    int statements = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(handle.GetConnection(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(handle.GetConnection(), s))
      ++statements;
    // This count only means something because the pool gives this handle the same connection as
    // the block above.
    EXPECT_EQ(statements, 2) << "the insert and one select, nothing prepared again";
  }
  {
    ExpectedErrors expected({"Database Error: sql error", "Assertion failure <_stmt>"});
    DatabaseHandle handle(*_pool);
    DatabaseStatement broken(handle, std::string("insert into Missing values (1)"),
                             DatabaseStatement::KeptOnConnection());
    // Preparing against a missing table fails, so even a kept statement reports not prepared; the
    // SQL error and an assertion are logged.
    EXPECT_FALSE(broken.IsPrepared());
  }
  // Closing the pool finalises the kept statements with their connections.
  _pool.reset();
}

TEST_F(DatabaseTest, ResultCodesAreLoggedWithTheCallersLocation) {
  Exec("create table T (a integer not null)");
  TraceCapture capture;
  ExpectedErrors expected("Database Error: ");
  DatabaseHandle handle(*_pool);
  DatabaseStatement insert(handle, "insert into T values (null)");
  EXPECT_FALSE(insert.Execute());
  EXPECT_EQ(capture.Count("Database Error: Constraint Violation (???:0)"), 1u);
  // The detail line carries SQLite's extended code and its message.
  EXPECT_EQ(capture.Count("Database Error Detail: sql error 1299: <NOT NULL constraint failed: T.a>"), 1u);
  // The statement stays prepared; reset repeats the step's error, then it runs again.
  EXPECT_FALSE(insert.Reset());
  // Execute takes an optional line and file, which are printed at the end of the error line.
  EXPECT_FALSE(insert.Execute(12, "caller.cpp"));
  EXPECT_EQ(capture.Count("Database Error: Constraint Violation (caller.cpp:12)"), 1u);

  capture.Clear();
  // TraceReturnCode logs a given code directly. Extended I/O codes print their number, and the
  // plain I/O code suggests turning extended codes on. SQLITE_FULL has no message of its own and
  // prints as unknown return code 13.
  handle.TraceReturnCode(SQLITE_IOERR_READ, 3, "io.cpp");
  handle.TraceReturnCode(SQLITE_IOERR, 4, "io.cpp");
  handle.TraceReturnCode(SQLITE_BUSY, 5, "io.cpp");
  handle.TraceReturnCode(SQLITE_MISUSE, 6, "io.cpp");
  handle.TraceReturnCode(SQLITE_FULL, 7, "io.cpp");
  handle.TraceReturnCode(SQLITE_DONE, 8, "io.cpp");
  EXPECT_EQ(capture.Count("disk I/O error occurred, extended code: 266. (io.cpp:3)"), 1u);
  EXPECT_EQ(capture.Count("disk I/O error occurred - Try running with extended_result_codes.(io.cpp:4)"), 1u);
  EXPECT_EQ(capture.Count("Database Error: database busy (io.cpp:5)"), 1u);
  EXPECT_EQ(capture.Count("Database Error: database misuse (io.cpp:6)"), 1u);
  EXPECT_EQ(capture.Count("Database Error: unknown return code 13  (io.cpp:7)"), 1u);
  // Six codes are traced, but only five detail lines are expected.
  EXPECT_EQ(capture.Count("Database Error Detail"), 5u);
  // GetLastReturnCode reports the code traced most recently.
  EXPECT_EQ(handle.GetLastReturnCode(), SQLITE_DONE);
}

TEST_F(DatabaseTest, StatementThatDoesNotPrepareIsLoggedAndRefused) {
  TraceCapture capture;
  ExpectedErrors expected({"Database Error: sql error 1", "Assertion failure <_stmt>"});
  DatabaseHandle handle(*_pool);
  DatabaseStatement statement(handle, "select from where");
  EXPECT_FALSE(statement.IsPrepared());
  // Execute on the unprepared statement is refused with a second assertion on _stmt, which makes
  // two.
  EXPECT_FALSE(statement.Execute());
  EXPECT_EQ(capture.Count("SqliteDatabase: Query(): prepare query <select from where> failed with error 1"), 1u);
  EXPECT_EQ(capture.Count("Database Error: sql error 1"), 1u);
  EXPECT_EQ(capture.Count("Assertion failure <_stmt>"), 2u);
  capture.Clear();
  // Text that holds only a comment prepares to no statement, and that is logged as failed or
  // empty.
  DatabaseStatement empty(handle, "  -- only a comment");
  EXPECT_EQ(capture.Count("failed or is empty"), 1u);
}

TEST_F(DatabaseTest, UnopenableFileFailsEveryOperation) {
  // As root, a directory is the one dependable way to make a path unopenable.
  ASSERT_EQ(mkdir(_path.c_str(), 0700), 0);
  TraceCapture capture;
  ExpectedErrors expected({"SqliteDatabase: GetHandle() failed to connect", "Received NULL handle from GetHandle()",
                           "Assertion failure <", "BeginTransaction(): SQL error on BEGIN TRANSACTION"});
  EXPECT_FALSE(_pool->CanConnect());
  DatabaseHandle handle(*_pool);
  EXPECT_FALSE(handle.IsValid());
  // Borrowing one handle logs two attempts to open the file.
  EXPECT_EQ(capture.Count("Received NULL handle from GetHandle(), trying to open DB file"), 2u);
  EXPECT_GE(capture.Count("SqliteDatabase: GetHandle() failed to connect"), 2u);
  // Each operation on the invalid handle returns its neutral value: false, -1 or 0.
  EXPECT_FALSE(handle.ExecuteSimple("create table T (a)"));
  EXPECT_FALSE(handle.BeginQuery("select 1"));
  EXPECT_EQ(handle.QueryInteger("select 1"), -1);
  EXPECT_EQ(handle.GetChangedRowCount(), 0);
  EXPECT_EQ(handle.GetLastInsertRowId(), 0);
  EXPECT_FALSE(handle.BeginTransaction());
  // Each statement built on the null connection logs this line; at least three of the calls above
  // build one.
  EXPECT_GE(capture.Count("DatabaseStatement::DatabaseStatement: error: handle is null"), 3u);
}

TEST_F(DatabaseTest, WritersOnTwoThreadsWaitForEachOther) {
  Exec("create table T (a integer)");
  DatabaseHandle holder(*_pool);
  // The exclusive transaction holds the write lock until the commit below.
  ASSERT_TRUE(holder.ExecuteSimple("BEGIN EXCLUSIVE TRANSACTION"));
  // The writer's new connection cannot set its synchronous mode on the locked file.
  ExpectedErrors expected("SqliteDatabase: <PRAGMA synchronous=1> failed. Error: 5");
  // The insert is expected to succeed, so the writer's connection waits out the lock instead of
  // failing at once.
  std::thread writer([this] {
    DatabaseHandle handle(*_pool);
    EXPECT_TRUE(handle.ExecuteSimple("insert into T values (1)"));
  });
  // The sleep gives the writer time to start waiting before the lock is released.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(holder.ExecuteSimple("COMMIT TRANSACTION"));
  writer.join();
  EXPECT_EQ(holder.QueryInteger("select count(*) from T"), 1);
}

// Two handles held at once need two connections. Both are free when the pool closes, and its
// destructor logs how many it closed.
TEST_F(DatabaseTest, ClosingThePoolClosesItsFreeConnections) {
  { DatabaseHandle a(*_pool), b(*_pool); }
  TraceCapture capture;
  _pool.reset();
  EXPECT_EQ(capture.Count("Closed 2 database handles for " + _path), 1u);
}

}  // namespace
