#ifndef BRELLOW_SHARED_QELOPT_RANDOMUTILS_H
#define BRELLOW_SHARED_QELOPT_RANDOMUTILS_H

// Random numbers from the C library's generator (seeded by engine start-up).
class RandomUtils {
 public:
  // A uniformly distributed integer from `min` to `max`, both included. The
  // incomplete top range of random() is drawn again so that no value is
  // favoured. `min` must be below `max`; otherwise the failed assertion is
  // logged and `min` is answered.
  static int IntInRange(int min, int max);
};

#endif
