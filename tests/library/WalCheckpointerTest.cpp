// The log of a database file copied back on a thread of its own while one
// connection keeps committing: the file takes the pages while the
// connection never checkpoints itself until the log is kBacklog times its
// checkpoint size, the log stays bounded, nothing committed is lost, and
// the connection gets its own checkpoints back.

#include "Shared/QelOpt/Database.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "app/library/WalCheckpointer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadTestHelpers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace {

const int kPageSize = 4096;

int64_t FileSize(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

class WalCheckpointerTest : public ::testing::Test {
 protected:
  WalCheckpointerTest() : _path(_folder.File("test.db")), _pool(new Database(QelFilePath(_path.c_str()))) {
    _writer = std::make_unique<DatabaseHandle>(*_pool);
    EXPECT_TRUE(_writer->ExecuteSimple("create table T (Id integer primary key, Data blob)"));
  }
  ~WalCheckpointerTest() override {
    _writer.reset();
    _pool.reset();
  }

  // One commit of about `pages` pages of new rows.
  void Commit(int pages) {
    ASSERT_TRUE(_writer->BeginTransaction());
    for (int i = 0; i < pages; ++i) ASSERT_TRUE(_writer->ExecuteSimple("insert into T (Data) values (randomblob(4000))"));
    ASSERT_TRUE(_writer->CommitTransaction());
    _rows += pages;
  }
  int64_t LogPages() { return FileSize(_path + "-wal") / kPageSize; }
  int64_t FilePages() { return FileSize(_path) / kPageSize; }

  TempFolder _folder;
  std::string _path;
  std::unique_ptr<Database> _pool;
  std::unique_ptr<DatabaseHandle> _writer;
  int _rows = 0;
};

TEST_F(WalCheckpointerTest, TheFileTakesTheLogBesideTheCommitsAndTheLogStaysBounded) {
  const int checkpointPages = _writer->QueryInteger("PRAGMA wal_autocheckpoint");
  ASSERT_GT(checkpointPages, 0);
  const int64_t emptyFile = FilePages();
  {
    WalCheckpointer checkpointer(*_pool, _writer->GetConnection());
    // Past the checkpoint size, still far below the backlog at which the
    // connection copies for itself: the pages reach the file anyway.
    while (LogPages() < checkpointPages + 100) Commit(50);
    EXPECT_TRUE(WaitFor([&] { return FilePages() > emptyFile + checkpointPages / 2; }))
        << "the file holds " << FilePages() << " pages";

    // A long run of commits: the log is started over again and again.
    for (int i = 0; i < 6 * WalCheckpointer::kBacklog * checkpointPages / 50; ++i) Commit(50);
    EXPECT_LE(LogPages(), (WalCheckpointer::kBacklog + 1) * checkpointPages);
  }
  EXPECT_EQ(_writer->QueryInteger("PRAGMA wal_autocheckpoint"), checkpointPages);
  EXPECT_EQ(_writer->QueryInteger("select count(*) from T"), _rows);
  DatabaseHandle reader(*_pool);
  ASSERT_TRUE(reader.BeginQuery("PRAGMA integrity_check"));
  ASSERT_TRUE(reader.NextRow());
  EXPECT_STREQ(reader.GetString("integrity_check"), "ok");
}

TEST_F(WalCheckpointerTest, AConnectionThatMakesNoCheckpointsIsLeftAlone) {
  ASSERT_EQ(_writer->QueryInteger("PRAGMA wal_autocheckpoint = 0"), 0);
  const int64_t emptyFile = FilePages();
  {
    WalCheckpointer checkpointer(*_pool, _writer->GetConnection());
    while (LogPages() < 1200) Commit(50);
  }
  EXPECT_EQ(FilePages(), emptyFile);
  EXPECT_EQ(_writer->QueryInteger("PRAGMA wal_autocheckpoint"), 0);
}

}  // namespace
