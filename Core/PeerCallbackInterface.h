#ifndef BRELLOW_CORE_PEERCALLBACKINTERFACE_H
#define BRELLOW_CORE_PEERCALLBACKINTERFACE_H

// How the user interface learns that the engine started or stopped. Both run
// on the thread that called PeerStart or PeerShutdown, with the engine's
// callback mutex held, so they must not call back into the entry points.
class PeerCallbackInterface {
 public:
  // After a successful PeerStart.
  virtual void Started() = 0;
  // Whenever the engine's top processor is destroyed: by PeerShutdown, and
  // by a PeerStart that failed, so it may come without Started.
  virtual void Stopped() = 0;
  virtual ~PeerCallbackInterface() = default;
};

#endif
