#ifndef BRELLOW_SHARED_QELTHREAD_QELMUTEX_H
#define BRELLOW_SHARED_QELTHREAD_QELMUTEX_H

#include <pthread.h>

// A pthread mutex, default or recursive. The thread layer keeps the pthread
// primitives so that condition variables can run on the monotonic clock.
class QelMutex {
 public:
  enum Kind { kDefault, kRecursive };

  explicit QelMutex(Kind kind = kDefault);
  ~QelMutex();
  QelMutex(const QelMutex&) = delete;
  QelMutex& operator=(const QelMutex&) = delete;

  void Lock() { pthread_mutex_lock(&_mutex); }
  void Unlock() { pthread_mutex_unlock(&_mutex); }
  pthread_mutex_t* Native() { return &_mutex; }

 private:
  pthread_mutex_t _mutex;
};

#endif
