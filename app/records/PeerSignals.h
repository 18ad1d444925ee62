#ifndef BRELLOW_APP_RECORDS_PEERSIGNALS_H
#define BRELLOW_APP_RECORDS_PEERSIGNALS_H

#include "Shared/QelThread/Signal1.h"
#include "app/records/StatusSignals.h"

// The engine-wide cross-thread signals. They exist before program entry
// (static construction) and live until process exit.
namespace PeerSignals {

// A file's processing attempt started / ended (emitted by StatusEvent).
extern Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptStarted;
extern Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptCompleted;

}  // namespace PeerSignals

#endif
