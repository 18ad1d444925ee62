// The change monitor on real folders with the real inotify thread.

#include "app/library/FileSystemChangeMonitor.h"

#include "tests/library/ScanTestFiles.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class FileSystemChangeMonitorTestPeer {
 public:
  static std::mutex& Lock(FileSystemChangeMonitor& monitor) { return monitor._mutex; }
};

namespace {

using scantest::MakeFolder;

std::vector<std::string> Texts(const QelFilePathList& paths) {
  std::vector<std::string> texts;
  for (const QelFilePath& path : paths) texts.emplace_back(path.GetBytes());
  std::sort(texts.begin(), texts.end());
  return texts;
}

void Touch(const std::string& path) { close(open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600)); }

void Append(const std::string& path) {
  FILE* file = fopen(path.c_str(), "a");
  fputs("more", file);
  fclose(file);
}

class FileSystemChangeMonitorTest : public ::testing::Test {
 protected:
  FileSystemChangeMonitorTest() : _folder("/dev/shm") {
    MakeFolder(A());
    MakeFolder(B());
  }
  std::string A() const { return _folder.File("A"); }
  std::string B() const { return _folder.File("B"); }
  QelFilePathList Roots(const std::vector<std::string>& roots) {
    QelFilePathList paths;
    for (const std::string& root : roots) paths.emplace_back(root.c_str());
    return paths;
  }

  // Waits until the monitor reports exactly `expected` as changed, taking
  // every report on the way.
  bool ReportsChanged(const std::vector<std::string>& expected) {
    std::vector<std::string> seen;
    bool matched = WaitFor([&] {
      QelFilePathList changed;
      EXPECT_TRUE(_monitor.GetChangedDirectories(changed));
      for (const std::string& root : Texts(changed))
        if (std::find(seen.begin(), seen.end(), root) == seen.end()) seen.push_back(root);
      std::sort(seen.begin(), seen.end());
      return seen == expected;
    });
    if (!matched) ADD_FAILURE() << "changed roots seen: " << ::testing::PrintToString(seen);
    return matched;
  }
  // Events come in order: once `marker` (a file in root A) is reported with
  // no other root before it, what was done before it went unnoticed.
  bool NothingElseBefore(const std::string& marker) {
    Touch(marker);
    return ReportsChanged({A()});
  }
  std::vector<std::string> Unwatched() {
    QelFilePathList unwatched;
    _monitor.GetUnwatchedDirectories(unwatched);
    return Texts(unwatched);
  }

  TempFolder _folder;
  TraceCapture _trace;
  FileSystemChangeMonitor _monitor;
};

TEST_F(FileSystemChangeMonitorTest, EveryKindOfChangeMarksItsRootOnce) {
  MakeFolder(A() + "/Album");
  Touch(A() + "/Album/existing.mp3");
  Touch(B() + "/b.mp3");
  _monitor.ResetDirectories(Roots({A(), B()}));

  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"create", [&] { Touch(A() + "/Album/new.mp3"); }},
      {"write", [&] { Append(A() + "/Album/existing.mp3"); }},
      {"move within", [&] { rename((A() + "/Album/new.mp3").c_str(), (A() + "/moved.mp3").c_str()); }},
      {"delete", [&] { unlink((A() + "/moved.mp3").c_str()); }},
      {"a burst",
       [&] {
         for (int i = 0; i < 50; ++i) Touch(A() + "/Album/burst-" + std::to_string(i));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_TRUE(ReportsChanged({A()}));
  }

  // Neither attributes nor reading are changes.
  chmod((B() + "/b.mp3").c_str(), 0640);
  scantest::SetModified(B() + "/b.mp3", scantest::Settled());
  close(open((B() + "/b.mp3").c_str(), O_RDONLY));
  EXPECT_TRUE(NothingElseBefore(A() + "/marker"));

  // Changes in both roots between two looks mark both.
  Touch(A() + "/one");
  Touch(B() + "/two");
  EXPECT_TRUE(ReportsChanged({A(), B()}));
}

TEST_F(FileSystemChangeMonitorTest, FoldersCreatedLaterAreWatchedButNotHiddenOrLinkedOnes) {
  TempFolder outside("/dev/shm");
  MakeFolder(outside.File("Target"));
  MakeFolder(B() + "/.hidden");
  ASSERT_EQ(symlink(outside.File("Target").c_str(), (B() + "/Linked").c_str()), 0);
  _monitor.ResetDirectories(Roots({A(), B()}));

  MakeFolder(B() + "/New");
  EXPECT_TRUE(ReportsChanged({B()}));
  MakeFolder(B() + "/New/Deeper");
  EXPECT_TRUE(ReportsChanged({B()}));
  Touch(B() + "/New/Deeper/song.mp3");
  EXPECT_TRUE(ReportsChanged({B()})) << "a folder made after the start is watched, and the ones below it";

  // A tree moved in whole is watched down to its leaves.
  TempFolder staging("/dev/shm");
  MakeFolder(staging.File("Tree"));
  MakeFolder(staging.File("Tree/Leaf"));
  ASSERT_EQ(rename(staging.File("Tree").c_str(), (B() + "/Tree").c_str()), 0);
  EXPECT_TRUE(ReportsChanged({B()}));
  Touch(B() + "/Tree/Leaf/song.mp3");
  EXPECT_TRUE(ReportsChanged({B()}));

  Touch(B() + "/.hidden/inside");
  Touch(outside.File("Target/behind-the-link"));
  EXPECT_TRUE(NothingElseBefore(A() + "/marker"));
}

TEST_F(FileSystemChangeMonitorTest, RootsThatCannotBeWatchedAreReportedForTimedRescans) {
  ExpectedErrors expected("opendir() returned error");
  _monitor.ResetDirectories(Roots({A(), _folder.File("missing")}));
  QelFilePathList changed;
  EXPECT_TRUE(_monitor.GetChangedDirectories(changed)) << "the roots that can be watched are";
  EXPECT_EQ(Unwatched(), (std::vector<std::string>{_folder.File("missing")}));

  // A root folder deleted while watched stops reporting: it says so.
  Touch(A() + "/file");
  ASSERT_TRUE(ReportsChanged({A()}));
  ASSERT_EQ(nftw(
                A().c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 4,
                FTW_DEPTH | FTW_PHYS),
            0);
  EXPECT_TRUE(ReportsChanged({A()}));
  EXPECT_TRUE(WaitFor([&] { return Unwatched().size() == 2; }));
  EXPECT_EQ(_trace.Count("root folder <" + A() + "> is no longer watched"), 1u);

  // Watching anew clears the list of what is back.
  MakeFolder(A());
  _monitor.ResetDirectories(Roots({A()}));
  EXPECT_TRUE(Unwatched().empty());
}

TEST_F(FileSystemChangeMonitorTest, LostEventsCountAsAChangeInEveryRoot) {
  _monitor.ResetDirectories(Roots({A(), B()}));
  {
    // The thread blocks on the lock at its first event while the kernel's
    // queue (16384 events by default) overflows.
    std::lock_guard<std::mutex> hold(FileSystemChangeMonitorTestPeer::Lock(_monitor));
    FILE* limit = fopen("/proc/sys/fs/inotify/max_queued_events", "r");
    int queued = 16384;
    if (limit != nullptr) {
      if (fscanf(limit, "%d", &queued) != 1) queued = 16384;
      fclose(limit);
    }
    // Two events a round, and room for the one read (at most 64 KiB of
    // events) the thread may have taken before it blocked.
    std::string path = A() + "/churn";
    for (int i = 0; i < queued / 2 + 2100; ++i) {
      Touch(path);
      unlink(path.c_str());
    }
  }
  EXPECT_TRUE(ReportsChanged({A(), B()}));
  EXPECT_TRUE(WaitFor([&] { return _trace.Count("events were lost") == 1; }));
}

TEST_F(FileSystemChangeMonitorTest, ResettingReplacesTheWatchesAndTheThread) {
  QelFilePathList changed;
  _monitor.ResetDirectories({});
  EXPECT_FALSE(_monitor.GetChangedDirectories(changed)) << "nothing to watch: inactive";
  EXPECT_TRUE(changed.empty());

  // Counted against the first watching thread, not from zero: sanitizers
  // start threads of their own beside the first one the process makes.
  int idle = ThreadCount();
  _monitor.ResetDirectories(Roots({A()}));
  int watching = ThreadCount();
  EXPECT_GT(watching, idle);
  _monitor.ResetDirectories(Roots({B()}));
  EXPECT_EQ(SettledThreadCount(watching), watching) << "the old thread is gone, one new one runs";
  Touch(A() + "/not-watched-any-more");
  Touch(B() + "/watched");
  EXPECT_TRUE(ReportsChanged({B()}));
}

}  // namespace
