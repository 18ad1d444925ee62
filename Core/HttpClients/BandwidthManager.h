#ifndef BRELLOW_CORE_HTTPCLIENTS_BANDWIDTHMANAGER_H
#define BRELLOW_CORE_HTTPCLIENTS_BANDWIDTHMANAGER_H

#include <atomic>
#include <cstdint>
#include <mutex>

class HttpClient;

// Shares the effective upload rate among the transfers that run at the same
// time and carry a bandwidth priority, in proportion to their priorities. A
// running transfer's cap is only ever lowered: a transfer that ends leaves
// the others where they are until they end too.
class BandwidthManager {
 public:
  // The priority of clients that take no share: they keep the caps their
  // creators set.
  static constexpr int kUnmanaged = 2147483647;

  // One per HTTP client; counted in the share only while a transfer runs.
  struct Registration {
    explicit Registration(int priority);
    int priority;
    // The upload cap last applied (bytes per second), 0 before the first.
    int64_t allocated;
    // The manager's generation when the cap was last applied.
    int64_t generation;
    HttpClient* client;
  };

  // Registers a registration for its scope; Release unregisters it early,
  // once.
  class ScopedRegistration {
   public:
    ScopedRegistration(Registration* registration, HttpClient* client);
    ~ScopedRegistration();
    ScopedRegistration(const ScopedRegistration&) = delete;
    ScopedRegistration& operator=(const ScopedRegistration&) = delete;
    void Release();

   private:
    Registration* _registration;
  };

  static BandwidthManager& instance();

  // Adds the transfer to the share and applies its cap to `client`.
  void registerConsumer(Registration* registration, HttpClient* client);
  void unregisterConsumer(Registration* registration);
  // Brings the transfer's cap in line with its share when registrations
  // changed since it was last applied, lowering it only.
  void updateAllocation(Registration* registration);

 private:
  BandwidthManager();
  BandwidthManager(const BandwidthManager&) = delete;
  BandwidthManager& operator=(const BandwidthManager&) = delete;

  std::mutex _mutex;
  int64_t _totalPriority;
  // Counts every registration and unregistration; read without the mutex
  // by the progress callbacks, which only need to notice a change.
  std::atomic<int64_t> _generation;
};

#endif
