#include "app/media/PictureBudget.h"

namespace {

// A second's work for any picture, and a fifth of a second more for each
// megabyte: with what its bytes cost to decode in themselves, a picture
// costs at most about a second and three tenths of a second a megabyte,
// while a progressive photograph, the dearest cover to decode, needs less
// than that.
constexpr uint64_t kBaseWork = 1000000000;
constexpr uint64_t kWorkPerByte = 210;

}  // namespace

PictureBudget::PictureBudget(size_t bytes) : _work(kBaseWork + kWorkPerByte * bytes) {}

bool PictureBudget::Spend(uint64_t steps) {
  if (steps > _work - _spent) return false;
  _spent += steps;
  return true;
}
