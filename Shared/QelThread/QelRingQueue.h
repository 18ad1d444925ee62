#ifndef BRELLOW_SHARED_QELTHREAD_QELRINGQUEUE_H
#define BRELLOW_SHARED_QELTHREAD_QELRINGQUEUE_H

#include <cstddef>
#include <utility>
#include <vector>

// A double-ended queue of plain values (the processors' queues of work
// pointers) in one ring buffer that grows by doubling, so queuing and taking
// allocate nothing once the ring is big enough. It takes no lock and owns
// nothing its values point to. The ring keeps its size when it drains (a
// loop that took a burst once will take one again), unless it grew past
// half a megabyte.
template <class T>
class QelRingQueue {
 public:
  QelRingQueue() = default;
  QelRingQueue(const QelRingQueue&) = delete;
  QelRingQueue& operator=(const QelRingQueue&) = delete;

  bool Empty() const { return _count == 0; }
  size_t Size() const { return _count; }

  void PushBack(T value) {
    if (_count == _slots.size()) Grow();
    _slots[(_head + _count) & (_slots.size() - 1)] = value;
    ++_count;
  }

  void PushFront(T value) {
    if (_count == _slots.size()) Grow();
    _head = (_head - 1) & (_slots.size() - 1);
    _slots[_head] = value;
    ++_count;
  }

  // The oldest value (or the one pushed to the front); the queue must not
  // be empty.
  T PopFront() {
    T value = _slots[_head];
    _head = (_head + 1) & (_slots.size() - 1);
    if (--_count == 0) Drained();
    return value;
  }

  // Appends every value to `out`, front first, and empties the queue.
  void TakeAll(std::vector<T>& out) {
    out.reserve(out.size() + _count);
    while (!Empty()) out.push_back(PopFront());
  }

 private:
  static constexpr size_t kInitialSlots = 16;
  static constexpr size_t kKeptSlots = 65536;

  // Doubles the ring (a power of two, so positions wrap with a mask),
  // laying the values out again from slot 0.
  void Grow() {
    std::vector<T> grown(_slots.empty() ? kInitialSlots : 2 * _slots.size());
    for (size_t i = 0; i < _count; ++i) grown[i] = _slots[(_head + i) & (_slots.size() - 1)];
    _slots.swap(grown);
    _head = 0;
  }

  void Drained() {
    _head = 0;
    if (_slots.size() > kKeptSlots) std::vector<T>().swap(_slots);
  }

  std::vector<T> _slots;
  size_t _head = 0;
  size_t _count = 0;
};

#endif
