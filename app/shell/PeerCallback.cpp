/*
 * Each callback writes one debug trace line and does nothing more.
 */
#include "app/shell/PeerCallback.h"

#include "Shared/QelBase/QelTrace.h"

void PeerCallback::Started() { QEL_TRACE(QEL_TRACE_DEBUG, "PeerCallback::Started()"); }

void PeerCallback::Stopped() { QEL_TRACE(QEL_TRACE_DEBUG, "PeerCallback::Stopped()"); }
