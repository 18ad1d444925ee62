/*
 * Counts the music files under a list of folders on a worker thread, walking each folder tree with
 * opendir and lstat. Each root's total is reported through FolderCount, the running grand total at
 * every hundredth file through ProgressCount, and the final total through FinalCount. Symbolic
 * links are followed, and a per-root set of device and inode pairs stops any folder from being
 * walked twice. The walk checks for interruption at each entry, so the destructor's request ends
 * it at the next entry.
 */
#include "app/dialogs/QuickFileCounterThread.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelPathUtils.h"
#include "app/config/MusicSharingType.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

namespace {

// Smaller files are never music: no lookup is spent on them.
const off_t kMinimumFileSize = 128;

// Closes the folder however the walk of it ends.
class OpenFolder {
 public:
  // Holds the handle from opendir, which is null when the folder could not be opened.
  explicit OpenFolder(const char* path) : _dir(opendir(path)) {}
  ~OpenFolder() {
    if (_dir != nullptr) closedir(_dir);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  DIR* get() const { return _dir; }

 private:
  DIR* _dir;
};

}  // namespace

QuickFileCounterThread::QuickFileCounterThread(QObject* parent, int mode, const std::vector<QelFilePath>& folders)
    : QThread(parent), _mode(mode), _folders(folders) {}

// Requests a stop and waits, so the thread never runs past the object's lifetime.
QuickFileCounterThread::~QuickFileCounterThread() {
  requestInterruption();
  wait();
}

void QuickFileCounterThread::run() {
  // Timed only for the trace. FinalCount is emitted in every mode, whether or not folders were
  // counted.
  const time_t started = time(nullptr);
  // The engine reads the player libraries' own lists: no folder is walked.
  if (!IsPlayerLibrary(_mode)) _total = countAllFolders();
  QEL_TRACE(QEL_TRACE_INFO, "QuickFileCounter took %d seconds", static_cast<int>(time(nullptr) - started));
  emit FinalCount(_total);
}

unsigned int QuickFileCounterThread::countAllFolders() {
  // Reset here so that each run counts from zero.
  _total = 0;
  // One count per root, in the order of the folder list.
  _folderCounts.assign(_folders.size(), 0);
  for (size_t i = 0; i < _folders.size(); ++i) {
    if (isInterruptionRequested()) break;
    const QelFilePath& root = _folders[i];
    // The root counts as entered, so a link back to it is cut like any
    // other loop instead of counting its files twice.
    std::set<FolderId> visited;
    struct stat rootStat;
    if (lstat(root.GetBytes(), &rootStat) == 0) visited.insert(FolderId(rootStat.st_dev, rootStat.st_ino));
    scanDirectory(root, FileTypeUtils::MEDIA_CLASS_MUSIC, _folderCounts[i], visited);
    // An interrupted folder is not reported, since its count is partial.
    if (isInterruptionRequested()) break;
    // A root path with a conversion error is reported with an empty name.
    emit FolderCount(root.GetError() == 0 ? QString::fromUtf8(root.GetBytes()) : QString(), _folderCounts[i]);
  }
  return _total;
}

bool QuickFileCounterThread::scanDirectory(const QelFilePath& folder, FileTypeUtils::MediaClass mediaClass,
                                           unsigned int& count, std::set<FolderId>& visited) {
  {
    // Scoped so that the folder is closed before the trailing trace.
    OpenFolder dir(folder.GetBytes());
    if (dir.get() == nullptr) {
      QEL_TRACE(QEL_TRACE_WARNING, "Failed to open directory <%s>. Error %d", folder.GetBytes(), errno);
    } else {
      for (;;) {
        if (isInterruptionRequested()) return false;
        // Cleared first, because readdir returns null both at the end and on an error, and only
        // errno tells them apart; either case ends this folder's walk as a success.
        errno = 0;
        const struct dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
          if (errno != 0) {
            QEL_TRACE(QEL_TRACE_WARNING, "Failed to get directory entry. Directory: <%s>. Error %d", folder.GetBytes(),
                      errno);
          }
          return true;
        }
        // Skips the dot entries and every hidden name alike.
        if (entry->d_name[0] == '.') continue;

        QelFilePath name(entry->d_name);
        if (name.GetError() != 0) {
          QEL_TRACE(QEL_TRACE_WARNING, "In directory: <%s>, file <%s> skipped due to conversion errors",
                    folder.GetBytes(), entry->d_name);
          continue;
        }
        QelFilePath path(folder);
        path.Append(name);
        struct stat info;
        if (lstat(path.GetBytes(), &info) != 0) {
          QEL_TRACE(QEL_TRACE_ERROR, "errno %d calling lstat() on file %s", errno, path.GetBytes());
          continue;
        }
        if (S_ISLNK(info.st_mode)) {
          // A link is replaced by its resolved target, and the name by the target's last part, so
          // the target decides the type: a link named "song" that points to "a.mp3" is judged by
          // ".mp3".
          char resolved[PATH_MAX];
          if (realpath(path.GetBytes(), resolved) == nullptr) {
            QEL_TRACE(QEL_TRACE_ERROR, "errno %d calling realpath() on file %s", errno, path.GetBytes());
            continue;
          }
          QelFilePath target(resolved);
          if (target.GetError() != 0) continue;
          path = target;
          QelFilePath targetName;
          if (QelPathUtils::SplitPath(target, nullptr, &targetName)) name = targetName;
          if (lstat(path.GetBytes(), &info) != 0) {
            QEL_TRACE(QEL_TRACE_ERROR, "errno %d calling lstat() on file %s", errno, path.GetBytes());
            continue;
          }
        }

        if (S_ISDIR(info.st_mode)) {
          // Keyed by device and inode, so a folder reached by a second path or through a link loop
          // is walked only once.
          if (!visited.insert(FolderId(info.st_dev, info.st_ino)).second) {
            QEL_TRACE(QEL_TRACE_INFO, "Skipping %s - directory already processed. inode = %d", path.GetBytes(),
                      static_cast<int>(info.st_ino));
            continue;
          }
          // A false result, from interruption or from a folder that could not be opened, also ends
          // this folder's walk and returns false, so it climbs up to the root; the files counted
          // so far remain.
          if (!scanDirectory(path, mediaClass, count, visited)) {
            if (isInterruptionRequested()) return false;
            break;
          }
        } else if (S_ISREG(info.st_mode)) {
          // Files under 128 bytes are skipped without an extension lookup.
          if (info.st_size < kMinimumFileSize) continue;
          countFile(name, mediaClass, count);
        } else {
          QEL_TRACE(QEL_TRACE_INFO, "Skipping %s - not a regular file. d_type = %d st_mode = %x st_size = %d",
                    path.GetBytes(), static_cast<int>(entry->d_type), static_cast<unsigned>(info.st_mode),
                    static_cast<int>(info.st_size));
        }
      }
    }
  }
  // Reached when the folder could not be opened or when a subfolder's walk failed.
  QEL_TRACE(QEL_TRACE_INFO, "A fatal error occurred while scanning directory <%s>. Scanning stopped.",
            folder.GetBytes());
  return false;
}

void QuickFileCounterThread::countFile(const QelFilePath& name, FileTypeUtils::MediaClass mediaClass,
                                       unsigned int& count) {
  // Judged by the name's extension only; the file's contents are never read.
  if (FileTypeUtils::GetSupportedMediaTypeFromExtension(name, mediaClass) == 0) {
    QEL_TRACE(QEL_TRACE_INFO, "Skipping file %s of unsupported type", name.GetBytes());
    return;
  }
  ++_total;
  ++count;
  // Progress is sent at each hundredth file of the whole run: 100, 200 and so on.
  if (_total % 100 == 0) emit ProgressCount(_total);
}
