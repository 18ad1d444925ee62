#include "app/shell/NetworkProbe.h"

#include <QTimer>

#include "Core/HttpClients/ServiceAddresses.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/SocketUtilities.h"
#include "app/config/ConfigManager.h"

namespace {

bool ProbeWithSockets(const std::string& host, unsigned short port, AbortCallback* abort, std::string& address) {
  unsigned ip = 0;
  unsigned localIp = 0;
  return SocketUtilities::GetLocalInterfaceToReachHost(host.c_str(), port, ip, localIp, address, abort);
}

}  // namespace

NetworkProbe::NetworkProbe(QObject* parent) : NetworkProbe(ProbeWithSockets, parent) {}

NetworkProbe::NetworkProbe(ProbeFunction probe, QObject* parent) : QObject(parent), _probe(std::move(probe)) {}

NetworkProbe::~NetworkProbe() {
  _stopping = true;
  if (_worker.joinable()) _worker.join();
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
  std::string host;
  unsigned short port = 0;
  if (!ServiceAddresses::GetReachabilityHost(host, port)) {
    OnProbed(false, std::string());
    return;
  }
  if (_worker.joinable()) _worker.join();
  _busy = true;
  _worker = std::thread([this, host, port]() {
    std::string address;
    bool reached = _probe(host, port, &_abort, address);
    QMetaObject::invokeMethod(
        this, [this, reached, address]() { OnProbed(reached, address); }, Qt::QueuedConnection);
  });
}

void NetworkProbe::OnProbed(bool reached, const std::string& address) {
  _busy = false;
  if (_stopping) return;
  emit probed(reached, QString::fromStdString(address));
  if (!reached) {
    _switchedTo.clear();
    if (!_reachable) return;
    _reachable = false;
    QEL_TRACE(QEL_TRACE_DEBUG, "AppObject::linuxIpTimer networkUnreachable()");
    emit networkUnreachable();
    return;
  }
  std::string stored;
  if (TheConfig == nullptr || !TheConfig->GetARPAddress(stored)) return;
  if (stored == address) {
    _switchedTo.clear();
    if (_reachable) return;
    _reachable = true;
    QEL_TRACE(QEL_TRACE_DEBUG, "AppObject::linuxIpTimer networkReachable()");
    emit networkReachable();
    return;
  }
  if (_reachable && address == _switchedTo) return;
  _reachable = true;
  _switchedTo = address;
  QEL_TRACE(QEL_TRACE_DEBUG, "AppObject::linuxIpTimer networkSwitched()");
  emit networkSwitched();
}
