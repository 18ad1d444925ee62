#ifndef BRELLOW_SHARED_QELTHREAD_QELTIMERBASE_H
#define BRELLOW_SHARED_QELTHREAD_QELTIMERBASE_H

#include <cstdint>

class EventLoopInterface;

// A one-shot or periodic timer bound to an event loop. Deleting the timer is
// how it is stopped; owners replace it by a new one to re-arm a fired
// one-shot timer or to change the interval. Start and delete it only on its
// loop's thread (or before that thread starts).
class QelTimerBase {
 public:
  QelTimerBase(EventLoopInterface* eventLoop, uint32_t intervalMs, bool periodic);
  virtual ~QelTimerBase();
  QelTimerBase(const QelTimerBase&) = delete;
  QelTimerBase& operator=(const QelTimerBase&) = delete;

  virtual void Fire() = 0;

  void Start();
  bool IsPeriodic() const { return _periodic; }
  uint32_t IntervalMs() const { return _intervalMs; }

 private:
  bool _periodic;
  bool _registered;
  uint32_t _intervalMs;
  EventLoopInterface* _eventLoop;
  void* _additionalData;
};

#endif
