#ifndef BRELLOW_CORE_CLIENTSTATEVALUES_H
#define BRELLOW_CORE_CLIENTSTATEVALUES_H

namespace wireless_pellis_zephrin {
class ClientPolicy;
class ClientStateResponse;
}  // namespace wireless_pellis_zephrin

// The account's limits, counts and override values that the service sends
// in a client-state reply, and the client policy any of its replies may
// carry, as the sign-in and the engine's processors store them in the
// configuration.
class ClientStateValues {
 public:
  // The priority of every override value the service sends: above the
  // built-in defaults, below the local override file.
  static const int kServicePriority;

  // Stores each value the reply carries; the total track count falls back
  // to the stored number of songs in the locker. Counts beyond the range of
  // the configuration's values are held at its ends. Override values keep
  // their own priority, or get the service's default one.
  static void Store(const wireless_pellis_zephrin::ClientStateResponse& clientState);
  // Applies a client policy: the upload and download bandwidth caps (a cap
  // of 0 or below is no cap and is ignored), the analytics switch and
  // address (through the filter of service values, since the report
  // carries the account's token), and the gapless and protected-AAC
  // switches, written on every policy: a policy without them switches them
  // off. An abort, and any pause the policy orders, are the caller's to
  // handle; a policy that aborts is not applied.
  static void ApplyPolicy(const wireless_pellis_zephrin::ClientPolicy& policy);
};

#endif
