/*
 * Exercises SqliteDatabase through a subclass that records the schema steps it is asked to run,
 * then checks the resulting file with raw sqlite3 calls made outside the class. Each fixture names
 * its file inside a TempFolder, and helpers build files at a chosen schema version by initialising
 * at 63 and then rewriting the SCHEMA row by hand. The tests cover creation, reopening and
 * step-by-step upgrades. They also cover the cases in which the file is thrown away and rebuilt,
 * and those in which a busy, unreadable or unverifiable file must stay on disk. TraceCapture
 * counts log lines, and ExpectedErrors declares which error traces a test may emit.
 */
#include "Shared/QelOpt/Database.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/SqliteDatabase.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

// A database with one table of its own; each upgrade step adds a row to
// STEPS so tests can see which steps ran and whether they were kept.
class VersionedDatabase : public SqliteDatabase {
 public:
  // Records that table creation ran and whether the handle was inside a transaction at that
  // moment. The create-table result is returned, so a failure here reaches InitializeDatabase.
  bool InitializeTables(DatabaseHandle& handle) override {
    tablesCreated = true;
    inTransaction = handle.InTransaction();
    return handle.ExecuteSimple("create table STEPS (step integer)");
  }
  // Every call is logged as a (from, to) pair before anything else, so a failing step still shows
  // up in steps. inTransaction is AND-ed, so one step run outside a transaction leaves it false.
  // Returning false for failingStep models a step that cannot complete; otherwise a row holding
  // the target version goes into STEPS, e.g. step 60 to 61 inserts 61.
  bool UpgradeSchema(DatabaseHandle& handle, int from, int to) override {
    steps.emplace_back(from, to);
    inTransaction = inTransaction && handle.InTransaction();
    if (from == failingStep) return false;
    char sql[64];
    snprintf(sql, sizeof sql, "insert into STEPS values (%d)", to);
    return handle.ExecuteSimple(sql);
  }
  // The reset flag lets a test ask the base class to discard the file even when its version is
  // current.
  bool NeedToResetDatabase(DatabaseHandle&, time_t) override { return reset; }

  bool tablesCreated = false;
  // Starts true so that the AND in UpgradeSchema reflects only the steps it sees; InitializeTables
  // overwrites it.
  bool inTransaction = true;
  bool reset = false;
  // -1 matches no step, so by default every upgrade succeeds; 0 makes the step from an empty file
  // fail.
  int failingStep = -1;
  std::vector<std::pair<int, int>> steps;
};

class SqliteDatabaseTest : public ::testing::Test {
 public:
  SqliteDatabaseTest() : _path(_folder.File("ServerDatabase.db")) {}

  QelFilePath Path() const { return QelFilePath(_path.c_str()); }

  // Opens the file directly, outside the class under test.
  int QueryInt(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(_path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    // -1 comes back when the statement does not prepare or yields no row, e.g. when SCHEMA is
    // absent.
    int value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      value = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(_path.c_str(), &db);
    // The failing SQL text is attached to the assertion message.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  // A file at `version` made by the class itself, then moved back by hand.
  void MakeFileAtVersion(int version) {
    {
      // The inner scope destroys db before the raw update opens the file.
      VersionedDatabase db;
      // Building at 63 through the class gives a real SCHEMA row and STEPS table. Only
      // SchemaVersion is rewritten afterwards, so the signature and creation date stay as the
      // class wrote them.
      ASSERT_TRUE(db.InitializeDatabase(Path(), 63));
    }
    Exec("update SCHEMA set SchemaVersion = " + std::to_string(version));
  }
  void WriteFile(const std::string& bytes) {
    // Overwrites the path with arbitrary bytes, so sqlite will not recognise the file as a
    // database.
    FILE* f = fopen(_path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }

  TempFolder _folder;
  std::string _path;
};

TEST_F(SqliteDatabaseTest, NewFileGetsItsSchemaRowInOneTransaction) {
  TraceCapture capture;
  VersionedDatabase db;
  // Taken before initialisation so the stored creation date can be checked as not earlier than the
  // start of the test.
  time_t before = time(nullptr);
  ASSERT_TRUE(db.InitializeDatabase(Path(), 63));
  EXPECT_TRUE(db.IsInitialized());
  EXPECT_TRUE(db.IsNewDatabase());
  EXPECT_TRUE(db.tablesCreated);
  EXPECT_TRUE(db.inTransaction);
  EXPECT_NE(db.GetDatabaseSignature(), 0);
  EXPECT_GE(db.GetCreationDate(), before);
  EXPECT_EQ(capture.Count("SqliteDatabase <" + _path + "> database initialized with SCHEMA 63"), 1u);
  // The new file is expected to be readable and writable by its owner only.
  EXPECT_EQ(FileMode(_path), 0600u);

  EXPECT_EQ(QueryInt("select SchemaVersion from SCHEMA"), 63);
  EXPECT_EQ(QueryInt("select Signature from SCHEMA"), db.GetDatabaseSignature());
  EXPECT_EQ(QueryInt("select CreationDate from SCHEMA"), static_cast<int>(db.GetCreationDate()));
  // Compares the exact DDL text stored in sqlite_master, so any change to the SCHEMA table
  // definition must also change this string.
  EXPECT_EQ(QueryInt("select count(*) from sqlite_master where sql = 'CREATE TABLE SCHEMA ( SchemaVersion integer "
                     "primary key not null, Signature integer, CreationDate integer )'"),
            1);
}

TEST_F(SqliteDatabaseTest, CurrentFileIsOpenedAndVerified) {
  int signature = 0;
  {
    VersionedDatabase db;
    ASSERT_TRUE(db.InitializeDatabase(Path(), 63));
    // Kept from the first creation to prove that reopening reads the existing row rather than
    // writing a new one.
    signature = db.GetDatabaseSignature();
  }
  TraceCapture capture;
  VersionedDatabase db;
  ASSERT_TRUE(db.InitializeDatabase(Path(), 63));
  EXPECT_FALSE(db.IsNewDatabase());
  EXPECT_FALSE(db.tablesCreated);
  EXPECT_EQ(db.GetDatabaseSignature(), signature);
  EXPECT_EQ(capture.Count("initialized with SCHEMA"), 0u);

  capture.Clear();
  // A second call on an initialised object still returns true but logs the repeat.
  EXPECT_TRUE(db.InitializeDatabase(Path(), 63));
  EXPECT_EQ(capture.Count("SqliteDatabase: InitializeDatabase() invoked more than once"), 1u);
}

TEST_F(SqliteDatabaseTest, OlderFileIsUpgradedOneStepAtATime) {
  MakeFileAtVersion(60);
  int signature = QueryInt("select Signature from SCHEMA");
  int created = QueryInt("select CreationDate from SCHEMA");
  VersionedDatabase db;
  ASSERT_TRUE(db.InitializeDatabase(Path(), 63));
  // From 60 to 63 the class calls UpgradeSchema once per version: three calls, each from n to n+1.
  std::vector<std::pair<int, int>> expected = {{60, 61}, {61, 62}, {62, 63}};
  EXPECT_EQ(db.steps, expected);
  EXPECT_TRUE(db.inTransaction) << "every step runs inside a transaction";
  EXPECT_FALSE(db.IsNewDatabase());
  EXPECT_EQ(QueryInt("select SchemaVersion from SCHEMA"), 63);
  // The upgrade rewrites only the version; signature and creation date are unchanged.
  EXPECT_EQ(QueryInt("select Signature from SCHEMA"), signature);
  EXPECT_EQ(QueryInt("select CreationDate from SCHEMA"), created);
  // One STEPS row per step shows that all three were committed.
  EXPECT_EQ(QueryInt("select count(*) from STEPS"), 3);
}

TEST_F(SqliteDatabaseTest, UnusableFilesAreRecreated) {
  auto newer = [](SqliteDatabaseTest* t) { t->MakeFileAtVersion(64); };
  auto failedStep = [](SqliteDatabaseTest* t) { t->MakeFileAtVersion(60); };
  auto current = [](SqliteDatabaseTest* t) { t->MakeFileAtVersion(63); };
  auto notADatabase = [](SqliteDatabaseTest* t) { t->WriteFile(std::string(4096, 'x')); };
  auto noSchemaTable = [](SqliteDatabaseTest* t) { t->Exec("create table OTHER (a)"); };
  auto schemaWithoutRow = [](SqliteDatabaseTest* t) {
    t->MakeFileAtVersion(63);
    t->Exec("delete from SCHEMA");
  };
  struct Row {
    const char* name;
    void (*prepare)(SqliteDatabaseTest*);
    bool reset;
    int failingStep;
    std::vector<std::pair<int, int>> steps;
  };
  // Each row gives how the file is prepared, the flags handed to the subclass and the steps
  // expected before the file is given up. "failed step" starts at 60 and fails at 61, so only 60
  // to 61 and 61 to 62 are seen. A missing SCHEMA table and an empty SCHEMA both read as version
  // 0, whose step 0 to 1 is made to fail.
  std::vector<Row> rows = {
      {"newer version", newer, false, -1, {}},
      {"failed step", failedStep, false, 61, {{60, 61}, {61, 62}}},
      {"reset asked", current, true, -1, {}},
      {"not a database", notADatabase, false, -1, {}},
      {"no SCHEMA table", noSchemaTable, false, 0, {{0, 1}}},
      {"SCHEMA without row", schemaWithoutRow, false, 0, {{0, 1}}},
  };
  ExpectedErrors expected({"SqliteDatabase", "Database Error: ", "Assertion failure <_stmt>"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts without a file; for the "no SCHEMA table" row, Exec then creates a fresh
    // database holding only OTHER.
    remove(_path.c_str());
    row.prepare(this);
    // A log and its index left by a killed run of the old file must not be
    // replayed into the new one.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      FILE* left = fopen((_path + suffix).c_str(), "wb");
      ASSERT_NE(left, nullptr);
      fputs("left by the old file", left);
      fclose(left);
    }
    TraceCapture capture;
    VersionedDatabase db;
    db.reset = row.reset;
    db.failingStep = row.failingStep;
    // Each prepared file must end up replaced, so initialisation succeeds even though a step
    // failed.
    ASSERT_TRUE(db.InitializeDatabase(Path(), 63));
    EXPECT_EQ(db.steps, row.steps);
    EXPECT_TRUE(db.IsNewDatabase());
    EXPECT_TRUE(db.tablesCreated);
    // The expected text has two spaces after the colon and must match the logged message exactly.
    EXPECT_EQ(capture.Count("SqliteDatabase:  <" + _path + "> need to be unlinked"), 1u);
    EXPECT_EQ(QueryInt("select SchemaVersion from SCHEMA"), 63);
    // STEPS is empty even where steps had inserted rows, so nothing from the old file or its
    // leftover journal files survived.
    EXPECT_EQ(QueryInt("select count(*) from STEPS"), 0);
  }
}

TEST_F(SqliteDatabaseTest, BadFilesGiveAnErrorRecord) {
  WriteFile(std::string(4096, 'x'));
  ExpectedErrors expected({"SqliteDatabase", "Database Error: ", "Assertion failure <_stmt>"});
  {
    TraceCapture capture;
    VersionedDatabase db;
    ASSERT_TRUE(db.InitializeDatabase(Path(), 63));
    // sqlite's own error text for a non-database file shows up in the log at least once.
    EXPECT_GE(capture.Count("file is not a database"), 1u);
  }
  // The file rebuilt by the first block loses its SCHEMA row; with failingStep 0 the step from 0
  // fails and the file is rebuilt again.
  Exec("delete from SCHEMA");
  TraceCapture capture;
  VersionedDatabase db;
  db.failingStep = 0;
  ASSERT_TRUE(db.InitializeDatabase(Path(), 63));
  EXPECT_EQ(capture.Count("table SCHEMA holds no row"), 1u);
  EXPECT_EQ(capture.Matching("table SCHEMA holds no row")[0].level, 3);
}

TEST_F(SqliteDatabaseTest, FileThatCannotBeReadNowIsKept) {
  MakeFileAtVersion(63);
  int signature = QueryInt("select Signature from SCHEMA");
  // Another connection holds the file exclusively for longer than the busy
  // timeout: reading the version fails, and that must not count as version 0.
  // (With a write-ahead log only a connection in exclusive locking mode
  // keeps readers out.)
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(_path.c_str(), &holder), SQLITE_OK);
  // Exclusive locking mode keeps the lock after BEGIN EXCLUSIVE, so the class cannot even read the
  // version.
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  {
    TraceCapture capture;
    ExpectedErrors expected({"SqliteDatabase", "Database Error: database busy", "Assertion failure <_stmt>"});
    VersionedDatabase db;
    // Asks for 64 so that a version misread as 0 or 63 would trigger an upgrade and leave steps
    // non-empty.
    EXPECT_FALSE(db.InitializeDatabase(Path(), 64));
    EXPECT_FALSE(db.IsInitialized());
    EXPECT_TRUE(db.steps.empty());
    EXPECT_EQ(capture.Count("need to be unlinked"), 0u);
    EXPECT_EQ(capture.Count("Database Error: database busy"), 1u);
    EXPECT_EQ(capture.Count("cannot read schema version (error 5), file kept"), 1u);
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // Once the lock is released, the unchanged signature shows that the file was not replaced.
  EXPECT_EQ(QueryInt("select Signature from SCHEMA"), signature);
}

TEST_F(SqliteDatabaseTest, UpgradeThatCannotWriteNowKeepsTheFile) {
  MakeFileAtVersion(62);
  int signature = QueryInt("select Signature from SCHEMA");
  // Another connection writes for longer than the busy timeout: the version
  // reads, the step cannot write.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(_path.c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, so the version can still be read but the step's
  // insert cannot run.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    TraceCapture capture;
    ExpectedErrors expected({"SqliteDatabase", "Database Error: database busy", "RollbackTransaction()"});
    VersionedDatabase db;
    EXPECT_FALSE(db.InitializeDatabase(Path(), 63));
    // The single step 62 to 63 ran and its write failed; after the rollback the version stays 62.
    EXPECT_EQ(db.steps, (std::vector<std::pair<int, int>>{{62, 63}}));
    EXPECT_EQ(capture.Count("need to be unlinked"), 0u);
    EXPECT_EQ(capture.Count("upgrade from 62 failed now (error 5), file kept"), 1u);
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(QueryInt("select Signature from SCHEMA"), signature);
  EXPECT_EQ(QueryInt("select SchemaVersion from SCHEMA"), 62);
}

TEST_F(SqliteDatabaseTest, DirectoryInPlaceOfTheFileIsKept) {
  // A directory at the database path cannot be opened as a file and must not be removed to make
  // room.
  ASSERT_EQ(mkdir(_path.c_str(), 0700), 0);
  TraceCapture capture;
  ExpectedErrors expected({"SqliteDatabase", "Received NULL handle from GetHandle()", "Assertion failure <false>"});
  VersionedDatabase db;
  EXPECT_FALSE(db.InitializeDatabase(Path(), 63));
  EXPECT_EQ(capture.Count("file kept"), 1u);
  struct stat info;
  ASSERT_EQ(stat(_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(SqliteDatabaseTest, BaseClassCannotCreateTablesAndLeavesNoSchemaBehind) {
  TraceCapture capture;
  ExpectedErrors expected({"SqliteDatabase", "Database Error: sql error 1: <no such table: ", "Assertion failure <_stmt>"});
  {
    SqliteDatabase db;
    // The plain base class fails in InitializeTables, as the logged message shows.
    EXPECT_FALSE(db.InitializeDatabase(Path(), 63));
    EXPECT_EQ(capture.Count("SqliteDatabase <" + _path + "> INIT FAILURE: InitializeTables() failed"), 1u);
  }
  // The SCHEMA row was rolled back with the failed creation.
  EXPECT_EQ(QueryInt("select count(*) from sqlite_master"), 0);
  // Such a file is taken for a broken creation and made anew.
  VersionedDatabase db;
  EXPECT_TRUE(db.InitializeDatabase(Path(), 63));
  EXPECT_TRUE(db.IsNewDatabase());
}

TEST_F(SqliteDatabaseTest, ZeroSignatureFailsVerificationAndKeepsTheFile) {
  MakeFileAtVersion(63);
  // A zero signature makes verification fail; the file is kept, so its version stays 63.
  Exec("update SCHEMA set Signature = 0");
  TraceCapture capture;
  ExpectedErrors expected({"INIT FAILURE: : cannot verify schema version", "Assertion failure <_databaseSignature != 0>"});
  VersionedDatabase db;
  EXPECT_FALSE(db.InitializeDatabase(Path(), 63));
  EXPECT_EQ(capture.Count("SqliteDatabase <" + _path +
                          "> INIT FAILURE: : cannot verify schema version or signature is 0"),
            1u);
  EXPECT_EQ(capture.Count("Assertion failure <_databaseSignature != 0>"), 1u);
  EXPECT_EQ(QueryInt("select SchemaVersion from SCHEMA"), 63);
}

TEST_F(SqliteDatabaseTest, EmptyPathAndAccessorsBeforeInitialisation) {
  TraceCapture capture;
  ExpectedErrors expected({"Assertion failure <_isBaseInitialized>", "SqliteDatabase init FAILURE"});
  VersionedDatabase db;
  // Both accessors trip the _isBaseInitialized assertion once each, hence a count of 2, and return
  // false and 0.
  EXPECT_FALSE(db.IsNewDatabase());
  EXPECT_EQ(db.GetDatabaseSignature(), 0);
  EXPECT_EQ(capture.Count("Assertion failure <_isBaseInitialized>"), 2u);
  EXPECT_FALSE(db.InitializeDatabase(QelFilePath(""), 63));
  EXPECT_EQ(capture.Count("SqliteDatabase init FAILURE: database file specification is empty"), 1u);
}

}  // namespace
