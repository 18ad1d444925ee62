#ifndef BRELLOW_APP_DIALOGS_QUICKFILECOUNTERTHREAD_H
#define BRELLOW_APP_DIALOGS_QUICKFILECOUNTERTHREAD_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/media/FileTypeUtils.h"

#include <QString>
#include <QThread>

#include <set>
#include <utility>
#include <vector>

#include <sys/types.h>

// Counts the music candidates under a list of folders once, on a thread of
// its own: files of 128 bytes or more whose extension is a music type. It
// opens no file and reads no tag, so the number is ready long before the
// engine's scan. Results leave the thread only through its signals.
class QuickFileCounterThread : public QThread {
  Q_OBJECT

 public:
  // `mode` is a "MusicFilesSharing" value: a player library (2, 3) walks
  // no folder.
  QuickFileCounterThread(QObject* parent, int mode, const std::vector<QelFilePath>& folders);
  // A thread still counting is asked to stop and waited for: its owner may
  // go while a large tree is walked.
  ~QuickFileCounterThread() override;

  unsigned int total() const { return _total; }

 signals:
  // Each time the total reaches a multiple of 100.
  void ProgressCount(unsigned int total);
  // After each root, in the given order; the path is empty when it is not
  // valid UTF-8.
  void FolderCount(const QString& folder, unsigned int count);
  // Once, at the end of the count, also an interrupted one.
  void FinalCount(unsigned int total);

 protected:
  void run() override;

 private:
  // A folder by device and inode: inode numbers repeat across file systems.
  using FolderId = std::pair<dev_t, ino_t>;

  unsigned int countAllFolders();
  // False when the walk below `folder` must stop: a folder that could not
  // be opened, or an interruption.
  bool scanDirectory(const QelFilePath& folder, FileTypeUtils::MediaClass mediaClass, unsigned int& count,
                     std::set<FolderId>& visited);
  void countFile(const QelFilePath& name, FileTypeUtils::MediaClass mediaClass, unsigned int& count);

  const int _mode;
  const std::vector<QelFilePath> _folders;
  std::vector<unsigned int> _folderCounts;
  unsigned int _total = 0;
};

#endif
