/*
 * Gives the scan a wall clock that tests can shift by an atomic offset, readable from any thread.
 */
#include "app/library/ScanClock.h"

#include <atomic>

namespace {

std::atomic<time_t> offset{0};

}  // namespace

time_t ScanClock::Now() { return time(nullptr) + offset.load(); }

void ScanClock::SetOffsetForTests(time_t seconds) { offset.store(seconds); }
