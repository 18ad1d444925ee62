#include "app/records/PeerSignals.h"

namespace PeerSignals {

Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptStarted;
Signal1<StatusSignals::ProcessingAttemptParameters> processingAttemptCompleted;

}  // namespace PeerSignals
