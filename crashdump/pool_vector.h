#ifndef BRELLOW_CRASHDUMP_POOL_VECTOR_H
#define BRELLOW_CRASHDUMP_POOL_VECTOR_H

#include "crashdump/dump_check.h"
#include "crashdump/page_pool.h"

#include <stdint.h>
#include <string.h>

#include <type_traits>

namespace korvane_shardcatch {

// A growing array in a PagePool, for plain records only: elements are
// moved with memcpy and never destroyed. Outgrown storage stays in the pool
// until the pool is released.
template <typename T>
class PoolVector {
  static_assert(std::is_trivially_copyable<T>::value, "elements are copied bytewise");

 public:
  PoolVector(PagePool* pool, uint32_t initial_capacity)
      : pool_(pool),
        storage_(initial_capacity <= kMaxBytes / sizeof(T)
                     ? static_cast<T*>(pool->Take(static_cast<unsigned>(initial_capacity * sizeof(T))))
                     : nullptr),
        capacity_(storage_ != nullptr ? initial_capacity : 0), size_(0) {}
  PoolVector(const PoolVector&) = delete;
  PoolVector& operator=(const PoolVector&) = delete;

  // False, with nothing appended, when the pool has no room left.
  bool Append(const T& element) {
    if (size_ == capacity_ && !Grow()) return false;
    memcpy(static_cast<void*>(&storage_[size_]), &element, sizeof(T));
    ++size_;
    return true;
  }

  void Erase(uint32_t index) {
    DUMP_CHECK(index < size_);
    memmove(static_cast<void*>(&storage_[index]), &storage_[index + 1], (size_ - index - 1) * sizeof(T));
    --size_;
  }

  T& operator[](uint32_t index) {
    DUMP_CHECK(index < size_);
    return storage_[index];
  }
  const T& operator[](uint32_t index) const {
    DUMP_CHECK(index < size_);
    return storage_[index];
  }
  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr uint32_t kMaxBytes = 1u << 30;

  bool Grow() {
    uint32_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    if (capacity > kMaxBytes / sizeof(T)) return false;
    T* storage = static_cast<T*>(pool_->Take(static_cast<unsigned>(capacity * sizeof(T))));
    if (storage == nullptr) return false;
    if (size_ != 0) memcpy(static_cast<void*>(storage), storage_, size_ * sizeof(T));
    storage_ = storage;
    capacity_ = capacity;
    return true;
  }

  PagePool* pool_;
  T* storage_;
  uint32_t capacity_;
  uint32_t size_;
};

}  // namespace korvane_shardcatch

#endif
