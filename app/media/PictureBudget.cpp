#include "app/media/PictureBudget.h"

namespace {

// A second's work for any picture, and 0.15 s more for each megabyte: with
// what its bytes cost to decode in themselves (at most 0.16 s a megabyte,
// for arithmetic-coded noise), a picture costs at most about a second and
// 0.3 s a megabyte, while a progressive photograph, the dearest cover to
// decode, needs less than that.
constexpr uint64_t kBaseWork = 1000000000;
constexpr uint64_t kWorkPerByte = 150;

}  // namespace

PictureBudget::PictureBudget(size_t bytes) : _work(kBaseWork + kWorkPerByte * bytes) {}

bool PictureBudget::Spend(uint64_t steps) {
  if (steps > _work - _spent) return false;
  _spent += steps;
  return true;
}
