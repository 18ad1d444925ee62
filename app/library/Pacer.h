#ifndef BRELLOW_APP_LIBRARY_PACER_H
#define BRELLOW_APP_LIBRARY_PACER_H

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortC.h"

#include <cstdint>
#include <ctime>

// Keeps a long loop to a share of one processor: the loop calls Pace between
// steps, and once it has worked for a time slice the pacer sleeps long
// enough that work makes up `percent` of the time. A rescan of a large
// library thus stays in the background, while a first scan runs at 100.
class Pacer {
 public:
  Pacer(unsigned percent, unsigned timeSlice) : _percent(percent), _timeSlice(timeSlice) {
    QEL_ASSERT(_percent > 0 && _percent <= 100);
    QEL_ASSERT(_timeSlice > 0);
    _lastTick = _Port_GetTickCount();
  }

  void SetPercent(unsigned percent) { _percent = percent; }

  void Pace() {
    uint32_t elapsed = _Port_GetTickCount() - _lastTick;
    if (elapsed < _timeSlice) return;
    // Work `elapsed`, then rest so that the work is `percent` of the whole.
    uint32_t pause = _percent == 0 ? kMaxPauseMs : elapsed * 100 / _percent - elapsed;
    if (pause > kMaxPauseMs) pause = kMaxPauseMs;
    if (pause > 0) {
      timespec duration{static_cast<time_t>(pause / 1000), static_cast<long>(pause % 1000) * 1000000};
      nanosleep(&duration, nullptr);
    }
    _lastTick = _Port_GetTickCount();
  }

 private:
  static constexpr uint32_t kMaxPauseMs = 1000;

  uint32_t _percent;
  uint32_t _timeSlice;
  uint32_t _lastTick;
};

#endif
