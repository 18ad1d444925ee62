#include "app/library/FileSystemChangeMonitor.h"

#include "Shared/QelBase/QelTrace.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Content written, entries moved out or in, created, deleted. Attribute
// changes, opens and closes are not changes of the library.
const uint32_t kWatchMask = IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;

// The longest the thread sleeps before it looks at the stop request again;
// a stop also wakes it at once.
const int kWaitMs = 1000;

bool IsHidden(const char* name) { return name[0] == '.'; }

}  // namespace

FileSystemChangeMonitor::FileSystemChangeMonitor()
    : _active(false), _started(false), _thread(), _stopRequested(false), _inotifyFd(-1), _wakeFd(-1) {}

FileSystemChangeMonitor::~FileSystemChangeMonitor() {
  std::unique_lock<std::mutex> lock(_mutex);
  reset(lock);
}

void FileSystemChangeMonitor::ResetDirectories(const QelFilePathList& roots) {
  std::unique_lock<std::mutex> lock(_mutex);
  reset(lock);
  if (roots.empty()) return;

  for (const QelFilePath& root : roots) _roots.emplace_back(root.GetBytes());
  _inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (_inotifyFd < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileSystemChangeMonitor::ResetDirectories(): inotify_init() failed.");
    _roots.clear();
    return;
  }
  _wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (_wakeFd < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileSystemChangeMonitor::ResetDirectories(): eventfd() failed with errno %d.", errno);
    close(_inotifyFd);
    _inotifyFd = -1;
    _roots.clear();
    return;
  }

  for (const std::string& root : _roots) {
    if (!addWatchDirectory(root, root)) {
      QEL_TRACE(QEL_TRACE_WARNING, "FileSystemChangeMonitor: changes below <%s> go unnoticed; it is rescanned on a timer",
                root.c_str());
      _unwatchedRoots.insert(root);
    }
  }

  _stopRequested = false;
  int rc = pthread_create(&_thread, nullptr, &FileSystemChangeMonitor::fileSystemChangeMonitorThreadHelper, this);
  if (rc != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileSystemChangeMonitor::ResetDirectories(): failed to create thread with rc=%d.", rc);
    // No thread runs: the watches can go at once.
    for (const auto& watch : _watches) inotify_rm_watch(_inotifyFd, watch.first);
    _watches.clear();
    close(_inotifyFd);
    close(_wakeFd);
    _inotifyFd = -1;
    _wakeFd = -1;
    _roots.clear();
    _unwatchedRoots.clear();
    return;
  }
  _started = true;
  _active = true;
}

bool FileSystemChangeMonitor::GetChangedDirectories(QelFilePathList& changed) {
  changed.clear();
  std::lock_guard<std::mutex> lock(_mutex);
  if (_active) {
    for (const std::string& root : _changedRoots) changed.emplace_back(root.c_str());
    _changedRoots.clear();
  }
  return _active;
}

void FileSystemChangeMonitor::GetUnwatchedDirectories(QelFilePathList& unwatched) {
  unwatched.clear();
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_active) return;
  for (const std::string& root : _unwatchedRoots) unwatched.emplace_back(root.c_str());
}

void FileSystemChangeMonitor::reset(std::unique_lock<std::mutex>& lock) {
  if (_started) {
    _stopRequested = true;
    uint64_t one = 1;
    if (write(_wakeFd, &one, sizeof one) != sizeof one)
      QEL_TRACE(QEL_TRACE_WARNING, "FileSystemChangeMonitor::reset(): cannot wake the thread, errno %d", errno);
    // The thread takes the lock to record a change: let it finish.
    lock.unlock();
    int rc = pthread_join(_thread, nullptr);
    lock.lock();
    if (rc != 0) {
      QEL_ASSERT(false);
      QEL_TRACE(QEL_TRACE_ERROR, "FileSystemChangeMonitor::reset(): fail to join with monitoring thread.");
    }
    _started = false;
    for (const auto& watch : _watches) {
      // A watch the kernel already dropped (its folder deleted) is gone.
      if (watch.first > 0 && inotify_rm_watch(_inotifyFd, watch.first) != 0 && errno != EINVAL) {
        QEL_ASSERT(false);
        QEL_TRACE(QEL_TRACE_ERROR, "FileSystemChangeMonitor::reset(): fail to remove watch for %d.", watch.first);
      }
    }
    _watches.clear();
    if (close(_inotifyFd) != 0) {
      QEL_ASSERT(false);
      QEL_TRACE(QEL_TRACE_ERROR, "FileSystemChangeMonitor::reset(): fail to close inotify.");
    }
    close(_wakeFd);
    _inotifyFd = -1;
    _wakeFd = -1;
  }
  _roots.clear();
  _changedRoots.clear();
  _unwatchedRoots.clear();
  _active = false;
}

bool FileSystemChangeMonitor::addWatchDirectory(const std::string& directory, const std::string& root) {
  QEL_TRACE(QEL_TRACE_INFO, "FileSystemChangeMonitor::addWatchDirectory(%s, %s)", directory.c_str(), root.c_str());
  DIR* folder = opendir(directory.c_str());
  if (folder == nullptr) {
    int error = errno;
    // A folder below the root that is gone again has nothing to watch; a
    // root that cannot be opened is not watched at all.
    if (directory != root && (error == ENOENT || error == ENOTDIR)) return true;
    QEL_TRACE(QEL_TRACE_ERROR, "opendir() returned error %d", error);
    return false;
  }

  bool watchedAll = true;
  int watchDescriptor = inotify_add_watch(_inotifyFd, directory.c_str(), kWatchMask);
  if (watchDescriptor < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "inotify_add_watch returned error %d for directory %s.", errno, directory.c_str());
    watchedAll = false;
  } else {
    // The same folder reached again (a rename) keeps its one watch, under
    // its new path.
    _watches[watchDescriptor] = Watch{directory, root};
  }

  // Links are not followed: the walk does not leave the root through them
  // either, and a folder reached only through a link is walked through it.
  std::vector<std::string> children;
  while (dirent* entry = readdir(folder)) {
    if (IsHidden(entry->d_name)) continue;
    std::string child = directory + "/" + entry->d_name;
    struct stat status;
    if (lstat(child.c_str(), &status) != 0) {
      if (errno != ENOENT) QEL_TRACE(QEL_TRACE_ERROR, "errno %d calling lstat() on file %s", errno, child.c_str());
      continue;
    }
    if (S_ISDIR(status.st_mode)) children.push_back(child);
  }
  // The listing is closed before going down, so a deep tree does not hold
  // one open folder per level.
  closedir(folder);
  for (const std::string& child : children) watchedAll = addWatchDirectory(child, root) && watchedAll;
  return watchedAll;
}

void FileSystemChangeMonitor::removeWatchesBelow(const std::string& folder) {
  std::string prefix = folder + "/";
  for (auto watch = _watches.begin(); watch != _watches.end();) {
    const std::string& path = watch->second.folder;
    if (path == folder || path.compare(0, prefix.size(), prefix) == 0) {
      inotify_rm_watch(_inotifyFd, watch->first);
      watch = _watches.erase(watch);
    } else {
      ++watch;
    }
  }
}

void* FileSystemChangeMonitor::fileSystemChangeMonitorThreadHelper(void* monitor) {
  if (monitor == nullptr) {
    QEL_ASSERT(monitor);
    return nullptr;
  }
  static_cast<FileSystemChangeMonitor*>(monitor)->RunMonitorThread();
  return nullptr;
}

void FileSystemChangeMonitor::RunMonitorThread() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (_stopRequested) return;
    }
    pollfd descriptors[2] = {{_inotifyFd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
    int rc = poll(descriptors, 2, kWaitMs);
    if (rc < 0) {
      if (errno != EINTR) QEL_TRACE(QEL_TRACE_ERROR, "select(): socket failure: %d, descriptor %d", errno, _inotifyFd);
      continue;
    }
    if (rc == 0 || (descriptors[1].revents & POLLIN) != 0) continue;
    if ((descriptors[0].revents & POLLIN) != 0) ReadEvents();
  }
}

void FileSystemChangeMonitor::ReadEvents() {
  alignas(inotify_event) char buffer[64 * 1024];
  ssize_t length = read(_inotifyFd, buffer, sizeof buffer);
  if (length < 0) {
    if (errno != EAGAIN && errno != EINTR)
      QEL_TRACE(QEL_TRACE_ERROR, "read(): socket failure: %d, descriptor %d", errno, _inotifyFd);
    return;
  }
  size_t offset = 0;
  size_t total = static_cast<size_t>(length);
  while (offset + sizeof(inotify_event) <= total) {
    inotify_event event;
    std::memcpy(&event, buffer + offset, sizeof event);
    size_t recordSize = sizeof(inotify_event) + event.len;
    if (recordSize > total - offset) break;
    const char* nameBytes = buffer + offset + sizeof(inotify_event);
    std::string name = event.len > 0 ? std::string(nameBytes, strnlen(nameBytes, event.len)) : std::string();
    HandleEvent(event.wd, event.mask, name);
    offset += recordSize;
  }
}

void FileSystemChangeMonitor::HandleEvent(int watchDescriptor, uint32_t mask, const std::string& name) {
  if ((mask & IN_Q_OVERFLOW) != 0) {
    QEL_TRACE(QEL_TRACE_WARNING, "FileSystemChangeMonitor: events were lost; every root counts as changed");
    MarkAllChanged();
    return;
  }
  auto found = _watches.find(watchDescriptor);
  if (found == _watches.end()) return;
  Watch watch = found->second;

  if ((mask & IN_IGNORED) != 0) {
    // The kernel dropped the watch: its folder was deleted or unmounted.
    _watches.erase(found);
    if (watch.folder == watch.root) {
      QEL_TRACE(QEL_TRACE_WARNING, "FileSystemChangeMonitor: root folder <%s> is no longer watched",
                watch.root.c_str());
      MarkUnwatched(watch.root);
    }
  } else if ((mask & IN_ISDIR) != 0 && !name.empty() && !IsHidden(name.c_str())) {
    // A new folder is watched before its root is reported: whatever appears
    // in it before the watch is found by the pass that the report starts,
    // whatever comes after has its own event.
    std::string child = watch.folder + "/" + name;
    if ((mask & IN_MOVED_FROM) != 0) removeWatchesBelow(child);
    if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0 && !addWatchDirectory(child, watch.root)) MarkUnwatched(watch.root);
  }
  MarkChanged(watch.root);
}

void FileSystemChangeMonitor::MarkChanged(const std::string& root) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (std::find(_changedRoots.begin(), _changedRoots.end(), root) == _changedRoots.end())
    _changedRoots.push_back(root);
}

void FileSystemChangeMonitor::MarkAllChanged() {
  std::lock_guard<std::mutex> lock(_mutex);
  for (const std::string& root : _roots) {
    if (std::find(_changedRoots.begin(), _changedRoots.end(), root) == _changedRoots.end())
      _changedRoots.push_back(root);
  }
}

void FileSystemChangeMonitor::MarkUnwatched(const std::string& root) {
  std::lock_guard<std::mutex> lock(_mutex);
  _unwatchedRoots.insert(root);
}
