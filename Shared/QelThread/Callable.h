#ifndef BRELLOW_SHARED_QELTHREAD_CALLABLE_H
#define BRELLOW_SHARED_QELTHREAD_CALLABLE_H

// A unit of work queued to an event loop. The loop owns it: it runs it at
// most once and deletes it, run or unrun.
class Callable {
 public:
  virtual ~Callable() = default;
  virtual void Execute() = 0;
};

#endif
