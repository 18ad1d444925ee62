// The scan side of the local file database: the root folders the
// configuration names, and the passes that walk them.

#include "app/library/LocalFileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/library/FileScanner.h"
#include "app/library/FileSystemChangeMonitor.h"
#include "app/library/ScanClock.h"
#include "app/media/ParseStop.h"
#include "app/records/PeerSignals.h"

#include <algorithm>
#include <iterator>

namespace {

// The upper end of "every revision" for the counts.
const uint32_t kLastRevision = 2147483647;

// Root paths in the order given, for the change monitor.
QelFilePathList PathsOf(const std::vector<RootPair>& roots) {
  QelFilePathList paths;
  for (const RootPair& root : roots) paths.emplace_back(root.second.c_str());
  return paths;
}

// Matches only an entry equal to the whole path byte for byte: for a root /m, the entries /m/a and
// /mu do not count.
bool Contains(const QelFilePathList& paths, const std::string& path) {
  return std::any_of(paths.begin(), paths.end(), [&path](const QelFilePath& candidate) {
    return static_cast<uint64_t>(path.size()) == candidate.GetSizeInBytes() &&
           path.compare(0, path.size(), candidate.GetBytes(), path.size()) == 0;
  });
}

}  // namespace

// Reads the owner's flag on every call, so a stop asked for mid-walk is seen at the next check.
bool LocalFileDatabase::IsShuttingDown() { return _owner.MustShutdown(); }

// Does nothing until the database is initialized.
void LocalFileDatabase::Scan() {
  if (!IsInitialized()) return;
  QEL_ASSERT(!IsUnexpectedSharing(_sharingType));
  // A shutdown ends the read of a large file in the middle of its parse.
  ParseStop stop(_owner);
  // A source without folders makes scanFiles return at once.
  scanFiles(IsScannedSharing(_sharingType));
}

// The comparison is strict: with a time of 1000, a pass is due at 1301, not at 1300.
bool LocalFileDatabase::isDeferredRescanDue(time_t now) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _deferredRescanTime != 0 && now - _deferredRescanTime > kDeferredRescanDelay;
}

// Counts the music files from the current batch revision up to the highest revision, and sets the
// unscanned estimate to 0.
void LocalFileDatabase::SetScanEstimates() {
  uint32_t batch = static_cast<uint32_t>(TheConfig->GetCurrentBatchRevision());
  TheConfig->SetMusicEstimationStatus(static_cast<int>(GetXFileCount(MEDIATYPE_MUSIC, batch, kLastRevision)));
  TheConfig->SetMusicFileUnscannedEstimate(0);
}

// One step: polls the monitor, decides whether a pass is due, and brings ROOTS in line with the
// configuration at least every root-check interval. It then calls runPass when a pass is due, a
// root was added or a deferred rescan came due.
void LocalFileDatabase::scanFiles(bool hasRoots) {
  if (!hasRoots) return;
  QelFilePathList changed;
  // The return value tells whether change monitoring works; `changed` receives the directories it
  // reports.
  bool monitoring = _changeMonitor->GetChangedDirectories(changed);
  // Roots the monitor cannot vouch for are rescanned on the timer, as all
  // roots are without a monitor.
  QelFilePathList unwatched;
  _changeMonitor->GetUnwatchedDirectories(unwatched);
  time_t now = ScanClock::Now();
  // With _lastScanTime still 0 this is true, so the first step of a new object is due.
  bool intervalPassed = now >= _lastScanTime + static_cast<time_t>(_scanInterval);
  // With a working monitor, a pass is due on a reported change, or on the interval when some root
  // is unwatched. Without one, only the interval decides. A working monitor with no change and no
  // unwatched root is never due, however old the last pass.
  bool due = monitoring ? !changed.empty() || (!unwatched.empty() && intervalPassed) : intervalPassed;
  // When nothing is due, roots are still compared every _rootCheckInterval seconds; between checks
  // the step ends here.
  if (!due && now < _lastRootCheck + static_cast<time_t>(_rootCheckInterval)) return;

  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The revision after the current one marks where this batch begins; it is read under the mutex
    // guarding _revision.
    _batchStartRevision = static_cast<int>(_revision + 1);
  }
  RootFolderSet same;
  RootFolderSet added;
  RootFolderSet removed;
  // The sets carry the result and stay empty when the database is not initialized, so the boolean
  // is not needed.
  compareRoots(same, added, removed);
  // Removed roots are dropped even when no pass follows; a shutdown stops this loop.
  for (const RootPair& root : removed) {
    if (IsShuttingDown()) break;
    if (!RootDeletionUpdate(root))
      QEL_TRACE(QEL_TRACE_ERROR, "scanFiles(): FAILURE IN RootDeletionUpdate(%s) type %d", root.second.c_str(),
                static_cast<int>(root.first));
  }
  // Set after the removals, so the next check waits a full root-check interval from now.
  _lastRootCheck = now;

  // A check that found only removals re-arms the monitor over the remaining roots and refreshes
  // the estimate, but walks nothing.
  if (!due && added.empty() && !isDeferredRescanDue(now)) {
    if (!removed.empty()) {
      _changeMonitor->ResetDirectories(PathsOf(std::vector<RootPair>(same.begin(), same.end())));
      SetScanEstimates();
    }
    return;
  }

  // Added roots are stored before the walk so that runPass can find their ids; a failure is logged
  // here, and runPass skips a root it has no id for.
  for (const RootPair& root : added) {
    if (IsShuttingDown()) break;
    if (!AddRootDirectory(root))
      QEL_TRACE(QEL_TRACE_ERROR, "scanFiles(): FAILURE IN AddRootDirectory(%s) type %d", root.second.c_str(),
                static_cast<int>(root.first));
  }
  // Roots just added are walked first.
  std::vector<RootPair> toWalk(added.begin(), added.end());
  // Within each group the RootFolderSet order holds: added {/b} and same {/a} walk /b, then /a.
  toWalk.insert(toWalk.end(), same.begin(), same.end());
  // The monitor is re-armed over every root to be walked when monitoring does not work, the roots
  // changed, or some root is unwatched; a plain change report keeps the current watches.
  if (!monitoring || !added.empty() || !removed.empty() || !unwatched.empty()) {
    QEL_TRACE(QEL_TRACE_INFO,
              "scanFiles(): resetting monitored directories (monitoring=%d; addedRoot=%d; rmRoot=%d",
              monitoring ? 1 : 0, static_cast<int>(added.size()), static_cast<int>(removed.size()));
    _changeMonitor->ResetDirectories(PathsOf(toWalk));
  }
  // `now` dates from before the root check, so the reported duration includes the removals and
  // additions.
  runPass(added, toWalk, monitoring, changed, now);
}

// Any failure aborts the whole update. A shutdown, or a revision that cannot be closed, ends the
// pass without moving _lastScanTime.
void LocalFileDatabase::runPass(const RootFolderSet& added, const std::vector<RootPair>& toWalk, bool monitoring,
                                const QelFilePathList& changed, time_t start) {
  // Cleared by every pass that starts, before its update has even begun.
  TheConfig->SetScanFailureCount(0);
  QEL_TRACE(QEL_TRACE_INFO, "**** Local file database scan starts");
  bool firstScan = false;
  // Returns before _lastScanTime moves, so the interval stays passed and the next step tries
  // again.
  if (!BeginFullUpdate(firstScan, false)) {
    QEL_TRACE(QEL_TRACE_ERROR, "scanFiles(): FAILURE IN BeginFullUpdate()");
    return;
  }
  // The scanner is given the flag that BeginFullUpdate set.
  FileScanner scanner(*this, firstScan);
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Cleared once the update has begun; the roots below raise it again with their skipped files,
    // and the newest skipped time wins.
    _deferredRescanTime = 0;
  }

  bool walked = true;
  for (const RootPair& root : toWalk) {
    if (IsShuttingDown()) break;
    // An id of 0 means the root was not found in ROOTS, for example because AddRootDirectory
    // failed; the pass goes on with the next root.
    uint32_t rootId = GetRootIdByDirectory(root);
    if (rootId == 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "scanFiles(): unexpected failure to find rootId. Skipping root dir <%s> type %d",
                root.second.c_str(), static_cast<int>(root.first));
      continue;
    }
    bool newRoot = added.count(root) != 0;
    // A root counts as changed only when the monitor reported exactly its path; a new root is
    // always walked as changed.
    bool changedDir = monitoring && Contains(changed, root.second);
    QEL_TRACE(QEL_TRACE_INFO,
              "**** Scanning root <%s> (addedRoot=%d newRoot=%d type=%d changedDir=%d monitoringAvail=%d)",
              root.second.c_str(), newRoot ? 1 : 0, newRoot ? 1 : 0, static_cast<int>(root.first),
              changedDir ? 1 : 0, monitoring ? 1 : 0);
    // The name is the last path component: /home/a/Music gives Music, a path with no slash is used
    // whole, and / gives an empty name.
    size_t slash = root.second.rfind('/');
    std::string rootName = slash == std::string::npos ? root.second : root.second.substr(slash + 1);

    // The scanner sets this to the newest modification time of the files it left for later, or
    // leaves it at 0.
    time_t newestSkipped = 0;
    bool scanned = scanner.Scan(rootId, newRoot, QelFilePath(root.second.c_str()), root.first, rootName,
                                changedDir || newRoot, newestSkipped);
    {
      // The revision is closed for every root walked, before the scan result is looked at.
      std::lock_guard<std::recursive_mutex> lock(_mutex);
      // Files skipped as too recent come back with a rescan.
      _deferredRescanTime = std::max(_deferredRescanTime, newestSkipped);
      // Every root ends its own revision.
      if (!closePendingRevision(newRoot)) {
        AbortFullUpdate();
        return;
      }
    }
    // A failed root aborts the update and the remaining roots are not walked. Unless a shutdown
    // caused it, the pass still records its end and logs the failure.
    if (!scanned) {
      AbortFullUpdate();
      if (IsShuttingDown()) return;
      walked = false;
      break;
    }
  }
  // A shutdown after the last root, or one that broke the loop, aborts the update instead of
  // committing a partial walk.
  if (walked && IsShuttingDown()) {
    AbortFullUpdate();
    return;
  }
  // EndFullUpdate is reached only when every root was walked.
  bool succeeded = walked && EndFullUpdate();
  // A shutdown that comes while the pass closes its update interrupts it
  // too: no verdict.
  if (walked && !succeeded && IsShuttingDown()) return;

  SetScanEstimates();
  int seconds = static_cast<int>(ScanClock::Now() - start);
  // A failed pass is retried on the timer too, not at every step: a root
  // that is away (an unplugged drive) would otherwise be walked for, and
  // fail, every few seconds.
  _lastScanTime = ScanClock::Now();
  if (!succeeded) {
    QEL_TRACE(QEL_TRACE_ERROR, "scanFiles(): **** Local file scan FAILED after %d seconds ****", seconds);
    return;
  }
  // Only the first successful pass after InitializeTables stamps the last upload time and marks
  // the first scan complete.
  if (!TheConfig->GetFirstScanComplete()) {
    TheConfig->SetLastUploadTime(static_cast<int>(ScanClock::Now()));
    TheConfig->SetFirstScanComplete(true);
  }
  QEL_TRACE(QEL_TRACE_INFO, "scanFiles(): **** Local file scan successful after %d seconds ****", seconds);
  // Only a successful pass refreshes the counters and sends the new selection counts to peers.
  UpdateStatusCounters();
  StatusSignals::FileSelectionDesc selection;
  GetSelectionCounts(selection);
  PeerSignals::fileSelectionChanged.Emit(selection);
}

// When the database is not initialized, returns false and leaves the sets as they were.
bool LocalFileDatabase::compareRoots(RootFolderSet& same, RootFolderSet& added, RootFolderSet& removed) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  DatabaseHandle handle(GetDatabase());
  return compareConfigWithDatabaseRootDirectories(handle, same, added, removed);
}

// Splits the roots into those stored and configured (same), configured only (added) and stored
// only (removed). Stored {/a,/b} with configured {/b,/c} gives same {/b}, added {/c} and removed
// {/a}.
bool LocalFileDatabase::compareConfigWithDatabaseRootDirectories(DatabaseHandle& handle, RootFolderSet& same,
                                                                 RootFolderSet& added, RootFolderSet& removed) {
  same.clear();
  added.clear();
  removed.clear();

  RootFolderSet stored;
  // Only roots not marked deleted count as stored.
  if (handle.BeginQuery("select * from ROOTS where Deleted == 0")) {
    while (handle.NextRow(__LINE__, __FILE__)) {
      RootType type = static_cast<RootType>(handle.GetInteger("RootType"));
      QEL_ASSERT(type == ROOT_TYPE_MUSIC);
      // Validated as a path: a text that is not UTF-8 is logged and left
      // empty, so it matches no configured folder.
      QelFilePath directory(handle.GetString("Directory"));
      stored.insert({type, std::string(directory.GetBytes(), static_cast<size_t>(directory.GetSizeInBytes()))});
    }
    handle.EndQuery();
  }

  RootFolderSet configured;
  // Any other source leaves `configured` empty, so every stored root counts as removed.
  if (_sharingType == SHARING_SELECTED_FOLDERS || _sharingType == SHARING_LEGACY_FOLDERS) {
    QelFilePathList folders;
    TheConfig->GetSharedMusicFolders(folders);
    for (const QelFilePath& folder : folders)
      addConfiguredRoot(std::string(folder.GetBytes(), static_cast<size_t>(folder.GetSizeInBytes())), configured);
  } else if (_sharingType == SHARING_MY_MUSIC_FOLDER) {
    QelUtf8String folder;
    TheConfig->GetMyMusicFolder(folder);
    if (!folder.IsEmpty())
      addConfiguredRoot(std::string(folder.GetBytes(), static_cast<size_t>(folder.GetSizeInBytes())), configured);
    else
      QEL_TRACE(QEL_TRACE_WARNING, "Could not find My Music folder, and it is the selected method.");
  }

  // std::set keeps both inputs sorted by the same ordering, as these algorithms require.
  std::set_intersection(stored.begin(), stored.end(), configured.begin(), configured.end(),
                        std::inserter(same, same.end()));
  std::set_difference(configured.begin(), configured.end(), same.begin(), same.end(),
                      std::inserter(added, added.end()));
  std::set_difference(stored.begin(), stored.end(), same.begin(), same.end(), std::inserter(removed, removed.end()));
  for (const RootPair& root : added)
    QEL_TRACE(QEL_TRACE_INFO, "Detected folder type %d configured: <%s>", static_cast<int>(root.first),
              root.second.c_str());
  for (const RootPair& root : removed)
    QEL_TRACE(QEL_TRACE_INFO, "Detected folder type %d removed: <%s>", static_cast<int>(root.first),
              root.second.c_str());
  return !added.empty() || !removed.empty();
}

// Refused entries are remembered by their text, so each one is logged once per object rather than
// at every root check.
void LocalFileDatabase::addConfiguredRoot(const std::string& folder, RootFolderSet& configured) {
  // An empty entry can never be stored, and a relative one would be walked
  // from wherever the process happens to run: either would stay "added" and
  // fail a pass at every root check.
  if (folder.empty() || folder[0] != '/') {
    if (_refusedFolders.insert(folder).second)
      QEL_TRACE(QEL_TRACE_ERROR, "Music folder <%s> ignored: not an absolute path", folder.c_str());
    return;
  }
  // The path is kept as configured, with no normalization, so /m and /m/ are different roots.
  configured.insert({ROOT_TYPE_MUSIC, folder});
}
