/*
 * Sets up the single-instance application. It owns a NetworkProbe whose reachable, unreachable and
 * switched signals are forwarded as this object's own signals. InitFromMainWindow starts the probe
 * only once.
 */
#include "app/shell/AppObject.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/shell/NetworkProbe.h"
#include "app/ui/DownloadTrackStatus.h"

AppObject::AppObject(const QString& appId, int& argc, char** argv)
    : SingleApplication(appId, argc, argv), mainWindow(nullptr), _probe(new NetworkProbe(this)) {
  connect(_probe, &NetworkProbe::networkReachable, this, &AppObject::networkReachable);
  connect(_probe, &NetworkProbe::networkUnreachable, this, &AppObject::networkUnreachable);
  connect(_probe, &NetworkProbe::networkSwitched, this, &AppObject::networkSwitched);
}

AppObject::~AppObject() {
  // A probe still waiting on a silent host ends now, before the
  // application's services go.
  delete _probe;
}

bool AppObject::InitFromMainWindow() {
  // A repeated call returns early, so the probe is not restarted and
  // DownloadTrackStatus::instance() is not called again.
  if (_probe->IsStarted()) return true;
  // The probe is given `this` as its parent. Deleting it explicitly in the destructor detaches it
  // from its parent first, so it is not deleted twice.
  _probe->Start(kProbeIntervalMs);
  QEL_TRACE(QEL_TRACE_DEBUG, "AppObject Schedule callback");
  DownloadTrackStatus::instance();
  return true;
}
