#ifndef BRELLOW_SHARED_QELTHREAD_QELTIMEREXECUTER_H
#define BRELLOW_SHARED_QELTHREAD_QELTIMEREXECUTER_H

#include <cstdint>
#include <limits>
#include <list>

class QelTimerBase;

// The timer list of one event loop. Used only on the loop's thread (or before
// it starts), so it takes no lock. Deadlines are monotonic milliseconds.
class QelTimerExecuter {
 public:
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

  QelTimerExecuter();
  QelTimerExecuter(const QelTimerExecuter&) = delete;
  QelTimerExecuter& operator=(const QelTimerExecuter&) = delete;

  void AddTimer(QelTimerBase* timer);
  void RemoveTimer(QelTimerBase* timer);
  // The earliest deadline of a live timer, kNoDeadline when there is none.
  int64_t EarliestDeadline() const;
  // Fires every timer that is due; a periodic one is re-armed from the end
  // of its action, a one-shot one loses its entry.
  void ExecuteTimers();

 private:
  struct Entry {
    int64_t deadline;
    QelTimerBase* timer;  // null once the entry is cleared
  };

  bool _executing;
  bool _hasRemovedTimers;
  std::list<Entry> _timers;
};

#endif
