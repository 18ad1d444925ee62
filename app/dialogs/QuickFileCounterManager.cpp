/*
 * Batches folder counts onto one counting thread at a time. Folders requested during a run collect
 * in a pending set, and when the thread finishes, the whole pending set starts the next run. Both
 * sets are guarded by the mutex, and the thread's per-folder results are forwarded as this
 * object's FolderCount signal.
 */
#include "app/dialogs/QuickFileCounterManager.h"

#include "app/config/MusicSharingType.h"
#include "app/dialogs/QuickFileCounterThread.h"

#include <QMutexLocker>

#include <algorithm>
#include <cstring>

// Compares the common prefix byte by byte, then puts the shorter path first: "ab" sorts before
// "abc".
bool QuickFileCounterManager::ByBytes::operator()(const QelFilePath& a, const QelFilePath& b) const {
  const size_t common = static_cast<size_t>(std::min(a.GetSizeInBytes(), b.GetSizeInBytes()));
  const int order = memcmp(a.GetBytes(), b.GetBytes(), common);
  if (order != 0) return order < 0;
  return a.GetSizeInBytes() < b.GetSizeInBytes();
}

QuickFileCounterManager::QuickFileCounterManager(QObject* parent) : QObject(parent) {}

// Deleting the thread requests its interruption and waits for it to stop.
QuickFileCounterManager::~QuickFileCounterManager() {
  QMutexLocker lock(&_mutex);
  if (_currentThread != nullptr) {
    // Nothing may reach this half-destroyed manager from the count.
    _currentThread->disconnect(this);
    delete _currentThread;
    _currentThread = nullptr;
  }
}

void QuickFileCounterManager::countFolders(const std::vector<QelFilePath>& folders) {
  QMutexLocker lock(&_mutex);
  for (const QelFilePath& folder : folders) {
    // Folders already in the running count are skipped, and the set drops repeats.
    if (_countingFolders.count(folder) == 0) _pendingFolders.insert(folder);
  }
  if (_currentThread == nullptr) startNextCount();
}

void QuickFileCounterManager::onCountFinished() {
  QMutexLocker lock(&_mutex);
  if (_currentThread != nullptr) {
    // Deleted later, because this slot runs from the thread's finished signal.
    _currentThread->deleteLater();
    _currentThread = nullptr;
  }
  startNextCount();
}

void QuickFileCounterManager::startNextCount() {
  // The pending set becomes the running one. With nothing pending, no thread starts and
  // _currentThread stays null, so the next countFolders call starts one.
  _countingFolders = _pendingFolders;
  _pendingFolders.clear();
  if (_countingFolders.empty()) return;
  // A chosen-folders count: every folder is walked.
  _currentThread = new QuickFileCounterThread(
      this, SHARING_SELECTED_FOLDERS, std::vector<QelFilePath>(_countingFolders.begin(), _countingFolders.end()));
  connect(_currentThread, &QuickFileCounterThread::FolderCount, this, &QuickFileCounterManager::FolderCount);
  connect(_currentThread, &QThread::finished, this, &QuickFileCounterManager::onCountFinished);
  _currentThread->start();
}
