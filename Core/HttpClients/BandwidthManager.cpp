/*
 * Implements the process-wide share of upload bandwidth. Each running transfer's registration adds
 * its priority to a total and bumps a generation counter. updateAllocation recomputes a transfer's
 * cap from its part of the total and pushes it to the HTTP client. It runs at registration and
 * again whenever the generation has moved since the cap was applied. ScopedRegistration ties one
 * registration to one scope.
 */
#include "Core/HttpClients/BandwidthManager.h"

#include "Core/HttpClients/HttpClient.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"

namespace {

bool Managed(const BandwidthManager::Registration* registration) {
  // Every entry point ignores a null registration and one with the unmanaged priority.
  return registration != nullptr && registration->priority != BandwidthManager::kUnmanaged;
}

}  // namespace

// A priority below 1 would take no share, or a negative one, and a total of
// 0 would divide by zero: it counts as 1.
BandwidthManager::Registration::Registration(int priority)
    : priority(priority < 1 ? 1 : priority), allocated(0), generation(0), client(nullptr) {}

BandwidthManager::ScopedRegistration::ScopedRegistration(Registration* registration, HttpClient* client)
    : _registration(registration) {
  BandwidthManager::instance().registerConsumer(_registration, client);
}

BandwidthManager::ScopedRegistration::~ScopedRegistration() { Release(); }

void BandwidthManager::ScopedRegistration::Release() {
  if (_registration == nullptr) return;
  BandwidthManager::instance().unregisterConsumer(_registration);
  _registration = nullptr;
}

BandwidthManager::BandwidthManager() : _totalPriority(0), _generation(0) {}

BandwidthManager& BandwidthManager::instance() {
  static BandwidthManager manager;
  return manager;
}

void BandwidthManager::registerConsumer(Registration* registration, HttpClient* client) {
  if (!Managed(registration)) return;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // The bump makes every other running transfer recompute its cap on its next update.
    ++_generation;
    _totalPriority += registration->priority;
  }
  registration->client = client;
  registration->allocated = 0;
  // A zero generation forces the update below to run, and a zero allocation lets it set a first
  // cap of any size.
  registration->generation = 0;
  updateAllocation(registration);
}

void BandwidthManager::unregisterConsumer(Registration* registration) {
  if (!Managed(registration)) return;
  std::lock_guard<std::mutex> lock(_mutex);
  ++_generation;
  _totalPriority -= registration->priority;
  if (_totalPriority < 0) QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>", "total_priority_ >= 0");
}

void BandwidthManager::updateAllocation(Registration* registration) {
  if (!Managed(registration) || registration->generation >= _generation.load()) return;
  int64_t allocated;
  int64_t generation;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_totalPriority <= 0 || TheConfig == nullptr) return;
    double kbps = TheConfig->GetEffectiveUploadBandwidthKbps();
    // Converts kbps to bytes per second. Example: priority 2 of a total of 4 at 1000 kbps gives
    // 0.5 × 1000 × 0.125 × 1024 = 64000.
    double speed = static_cast<double>(registration->priority) / static_cast<double>(_totalPriority) * kbps *
                   0.125 * 1024;
    // A cap that is already at or below the new share stays. The generation is not recorded then,
    // so the same check repeats on later updates.
    if (registration->allocated != 0 && registration->allocated <= speed) return;
    allocated = static_cast<int64_t>(speed);
    generation = _generation.load();
  }
  registration->allocated = allocated;
  registration->generation = generation;
  QEL_TRACE(QEL_TRACE_INFO, "Setting thread with priority %i speed to %lld", registration->priority,
            static_cast<long long>(allocated));
  // The client gets its new cap outside the mutex.
  if (registration->client != nullptr) registration->client->set_max_upload_speed(allocated);
  QEL_TRACE(QEL_TRACE_INFO, "Speed set");
}
