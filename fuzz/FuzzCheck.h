#ifndef BRELLOW_FUZZ_FUZZCHECK_H
#define BRELLOW_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

// A broken promise of a parser (a wrong result, not only a crash) is a
// finding: it is named and the harness aborts, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                         \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

#endif
