// The file server's thread on real folders: it scans as soon as it starts,
// follows the change monitor, checks the configured roots and stops within
// one directory entry.

#include "app/library/FileServer.h"

#include "app/library/LocalFileDatabase.h"
#include "tests/library/ScanFixture.h"

#include <cstdio>
#include <memory>

namespace {

using scantest::MakeFolder;
using scantest::WriteTrack;

class FileServerTest : public ScanFixture {
 protected:
  FileServerTest() {
    // One step a second instead of five: the tests wait for passes.
    _config.SetOverrideConfigInt("RescanIntervalRootsSeconds", 5, 1, 100);
  }
  ~FileServerTest() override { Stop(); }

  FileServer& Start(uint32_t rescanInterval = 30) {
    _server = std::make_unique<FileServer>(QelFilePath(DatabaseFolder().c_str()), rescanInterval, 32);
    EXPECT_TRUE(_server->Startup());
    return *_server;
  }
  void Stop() {
    if (!_server) return;
    _server->Shutdown();
    EXPECT_TRUE(_server->WaitShutdownCompletion());
    _server.reset();
  }
  bool HasRow(const std::string& fileHandle) {
    return QueryInt("select count(*) from XFILES where RevisionDeleted is null and FileHandle = '" + fileHandle +
                    "'") == 1;
  }

  std::unique_ptr<FileServer> _server;
};

// Shuts the server down from the scan's own thread when the first revision
// closes.
class StopAtFirstRevision {
 public:
  explicit StopAtFirstRevision(Processor& server) : _server(server), _group(this, nullptr) {
    _group.Connect(PeerSignals::revisionClosed, &StopAtFirstRevision::OnRevisionClosed);
  }

 private:
  void OnRevisionClosed(int) { _server.Shutdown(); }

  Processor& _server;
  ConnectorGroup<StopAtFirstRevision> _group;
};

TEST_F(FileServerTest, StepsWaitTheLargerOfTheOverrideAndATwentiethOfTheInterval) {
  struct Case {
    int override;
    uint32_t rescanInterval;
    uint32_t step;
  } cases[] = {{5, 30, 5}, {1, 200, 10}, {1, 30, 1}, {0, 10, 1}};
  for (const Case& c : cases) {
    _config.SetOverrideConfigInt("RescanIntervalRootsSeconds", 5, c.override, 100);
    FileServer server(QelFilePath(DatabaseFolder().c_str()), c.rescanInterval, 32);
    EXPECT_EQ(server.StepInterval(), c.step) << c.override << " " << c.rescanInterval;
  }
}

// Without the fixture: the death test's child runs the test again from its
// start, and the folders the fixture made there would outlive the child.
TEST(FileServerDeathTest, WithoutADatabaseFolderTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FileServer(QelFilePath(), 30, 32), ::testing::ExitedWithCode(255), "");
}

TEST_F(FileServerTest, ScansAtOnceThenFollowsChangesIntoNewFolders) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteTrack(InRoot(std::to_string(i) + ".mp3"), i));
  Start();
  ASSERT_TRUE(WaitFor([&] { return _config.GetFirstScanComplete(); }));
  EXPECT_EQ(LiveFiles(), 3);

  // A folder made after start-up is watched: a file that arrives in it
  // later starts a pass of its own.
  MakeFolder(InRoot("New"));
  ASSERT_TRUE(WaitFor([&] { return HasRow("New"); }));
  TempFolder staging("/dev/shm");
  ASSERT_TRUE(WriteTrack(staging.File("song.mp3"), 10));
  ASSERT_EQ(rename(staging.File("song.mp3").c_str(), InRoot("New/song.mp3").c_str()), 0);
  EXPECT_TRUE(WaitFor([&] { return HasRow("New/song.mp3"); }));
}

TEST_F(FileServerTest, AShutdownStopsTheWalkWithinOneEntry) {
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(WriteTrack(InRoot(std::to_string(i) + ".mp3"), i));
  _server = std::make_unique<FileServer>(QelFilePath(DatabaseFolder().c_str()), 30, 32);
  StopAtFirstRevision stopper(*_server);
  ASSERT_TRUE(_server->Startup());
  EXPECT_TRUE(_server->WaitShutdownCompletion());

  // The 32nd row closed the revision; the walk took no further entry.
  EXPECT_EQ(QueryInt("select count(*) from XFILES"), 32);
  EXPECT_FALSE(_config.GetFirstScanComplete());
  EXPECT_EQ(_trace.Count("Local file scan"), 0u) << "an interrupted pass ends without a verdict";
  EXPECT_EQ(_trace.Count("FileServer::Process() returns"), 1u);
}

TEST_F(FileServerTest, ARemovedRootLosesItsRowsAtTheNextRootCheckAndComesBackUnderItsId) {
  std::string other = _folder.File("Other");
  MakeFolder(other);
  SetRoots({Root(), other});
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(WriteTrack(InRoot(std::to_string(i) + ".mp3"), i));
    ASSERT_TRUE(WriteTrack(other + "/" + std::to_string(i) + ".mp3", 10 + i));
  }
  Start(2);
  ASSERT_TRUE(WaitFor([&] { return _config.GetFirstScanComplete(); }));
  std::string otherId = QueryText("select Id from ROOTS where Directory = '" + other + "'");
  int revision = CurrentRevision();
  size_t passes = PassCount();

  _revisions.Clear();
  SetRoots({Root()});
  ASSERT_TRUE(WaitFor([&] { return !_revisions.Closed().empty(); }));
  EXPECT_EQ(_revisions.Closed(), (std::vector<int>{revision + 1}));
  EXPECT_EQ(RevisionsAfter(revision), "0|3") << "its folder row and two files";
  EXPECT_EQ(QueryInt("select count(*) from XFILES where RootId = " + otherId), 0);
  EXPECT_EQ(QueryInt("select Deleted from ROOTS where Id = " + otherId), 1);
  EXPECT_EQ(PassCount(), passes) << "a removal alone walks nothing";

  SetRoots({Root(), other});
  ASSERT_TRUE(WaitFor([&] { return QueryInt("select count(*) from XFILES where RootId = " + otherId) == 3; }));
  EXPECT_EQ(QueryRows("select Id, Deleted from ROOTS where Directory = '" + other + "'"), otherId + "|0");
}

}  // namespace
