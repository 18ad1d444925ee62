#ifndef BRELLOW_APP_RECORDS_PEERSIGNALS_H
#define BRELLOW_APP_RECORDS_PEERSIGNALS_H

#include "Shared/QelThread/Signal0.h"
#include "Shared/QelThread/Signal1.h"
#include "Shared/QelThread/Signal2.h"
#include "app/records/StatusSignals.h"

// The engine-wide cross-thread signals. They exist before program entry
// (static construction) and live until process exit.
namespace PeerSignals {

// A file's processing attempt started / ended (emitted by StatusEvent).
extern Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptStarted;
extern Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptCompleted;

// An HTTP request was refused for its credentials; the account session
// renews the access token.
extern Signal0 authenticationFailed;
// Bytes a transfer has uploaded so far, with the uploading thread's id.
extern Signal2<unsigned long, unsigned long> uploadProgress;

}  // namespace PeerSignals

#endif
