#ifndef BRELLOW_TESTS_SUPPORT_THREADTESTHELPERS_H
#define BRELLOW_TESTS_SUPPORT_THREADTESTHELPERS_H

#include "Shared/QelThread/Callable.h"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// Generous: these bound a wait for something that normally takes
// microseconds, so they fail a hung test without slowing a passing one.
constexpr std::chrono::seconds kPatience{20};

// Polls `done` until it holds or the patience runs out.
inline bool WaitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Threads of this process now. A sanitizer's runtime starts a thread of its
// own with the first thread the process makes, so one is made and ended
// first.
inline int ThreadCount() {
  static bool warmedUp = false;
  if (!warmedUp) {
    std::thread([] {}).join();
    warmedUp = true;
  }
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// A one-way door: threads wait until it opens.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(_mutex);
    _open = true;
    _condition.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(_mutex);
    return _condition.wait_for(lock, kPatience, [this] { return _open; });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _condition;
  bool _open = false;
};

// A callable running a function, counting its runs and destructions.
class FunctionCallable : public Callable {
 public:
  explicit FunctionCallable(std::function<void()> body, std::atomic<int>* destroyed = nullptr)
      : _body(std::move(body)), _destroyed(destroyed) {}
  ~FunctionCallable() override {
    if (_destroyed) _destroyed->fetch_add(1);
  }
  void Execute() override { _body(); }

 private:
  std::function<void()> _body;
  std::atomic<int>* _destroyed;
};

#endif
