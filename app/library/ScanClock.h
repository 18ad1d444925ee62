#ifndef BRELLOW_APP_LIBRARY_SCANCLOCK_H
#define BRELLOW_APP_LIBRARY_SCANCLOCK_H

#include <ctime>

// The wall clock of the scan. Its decisions compare the time with file
// modification times (a file changed in the last minute may still be being
// written; skipped files bring a rescan five minutes later), so it reads the
// wall clock, not the monotonic one. Tests move it forward instead of
// waiting.
class ScanClock {
 public:
  // Seconds since the epoch, plus the offset.
  static time_t Now();
  static void SetOffsetForTests(time_t seconds);
};

#endif
