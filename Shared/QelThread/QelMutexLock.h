#ifndef BRELLOW_SHARED_QELTHREAD_QELMUTEXLOCK_H
#define BRELLOW_SHARED_QELTHREAD_QELMUTEXLOCK_H

#include "Shared/QelThread/QelMutex.h"

// Holds a QelMutex for a scope; Unlock ends the hold early (for work that
// must run after the mutex is released).
class QelMutexLock {
 public:
  explicit QelMutexLock(QelMutex& mutex) : _mutex(mutex), _locked(true) { _mutex.Lock(); }
  ~QelMutexLock() { Unlock(); }
  QelMutexLock(const QelMutexLock&) = delete;
  QelMutexLock& operator=(const QelMutexLock&) = delete;

  void Unlock() {
    if (_locked) {
      _locked = false;
      _mutex.Unlock();
    }
  }

 private:
  QelMutex& _mutex;
  bool _locked;
};

#endif
