#ifndef BRELLOW_TESTS_SUPPORT_THREADTESTHELPERS_H
#define BRELLOW_TESTS_SUPPORT_THREADTESTHELPERS_H

#include "Shared/QelThread/Callable.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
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
// first; a joined thread stays listed for a moment while the kernel ends
// it, so that one is waited for until it is gone.
inline int ThreadCount() {
  static bool warmedUp = false;
  if (!warmedUp) {
    pid_t warmUp = 0;
    std::thread([&warmUp] { warmUp = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
    const std::string task = "/proc/self/task/" + std::to_string(warmUp);
    WaitFor([&task] { return access(task.c_str(), F_OK) != 0; });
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

// The thread count once it is `expected`, or what it is after a short
// wait: threads just joined stay listed for a moment while the kernel ends
// them.
inline int SettledThreadCount(int expected) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int count = ThreadCount();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadCount();
  }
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
