#ifndef BRELLOW_APP_SHELL_PEERCALLBACK_H
#define BRELLOW_APP_SHELL_PEERCALLBACK_H

#include "Core/PeerCallbackInterface.h"

// The engine's word that it started or stopped. Both calls come on the
// bridge thread inside the engine's callback lock, so they only log; the
// main window learns the outcome from the bridge's signals.
class PeerCallback : public PeerCallbackInterface {
 public:
  void Started() override;
  void Stopped() override;
};

#endif
