#include "Shared/QelThread/QelMonotonicClock.h"

#include "Shared/QelBase/QelTrace.h"

namespace {

timespec Now() {
  timespec now{};
  int nResult = clock_gettime(QelMonotonicClock::kClockId, &now);
  QEL_ASSERT(nResult == 0);
  return now;
}

}  // namespace

int64_t QelMonotonicClock::NowMs() {
  timespec now = Now();
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

timespec QelMonotonicClock::ToTimeSpec(int64_t ms) {
  timespec result{};
  result.tv_sec = static_cast<time_t>(ms / 1000);
  result.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  return result;
}

timespec QelMonotonicClock::WholeSecondsFromNow(int seconds) {
  timespec result{};
  result.tv_sec = Now().tv_sec + seconds;
  return result;
}
