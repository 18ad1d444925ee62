/*
 * Reads a processor's thread count from the configuration. Any value below 1, such as 0 or -4, is
 * logged and replaced by the default.
 */
#include "Core/OverrideThreadCount.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"

int OverrideThreadCount(const char* key, int defaultCount) {
  int count = TheConfig->GetOverrideConfigInt(key, defaultCount);
  if (count >= 1) return count;
  QEL_TRACE(QEL_TRACE_ERROR, "Override %s of %d threads is not usable; using %d", key, count, defaultCount);
  return defaultCount;
}
