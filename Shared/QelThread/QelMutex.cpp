/*
 * Builds the pthread mutex from its kind. The recursive one uses a temporary attribute object,
 * destroyed once the mutex is initialised.
 */
#include "Shared/QelThread/QelMutex.h"

QelMutex::QelMutex(Kind kind) {
  if (kind == kRecursive) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  } else {
    pthread_mutex_init(&_mutex, nullptr);
  }
}

QelMutex::~QelMutex() { pthread_mutex_destroy(&_mutex); }
