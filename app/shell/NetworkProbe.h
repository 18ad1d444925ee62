#ifndef BRELLOW_APP_SHELL_NETWORKPROBE_H
#define BRELLOW_APP_SHELL_NETWORKPROBE_H

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "Shared/QelOpt/AbortCallback.h"

class QSocketNotifier;
class QTimer;

// Whether the network is up and still the same one. On each tick a worker
// thread connects to "ReachabilityHost" and reports the link-level address
// of the local interface that reached it; back on the owner's thread that
// address is compared with the one the last sign-in stored ("ARPAddress"):
//
// - no connection, after a reachable or switched report: networkUnreachable;
// - the stored address: networkReachable, once until the network is lost;
// - another address: networkSwitched, once per change of address (not on
//   every tick until the next sign-in stores the new one);
// - nothing stored yet: no report at all.
//
// A probe may wait 30 s per address of a silent host, so it never runs on
// the owner's thread, and a tick while one is still running is skipped.
// The worker touches no Qt object: it leaves its result in the probe and
// writes a byte to a pipe that the owner's loop watches, and the owner
// joins it before reading the result.
class NetworkProbe : public QObject {
  Q_OBJECT

 public:
  // One probe, on the worker thread: connects to `host`:`port` and fills
  // `address` with the interface's link-level address (empty when it has
  // none); false when no connection could be made. `abort` tells it to end
  // early.
  using ProbeFunction =
      std::function<bool(const std::string& host, unsigned short port, AbortCallback* abort, std::string& address)>;

  // The probe of SocketUtilities.
  explicit NetworkProbe(QObject* parent = nullptr);
  NetworkProbe(ProbeFunction probe, QObject* parent);
  // Ends a running probe early and waits for its thread.
  ~NetworkProbe() override;

  // Ticks every `intervalMs` from now on; a second call changes nothing.
  void Start(int intervalMs);
  bool IsStarted() const { return _timer != nullptr; }

 public slots:
  // Starts a probe unless one is running.
  void Tick();

 signals:
  void networkReachable();
  void networkUnreachable();
  void networkSwitched();
  // After every probe: whether it connected, and the address it reported.
  void probed(bool reached, const QString& address);

 private:
  class Abort : public AbortCallback {
   public:
    explicit Abort(const std::atomic<bool>& flag) : _flag(flag) {}
    int GetCheckIntervalMs() override { return 100; }
    bool MustAbort() override { return _flag.load(); }

   private:
    const std::atomic<bool>& _flag;
  };

  void OnWorkerDone();
  void OnProbed(bool reached, const std::string& address);

  ProbeFunction _probe;
  QTimer* _timer = nullptr;
  // The worker's end: it writes to [1], the owner's loop watches [0].
  int _done[2] = {-1, -1};
  QSocketNotifier* _doneNotifier = nullptr;
  std::thread _worker;
  bool _busy = false;
  // Written by the worker, read after it was joined.
  bool _workerReached = false;
  std::string _workerAddress;
  std::atomic<bool> _stopping{false};
  Abort _abort{_stopping};
  bool _reachable = false;
  // The address of the last networkSwitched, until the network is lost or
  // the stored address is met again.
  std::string _switchedTo;
};

#endif
