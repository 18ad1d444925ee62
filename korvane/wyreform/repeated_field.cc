/*
 * Holds the bodies of RepeatedPtrFieldBase's growth and whole-content exchange, and the creation
 * and deletion of strings for StringTypeHandler.
 */
#include "korvane/wyreform/repeated_field.h"

namespace korvane {
namespace wyreform {
namespace internal {

void RepeatedPtrFieldBase::Reserve(int new_size) {
  if (total_size_ >= new_size) return;
  void** old_elements = elements_;
  const int old_total_size = total_size_;
  // The capacity grows to the larger of double and the request, e.g. from 4 with a request of 5 it
  // becomes 8.
  total_size_ = std::max(total_size_ * 2, new_size);
  elements_ = AllocatePointerArray(&total_size_);
  // Kept elements past the size move along.
  if (allocated_size_ > 0) memcpy(elements_, old_elements, allocated_size_ * sizeof(elements_[0]));
  // The inline array belongs to the object and is never freed.
  if (old_elements != initial_space_) FreePointerArray(old_elements, old_total_size);
}

void RepeatedPtrFieldBase::Swap(RepeatedPtrFieldBase* other) {
  if (this == other) return;
  void** swap_elements = elements_;
  int swap_current_size = current_size_;
  int swap_allocated_size = allocated_size_;
  int swap_total_size = total_size_;
  void* swap_initial_space[kInitialSize];
  // The inline pointer arrays are exchanged by copying their bytes.
  memcpy(swap_initial_space, initial_space_, sizeof(initial_space_));

  elements_ = other->elements_;
  current_size_ = other->current_size_;
  allocated_size_ = other->allocated_size_;
  total_size_ = other->total_size_;
  memcpy(initial_space_, other->initial_space_, sizeof(initial_space_));

  other->elements_ = swap_elements;
  other->current_size_ = swap_current_size;
  other->allocated_size_ = swap_allocated_size;
  other->total_size_ = swap_total_size;
  memcpy(other->initial_space_, swap_initial_space, sizeof(swap_initial_space));

  // The inline pointers were copied across: point each side at its own.
  if (elements_ == other->initial_space_) elements_ = initial_space_;
  if (other->elements_ == initial_space_) other->elements_ = other->initial_space_;
}

string* StringTypeHandler::New() { return new string; }

void StringTypeHandler::Delete(string* value) { delete value; }

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane
