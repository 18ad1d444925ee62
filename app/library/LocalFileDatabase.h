#ifndef BRELLOW_APP_LIBRARY_LOCALFILEDATABASE_H
#define BRELLOW_APP_LIBRARY_LOCALFILEDATABASE_H

#include "Shared/QelOpt/UserPreferences.h"
#include "app/library/FileDatabase.h"
#include "app/library/RootPair.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

class FileSystemChangeMonitor;

// The file database of the folders this machine scans: it knows the music
// source the file was built for and the account it belongs to, and keeps
// the scan side of the library: the root folders and the scan passes over
// them (LocalFileDatabaseScan.cpp).
class LocalFileDatabase : public FileDatabase {
 public:
  static const uint32_t kDefaultScanInterval = 30;
  // A deferred rescan runs once its time is this many seconds past.
  static const time_t kDeferredRescanDelay = 300;

  // The music source is the preference "MusicFilesSharing" as it is now; a
  // change takes effect with the next object. Without a working change
  // monitor a pass runs every `scanInterval` seconds.
  LocalFileDatabase(Processor& owner, const QelFilePath& databaseFolder, uint32_t maxChangePerDelta,
                    uint32_t scanInterval = kDefaultScanInterval);
  ~LocalFileDatabase() override;

  // A file built for another account, or for a music source that cannot be
  // carried over, is recreated.
  bool NeedToResetDatabase(DatabaseHandle& handle, time_t creationDate) override;
  bool InitializeTables(DatabaseHandle& handle) override;
  // Opens the file, then offers again every upload handed out before the
  // last stop.
  bool Initialize() override;
  void ClearOverlimitTracksIfNeeded() override;

  int GetSharingType() const { return _sharingType; }
  // When not 0, a scan pass is due once this time is more than
  // kDeferredRescanDelay seconds past.
  time_t GetDeferredRescanTime();

  // One step of the file server's loop: keeps ROOTS in line with the
  // configured music folders and runs a scan pass when one is due (the
  // change monitor reported a change, a root was added, a deferred rescan
  // came due, or, for roots without working monitoring, the scan interval
  // passed).
  void Scan();
  // Whether the owning processor was asked to stop: long walks look at it
  // between entries.
  bool IsShuttingDown();

 private:
  // The CONFIGS identity of the account: the hash of the "Username"
  // preference.
  static std::string ExpectedUserId();

  // `hasRoots` is false for music sources without folders: nothing to do.
  void scanFiles(bool hasRoots);
  // The pass itself over `toWalk`, inside one full update.
  void runPass(const RootFolderSet& added, const std::vector<RootPair>& toWalk, bool monitoring,
               const QelFilePathList& changed, time_t start);
  // Sets the stored roots against the configured ones; true when a root was
  // added or removed.
  bool compareConfigWithDatabaseRootDirectories(DatabaseHandle& handle, RootFolderSet& same, RootFolderSet& added,
                                                RootFolderSet& removed);
  bool compareRoots(RootFolderSet& same, RootFolderSet& added, RootFolderSet& removed);
  // Adds a configured music folder to `configured` when it can be a root;
  // a folder that cannot is logged the first time it is met.
  void addConfiguredRoot(const std::string& folder, RootFolderSet& configured);
  bool isDeferredRescanDue(time_t now);
  // The estimate the status view shows: the selected tracks of the batch.
  void SetScanEstimates();

  int _sharingType;
  time_t _deferredRescanTime;
  uint32_t _scanInterval;
  uint32_t _rootCheckInterval;
  // End of the last pass that ran to its end, successful or not.
  time_t _lastScanTime;
  time_t _lastRootCheck;
  std::unique_ptr<FileSystemChangeMonitor> _changeMonitor;
  // Configured music folders already refused.
  std::set<std::string> _refusedFolders;
};

#endif
