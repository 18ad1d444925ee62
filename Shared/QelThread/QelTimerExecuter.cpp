#include "Shared/QelThread/QelTimerExecuter.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "Shared/QelThread/QelTimerBase.h"

QelTimerExecuter::QelTimerExecuter() : _executing(false), _hasRemovedTimers(false) {}

void QelTimerExecuter::AddTimer(QelTimerBase* timer) {
  _timers.push_back(Entry{QelMonotonicClock::NowMs() + timer->IntervalMs(), timer});
}

void QelTimerExecuter::RemoveTimer(QelTimerBase* timer) {
  for (auto entry = _timers.begin(); entry != _timers.end(); ++entry) {
    if (entry->timer != timer) continue;
    if (_executing) {
      // The visit in ExecuteTimers may stand on this entry: clear it and let
      // the end of the pass sweep it.
      entry->timer = nullptr;
      entry->deadline = 0;
      _hasRemovedTimers = true;
    } else {
      _timers.erase(entry);
    }
    return;
  }
}

int64_t QelTimerExecuter::EarliestDeadline() const {
  int64_t earliest = kNoDeadline;
  for (const Entry& entry : _timers)
    if (entry.timer && entry.deadline < earliest) earliest = entry.deadline;
  return earliest;
}

void QelTimerExecuter::ExecuteTimers() {
  QEL_ASSERT(!_executing);
  _executing = true;

  int64_t now = QelMonotonicClock::NowMs();
  // Entries appended by an action are visited too: list iterators stay valid.
  for (auto entry = _timers.begin(); entry != _timers.end(); ++entry) {
    if (!entry->timer || entry->deadline > now) continue;
    QelTimerBase* timer = entry->timer;
    timer->Fire();
    if (!entry->timer) continue;  // removed during its own action
    if (timer->IsPeriodic()) {
      entry->deadline = QelMonotonicClock::NowMs() + timer->IntervalMs();
    } else {
      entry->timer = nullptr;
      entry->deadline = 0;
      _hasRemovedTimers = true;
    }
  }

  _executing = false;
  if (_hasRemovedTimers) {
    _timers.remove_if([](const Entry& entry) { return entry.timer == nullptr; });
    _hasRemovedTimers = false;
  }
}
