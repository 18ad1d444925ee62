#include "app/dialogs/QuickFileCounterManager.h"
#include "app/dialogs/QuickFileCounterThread.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

std::string SourceDir() {
  const char* dir = getenv("BRELLOW_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// One tree for the whole suite: making 250 files per test would dominate.
class QuickFileCounterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    _tree = new TempFolder;
    const std::string command = SourceDir() + "/tests/dialogs/make-count-tree " + _tree->Path() + " 250";
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    // The closed folder must open again for the clean-up.
    system(("chmod -R u+rwx " + _tree->Path()).c_str());
    delete _tree;
  }

  static std::string Folder(const char* name) { return _tree->Path() + "/" + name; }

  // The signals of one count, in order: "P<n>", "F<folder>=<n>", "T<n>".
  static std::vector<std::string> Count(int mode, const std::vector<std::string>& folders) {
    std::vector<QelFilePath> paths;
    for (const std::string& folder : folders) paths.emplace_back(folder.c_str());
    QuickFileCounterThread thread(nullptr, mode, paths);
    std::vector<std::string> seen;
    QObject::connect(&thread, &QuickFileCounterThread::ProgressCount,
                     [&seen](unsigned int n) { seen.push_back("P" + std::to_string(n)); });
    QObject::connect(&thread, &QuickFileCounterThread::FolderCount, [&seen](const QString& folder, unsigned int n) {
      seen.push_back("F" + folder.toStdString() + "=" + std::to_string(n));
    });
    QObject::connect(&thread, &QuickFileCounterThread::FinalCount,
                     [&seen](unsigned int n) { seen.push_back("T" + std::to_string(n)); });
    thread.start();
    EXPECT_TRUE(thread.wait(60000));
    QCoreApplication::processEvents();
    return seen;
  }

  static TempFolder* _tree;
};

TempFolder* QuickFileCounterTest::_tree = nullptr;

// The rules of the count over a tree with every kind of entry, and the
// order of the signals.
TEST_F(QuickFileCounterTest, CountsMusicCandidatesAndReportsInOrder) {
  // The string class reports the name that is not UTF-8 twice.
  ExpectedErrors expected({"Invalid UTF-8 string", "look_ahead_len", "calling realpath() on file"});
  TraceCapture trace;
  const std::string root = Folder("root");
  const struct {
    const char* name;
    int mode;
    std::vector<std::string> folders;
    std::vector<std::string> emitted;
  } cases[] = {
      // a.mp3, B.FLAC, sub/c.ogg, sub/d.wav and the link x.txt, typed by
      // its target's name; not the tiny, hidden, unknown, FIFO, broken,
      // badly named or looping entries.
      {"mixed tree", 0, {root}, {"F" + root + "=5", "T5"}},
      {"no folders", 0, {}, {"T0"}},
      {"iTunes walks nothing", 2, {root}, {"T0"}},
      {"Windows Media Player walks nothing", 3, {root}, {"T0"}},
      {"progress every 100", 0, {Folder("big"), Folder("after")},
       {"P100", "P200", "F" + Folder("big") + "=250", "F" + Folder("after") + "=2", "T252"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Count(c.mode, c.folders), c.emitted);
  }
  EXPECT_GT(trace.Count("directory already processed"), 0u);
  EXPECT_GT(trace.Count("not a regular file"), 0u);
  EXPECT_GT(trace.Count("skipped due to conversion errors"), 0u);
  EXPECT_EQ(trace.Count("e.mp3"), 0u);
}

// A folder no one may read ends the walk above it, and only there: the
// next root is counted in full. Run as an unprivileged user, since root
// reads every folder.
TEST_F(QuickFileCounterTest, UnreadableFolderStopsOnlyItsParents) {
  const std::string tool = std::string(BRELLOW_COUNT_FOLDERS);
  const std::string user = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  const std::string output = RunCommand(user + tool + " " + Folder("locked") + " " + Folder("after") + " 2>&1");
  unsigned int locked = 99;
  unsigned int after = 99;
  unsigned int total = 99;
  EXPECT_EQ(sscanf(output.c_str(), "%*[^\t]\t%u\n%*[^\t]\t%u\nfinal\t%u", &locked, &after, &total), 3) << output;
  EXPECT_LE(locked, 1u) << output;
  EXPECT_EQ(after, 2u) << output;
  EXPECT_EQ(total, locked + 2) << output;
}

// Folders asked for while a count runs are counted together by the next
// thread, once each and in byte order.
TEST_F(QuickFileCounterTest, ManagerCountsPendingFoldersOnce) {
  QuickFileCounterManager manager(nullptr);
  QSignalSpy counts(&manager, &QuickFileCounterManager::FolderCount);
  const std::string big = Folder("big");
  manager.countFolders({QelFilePath(big.c_str())});
  manager.countFolders({QelFilePath(Folder("big/part1").c_str()), QelFilePath(big.c_str()),
                        QelFilePath(Folder("after").c_str()), QelFilePath(Folder("big/part1").c_str())});
  QElapsedTimer clock;
  clock.start();
  while (counts.size() < 3 && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // Any late fourth result would show here.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  std::vector<std::pair<std::string, unsigned int>> seen;
  for (const QList<QVariant>& count : counts) seen.emplace_back(count[0].toString().toStdString(), count[1].toUInt());
  const std::vector<std::pair<std::string, unsigned int>> wanted = {
      {big, 250}, {Folder("after"), 2}, {Folder("big/part1"), 50}};
  EXPECT_EQ(seen, wanted);
}

// An owner may go while a count runs: the count stops and is waited for.
TEST_F(QuickFileCounterTest, DestroyedManagerStopsItsCount) {
  // A count may reach "root", with its badly named and broken entries,
  // before its owner goes.
  ExpectedErrors expected({"Invalid UTF-8 string", "look_ahead_len", "calling realpath() on file"});
  for (int i = 0; i < 5; ++i) {
    auto* manager = new QuickFileCounterManager(nullptr);
    manager->countFolders({QelFilePath(Folder("big").c_str()), QelFilePath(Folder("root").c_str())});
    delete manager;
  }
  QCoreApplication::processEvents();
}

}  // namespace
