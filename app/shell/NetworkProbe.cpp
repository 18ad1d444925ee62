/*
 * Runs the probe cycle. The timer's Tick starts a worker thread that calls the probe function. The
 * worker reports back by writing a byte to a non-blocking pipe, whose read end a socket notifier
 * watches on the owner's thread. There OnWorkerDone joins the worker and OnProbed compares the
 * result with the stored address. _busy stays true from Tick until the result is handled, so only
 * one worker exists at a time. _stopping is shared with the worker through the Abort object.
 */
#include "app/shell/NetworkProbe.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "Core/HttpClients/ServiceAddresses.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/SocketUtilities.h"
#include "app/config/ConfigManager.h"

namespace {

// Only the interface's address is wanted; the two IPs that the socket helper also fills in are
// dropped.
bool ProbeWithSockets(const std::string& host, unsigned short port, AbortCallback* abort, std::string& address) {
  unsigned ip = 0;
  unsigned localIp = 0;
  return SocketUtilities::GetLocalInterfaceToReachHost(host.c_str(), port, ip, localIp, address, abort);
}

}  // namespace

NetworkProbe::NetworkProbe(QObject* parent) : NetworkProbe(ProbeWithSockets, parent) {}

NetworkProbe::NetworkProbe(ProbeFunction probe, QObject* parent) : QObject(parent), _probe(std::move(probe)) {
  // O_NONBLOCK lets the owner's drain loop stop once the pipe is empty instead of blocking, and
  // O_CLOEXEC keeps the descriptors out of child processes.
  if (pipe2(_done, O_CLOEXEC | O_NONBLOCK) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "NetworkProbe: no pipe for the worker's end (errno %d): the network is not probed",
              errno);
    // Without a pipe no notifier is made, so every later Tick returns at once and no signal is
    // ever sent.
    _done[0] = _done[1] = -1;
    return;
  }
  _doneNotifier = new QSocketNotifier(_done[0], QSocketNotifier::Read, this);
  connect(_doneNotifier, &QSocketNotifier::activated, this, &NetworkProbe::OnWorkerDone);
}

NetworkProbe::~NetworkProbe() {
  // Set before the join, so the Abort object tells a running probe to end early instead of waiting
  // out its connection attempts; OnProbed also emits nothing from now on.
  _stopping = true;
  if (_worker.joinable()) _worker.join();
  // The notifier goes before the descriptor it watches is closed.
  delete _doneNotifier;
  for (int fd : _done) {
    if (fd >= 0) close(fd);
  }
}

void NetworkProbe::Start(int intervalMs) {
  if (_timer != nullptr) return;
  _timer = new QTimer(this);
  connect(_timer, &QTimer::timeout, this, &NetworkProbe::Tick);
  _timer->start(intervalMs);
}

void NetworkProbe::Tick() {
  if (_busy) {
    QEL_TRACE(QEL_TRACE_DEBUG, "NetworkProbe: the last probe is still running");
    return;
  }
  if (_doneNotifier == nullptr) return;
  std::string host;
  unsigned short port = 0;
  // Without a reachability host the tick counts as a failed probe, handled on this thread with no
  // worker.
  if (!ServiceAddresses::GetReachabilityHost(host, port)) {
    OnProbed(false, std::string());
    return;
  }
  // Assigning a new thread to a joinable std::thread would terminate the program, so any thread
  // still held is joined first.
  if (_worker.joinable()) _worker.join();
  _busy = true;
  // Host and port are captured by value; the results go into members that the owner reads only
  // after the join, so they need no lock.
  _worker = std::thread([this, host, port]() {
    _workerAddress.clear();
    _workerReached = _probe(host, port, &_abort, _workerAddress);
    char done = 1;
    if (write(_done[1], &done, 1) != 1)
      QEL_TRACE(QEL_TRACE_ERROR, "NetworkProbe: the worker's end could not be told (errno %d)", errno);
  });
}

void NetworkProbe::OnWorkerDone() {
  char bytes[16];
  // Reads until the non-blocking pipe is empty, so the notifier does not fire again for bytes
  // already seen.
  while (read(_done[0], bytes, sizeof bytes) > 0) {
  }
  // A byte with no probe in flight changes nothing.
  if (!_busy) return;
  _worker.join();
  OnProbed(_workerReached, _workerAddress);
}

void NetworkProbe::OnProbed(bool reached, const std::string& address) {
  _busy = false;
  if (_stopping) return;
  emit probed(reached, QString::fromStdString(address));
  if (!reached) {
    _switchedTo.clear();
    // Loss is reported only on the change from reachable: later failures stay silent, and a
    // failure before any report emits nothing.
    if (!_reachable) return;
    _reachable = false;
    QEL_TRACE(QEL_TRACE_DEBUG, "AppObject::linuxIpTimer networkUnreachable()");
    emit networkUnreachable();
    return;
  }
  std::string stored;
  // With no config or no stored address, nothing is reported and _reachable keeps its value.
  if (TheConfig == nullptr || !TheConfig->GetARPAddress(stored)) return;
  if (stored == address) {
    _switchedTo.clear();
    if (_reachable) return;
    _reachable = true;
    QEL_TRACE(QEL_TRACE_DEBUG, "AppObject::linuxIpTimer networkReachable()");
    emit networkReachable();
    return;
  }
  // Example with stored address "A" and probes returning "B", "B", "C": the first "B" emits
  // networkSwitched and records "B", the second is silent, and "C" emits again.
  if (_reachable && address == _switchedTo) return;
  _reachable = true;
  _switchedTo = address;
  QEL_TRACE(QEL_TRACE_DEBUG, "AppObject::linuxIpTimer networkSwitched()");
  emit networkSwitched();
}
