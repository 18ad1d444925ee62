#ifndef BRELLOW_TESTS_LIBRARY_SCANFIXTURE_H
#define BRELLOW_TESTS_LIBRARY_SCANFIXTURE_H

#include "Shared/QelThread/ConnectorGroup.h"
#include "app/library/ScanClock.h"
#include "app/records/PeerSignals.h"
#include "tests/library/LibraryFixture.h"
#include "tests/library/ScanTestFiles.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The revisions the engine-wide signals announce, received on the thread
// that emits them.
class RevisionLog {
 public:
  RevisionLog() : _group(this, nullptr) {
    _group.Connect(PeerSignals::revisionClosed, &RevisionLog::OnRevisionClosed);
    _group.Connect(PeerSignals::autoSyncStarting, &RevisionLog::OnAutoSyncStarting);
    _group.Connect(PeerSignals::fileSelectionChanged, &RevisionLog::OnSelectionChanged);
  }
  std::vector<int> Closed() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _closed;
  }
  std::vector<int> AutoSync() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _autoSync;
  }
  // The unselected counts of each selection announcement.
  std::vector<int> Unselected() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _unselected;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _closed.clear();
    _autoSync.clear();
    _unselected.clear();
  }

 private:
  void OnRevisionClosed(int revision) {
    std::lock_guard<std::mutex> lock(_mutex);
    _closed.push_back(revision);
  }
  void OnAutoSyncStarting(int revision) {
    std::lock_guard<std::mutex> lock(_mutex);
    _autoSync.push_back(revision);
  }
  void OnSelectionChanged(const StatusSignals::FileSelectionDesc& selection) {
    std::lock_guard<std::mutex> lock(_mutex);
    _unselected.push_back(selection.unselected);
  }

  std::mutex _mutex;
  std::vector<int> _closed;
  std::vector<int> _autoSync;
  std::vector<int> _unselected;
  ConnectorGroup<RevisionLog> _group;
};

// A library with one music root, "Music", in the test's folder, scanned by
// the test's own calls of the scan step (the change monitor's thread runs
// as in the program).
class ScanFixture : public LibraryFixture {
 protected:
  ScanFixture() {
    scantest::MakeFolder(Root());
    SetRoots({Root()});
  }
  ~ScanFixture() override {
    _database.reset();
    ScanClock::SetOffsetForTests(0);
  }

  std::string Root() const { return _folder.File("Music"); }
  std::string InRoot(const std::string& relative) const { return Root() + "/" + relative; }

  void SetRoots(const std::vector<std::string>& roots) {
    QelFilePathList folders;
    for (const std::string& root : roots) folders.emplace_back(root.c_str());
    _config.SetSharedMusicFolders(folders);
  }

  // A scanning database: without change monitoring a pass runs every
  // `scanInterval` seconds, and the roots are checked as often.
  LocalFileDatabase& OpenScanning(uint32_t scanInterval = 1) {
    _database.reset();
    _database.reset(new LocalFileDatabase(_owner, QelFilePath(DatabaseFolder().c_str()), 32, scanInterval));
    EXPECT_TRUE(_database->Initialize());
    return *_database;
  }

  // Runs scan steps until one of them ran a pass: the change monitor hands
  // over what the test changed as soon as its thread has read the events.
  // False when no pass came.
  bool RunPass() {
    size_t before = PassCount();
    return WaitFor([&] {
      Db().Scan();
      return PassCount() > before;
    });
  }
  size_t PassCount() const { return _trace.Count("**** Local file database scan starts"); }
  bool LastPassSucceeded() const {
    auto records = _trace.Records();
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
      if (record->message.find("Local file scan successful") != std::string::npos) return true;
      if (record->message.find("Local file scan FAILED") != std::string::npos) return false;
    }
    return false;
  }
  // Makes the monitor report a change below the root without adding
  // anything the walk would take in.
  void Nudge(const std::string& folder) {
    std::string trigger = folder + "/.nudge";
    close(open(trigger.c_str(), O_CREAT | O_WRONLY, 0600));
    unlink(trigger.c_str());
  }

  // "Additions|Deletions" of each revision above `after`, in order.
  std::string RevisionsAfter(int after) {
    return QueryRows("select Additions, Deletions from REVISIONS where Revision > " + std::to_string(after) +
                     " order by Revision");
  }
  int CurrentRevision() { return static_cast<int>(QueryInt("select max(Revision) from REVISIONS")); }
  int64_t LiveFiles() {
    return QueryInt("select count(*) from XFILES where RevisionDeleted is null and IsFolder = 0");
  }

  TraceCapture _trace;
  RevisionLog _revisions;
};

#endif
