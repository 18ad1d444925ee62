#include "app/records/PeerSignals.h"

namespace PeerSignals {

Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptStarted;
Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptCompleted;
Signal0 authenticationFailed;
Signal2<unsigned long, unsigned long> uploadProgress;

}  // namespace PeerSignals
