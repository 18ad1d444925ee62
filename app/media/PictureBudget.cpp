#include "app/media/PictureBudget.h"

#include <algorithm>

namespace {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// A fuzzing build (sanitizers, coverage) runs some thirty times slower: it
// keeps to a sixteenth of every budget, what it decodes within a fuzzer's
// time-out. The program's own bounds are the tests' and the bench's.
constexpr uint64_t kShare = 16;
#else
constexpr uint64_t kShare = 1;
#endif

}  // namespace

PictureBudget::PictureBudget(size_t bytes, uint64_t frameSteps, uint64_t mostFrameSteps)
    : _work((std::min(frameSteps, mostFrameSteps) + kStepsPerByte * bytes) / kShare) {}

uint64_t PictureBudget::MostMemory(size_t bytes) { return bytes < kMostMemory ? kMostMemory - bytes : 0; }

bool PictureBudget::Spend(uint64_t steps) {
  if (steps > _work - _spent) return false;
  _spent += steps;
  return true;
}
