#include "Shared/QelOpt/RandomUtils.h"

#include "Shared/QelBase/QelTrace.h"

#include <cstdint>
#include <cstdlib>

int RandomUtils::IntInRange(int min, int max) {
  QEL_ASSERT(min < max);
  if (min >= max) return min;
  // In 64 bits: the range of two extreme ints does not fit in 32.
  int64_t range = static_cast<int64_t>(max) - min + 1;
  if (range <= INT64_C(2147483648)) {
    int64_t limit = INT64_C(2147483647) - (INT64_C(2147483648) % range);
    int64_t value;
    do {
      value = random();
    } while (value > limit);
    return static_cast<int>(value % range + min);
  }
  // Wider than one draw of random() (31 bits): two draws make 62 bits.
  const int64_t span = INT64_C(1) << 62;
  int64_t limit = span - 1 - (span % range);
  int64_t value;
  do {
    value = (static_cast<int64_t>(random()) << 31) | random();
  } while (value > limit);
  return static_cast<int>(value % range + min);
}
