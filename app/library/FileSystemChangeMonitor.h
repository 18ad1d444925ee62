#ifndef BRELLOW_APP_LIBRARY_FILESYSTEMCHANGEMONITOR_H
#define BRELLOW_APP_LIBRARY_FILESYSTEMCHANGEMONITOR_H

#include "Shared/QelOpt/UserPreferences.h"

#include <pthread.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Watches every folder below the music roots with inotify, on a thread of
// its own, and collects the roots below which something was created,
// written, moved or deleted. The scan pass takes that list every few
// seconds: while the monitor works, changes rather than a timer start the
// passes.
//
// Folders created or moved in after start-up are watched as they appear. An
// overflow of the kernel's event queue counts as a change in every root. A
// root whose watches could not all be set (a missing folder, the system's
// watch limit), or whose own folder stopped being watched (deleted,
// unmounted), is reported as unwatched, so that the pass rescans it on a
// timer instead of waiting for events that cannot come.
//
// The file server's thread calls every public operation; the lock guards
// what the monitoring thread shares with it. The watch table belongs to the
// monitoring thread while it runs and to the caller while it does not.
class FileSystemChangeMonitor {
 public:
  FileSystemChangeMonitor();
  ~FileSystemChangeMonitor();
  FileSystemChangeMonitor(const FileSystemChangeMonitor&) = delete;
  FileSystemChangeMonitor& operator=(const FileSystemChangeMonitor&) = delete;

  // Stops any current monitoring and starts watching every folder below the
  // roots (none: the monitor stays inactive).
  void ResetDirectories(const QelFilePathList& roots);
  // Moves the roots changed since the last call into `changed` (which is
  // emptied first); whether monitoring is active. An inactive monitor hands
  // out nothing.
  bool GetChangedDirectories(QelFilePathList& changed);
  // The roots that cannot be relied on to report their changes.
  void GetUnwatchedDirectories(QelFilePathList& unwatched);

 private:
  // Holds the lock in a test, so that events pile up in the kernel's queue.
  friend class FileSystemChangeMonitorTestPeer;

  struct Watch {
    std::string folder;
    std::string root;
  };

  // Stops the thread, removes the watches and forgets the roots; called
  // with `lock` held, which it releases only while it waits for the thread.
  void reset(std::unique_lock<std::mutex>& lock);
  // Watches the folder and, recursively, the folders below it, all of them
  // belonging to `root`; false when one of them could not be watched.
  bool addWatchDirectory(const std::string& directory, const std::string& root);
  void removeWatchesBelow(const std::string& folder);
  static void* fileSystemChangeMonitorThreadHelper(void* monitor);
  void RunMonitorThread();
  void ReadEvents();
  void HandleEvent(int watchDescriptor, uint32_t mask, const std::string& name);
  void MarkChanged(const std::string& root);
  void MarkAllChanged();
  void MarkUnwatched(const std::string& root);

  std::mutex _mutex;
  std::vector<std::string> _roots;
  bool _active;
  bool _started;
  pthread_t _thread;
  std::vector<std::string> _changedRoots;
  std::set<std::string> _unwatchedRoots;
  bool _stopRequested;
  int _inotifyFd;
  // Written to wake the thread at once when it is asked to stop.
  int _wakeFd;
  std::map<int, Watch> _watches;
};

#endif
