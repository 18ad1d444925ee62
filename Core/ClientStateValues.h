#ifndef BRELLOW_CORE_CLIENTSTATEVALUES_H
#define BRELLOW_CORE_CLIENTSTATEVALUES_H

namespace wireless_pellis_zephrin {
class ClientStateResponse;
}

// The account's limits, counts and override values that the service sends
// in a client-state reply, as the sign-in and the upload-state processor
// store them in the configuration.
class ClientStateValues {
 public:
  // Stores each value the reply carries; the total track count falls back
  // to the stored number of songs in the locker. Counts beyond the range of
  // the configuration's values are held at its ends. Override values keep
  // their own priority, or get the service's default one.
  static void Store(const wireless_pellis_zephrin::ClientStateResponse& clientState);
};

#endif
