#ifndef BRELLOW_CORE_PEERCALLBACKREGISTRY_H
#define BRELLOW_CORE_PEERCALLBACKREGISTRY_H

class PeerCallbackInterface;

// The user interface's engine callback, registered once and called under
// its own mutex. When the engine mutex is held too, it is taken first.
class PeerCallbackRegistry {
 public:
  static void Set(PeerCallbackInterface* callback);
  // Call the registered callback, or log that there is none.
  static void NotifyStarted();
  static void NotifyStopped();
};

#endif
