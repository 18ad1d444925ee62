#ifndef BRELLOW_SHARED_QELOPT_ABORTCALLBACK_H
#define BRELLOW_SHARED_QELOPT_ABORTCALLBACK_H

// Lets a caller stop a long socket wait: the wait asks MustAbort at least
// every GetCheckIntervalMs milliseconds.
class AbortCallback {
 public:
  virtual ~AbortCallback() = default;
  virtual int GetCheckIntervalMs() = 0;
  virtual bool MustAbort() = 0;
};

#endif
