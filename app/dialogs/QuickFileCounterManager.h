#ifndef BRELLOW_APP_DIALOGS_QUICKFILECOUNTERMANAGER_H
#define BRELLOW_APP_DIALOGS_QUICKFILECOUNTERMANAGER_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <set>
#include <vector>

class QuickFileCounterThread;

// Runs the quick counts of one folder list, one thread at a time: folders
// asked for while a count runs wait for the next one, each folder once.
// Main thread only.
class QuickFileCounterManager : public QObject {
  Q_OBJECT

 public:
  explicit QuickFileCounterManager(QObject* parent);
  // Stops a running count and waits for it; its results are dropped.
  ~QuickFileCounterManager() override;

  void countFolders(const std::vector<QelFilePath>& folders);

 public slots:
  void onCountFinished();

 signals:
  // A folder's count, on the main thread.
  void FolderCount(const QString& folder, unsigned int count);

 private:
  // Paths in the order of their UTF-8 bytes.
  struct ByBytes {
    bool operator()(const QelFilePath& a, const QelFilePath& b) const;
  };
  using FolderSet = std::set<QelFilePath, ByBytes>;

  // With the mutex held.
  void startNextCount();

  QMutex _mutex;
  QuickFileCounterThread* _currentThread = nullptr;
  FolderSet _countingFolders;
  FolderSet _pendingFolders;
};

#endif
