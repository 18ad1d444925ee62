#include "Shared/QelThread/QelConditionVariable.h"

#include "Shared/QelThread/QelMonotonicClock.h"

QelConditionVariable::QelConditionVariable() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, QelMonotonicClock::kClockId);
  pthread_cond_init(&_condition, &attributes);
  pthread_condattr_destroy(&attributes);
}

QelConditionVariable::~QelConditionVariable() { pthread_cond_destroy(&_condition); }
