#ifndef QEL_ABORT_CALLBACK_H
#define QEL_ABORT_CALLBACK_H

// Lets a caller stop a long socket wait: the wait asks MustAbort at least
// every GetCheckIntervalMs milliseconds.
class AbortCallback {
 public:
  virtual ~AbortCallback() = default;
  virtual int GetCheckIntervalMs() = 0;
  virtual bool MustAbort() = 0;
};

#endif
