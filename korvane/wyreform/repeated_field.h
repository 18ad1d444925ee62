// The containers behind every repeated field: RepeatedField for scalars held
// by value and RepeatedPtrField for strings and sub-messages held as owned
// pointers. Both keep room for 4 elements inside the container, grow
// geometrically, and the pointer list keeps cleared elements for reuse so
// that parsing into the same message again does not allocate.
#ifndef KORVANE_WYREFORM_REPEATED_FIELD_H
#define KORVANE_WYREFORM_REPEATED_FIELD_H

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <type_traits>

#include "korvane/wyreform/message_lite.h"
#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {

template <typename Element>
class RepeatedField {
 public:
  RepeatedField();
  RepeatedField(const RepeatedField& other);
  ~RepeatedField();
  RepeatedField& operator=(const RepeatedField& other);

  int size() const { return current_size_; }
  bool empty() const { return current_size_ == 0; }

  const Element& Get(int index) const;
  Element* Mutable(int index);
  void Set(int index, const Element& value);
  void Add(const Element& value);
  Element* Add();
  // Removes the last element; the list must not be empty.
  void RemoveLast();
  // Size 0; the array and its capacity stay.
  void Clear() { current_size_ = 0; }
  void MergeFrom(const RepeatedField& other);
  void CopyFrom(const RepeatedField& other);

  // Room for at least `new_size` elements: the larger of twice the capacity
  // and `new_size`.
  void Reserve(int new_size);
  // Shrinks the size to `new_size`, which must not exceed it.
  void Truncate(int new_size);
  // Add() when the caller made sure there is room.
  void AddAlreadyReserved(const Element& value) { elements_[current_size_++] = value; }
  int Capacity() const { return total_size_; }

  Element* mutable_data() { return elements_; }
  const Element* data() const { return elements_; }

  // Exchanges the whole contents without allocating.
  void Swap(RepeatedField* other);
  void SwapElements(int index1, int index2) { std::swap(elements_[index1], elements_[index2]); }

  typedef Element* iterator;
  typedef const Element* const_iterator;
  typedef Element value_type;
  iterator begin() { return elements_; }
  const_iterator begin() const { return elements_; }
  iterator end() { return elements_ + current_size_; }
  const_iterator end() const { return elements_ + current_size_; }

  // Heap bytes beyond the object itself.
  int SpaceUsedExcludingSelf() const {
    return elements_ != initial_space_ ? total_size_ * static_cast<int>(sizeof(Element)) : 0;
  }

 private:
  static const int kInitialSize = 4;

  Element* elements_;
  int current_size_;
  int total_size_;
  Element initial_space_[kInitialSize];
};

namespace internal {

template <typename It>
class RepeatedPtrIterator;
template <typename Element>
class RepeatedPtrFieldStringAccessor;

// How a pointer list creates, clears, merges and deletes one kind of element.
template <typename GenericType>
class GenericTypeHandler {
 public:
  typedef GenericType Type;
  static GenericType* New() { return new GenericType; }
  static GenericType* NewFromPrototype(const GenericType* prototype) {
    return static_cast<GenericType*>(prototype->New());
  }
  static void Delete(GenericType* value) { delete value; }
  static void Clear(GenericType* value) { value->Clear(); }
  static void Merge(const GenericType& from, GenericType* to) { to->MergeFrom(from); }
  static int SpaceUsed(const GenericType& value) { return value.SpaceUsed(); }
};

// Lists of MessageLite know their elements only through the base class.
template <>
class GenericTypeHandler<MessageLite> {
 public:
  typedef MessageLite Type;
  static MessageLite* NewFromPrototype(const MessageLite* prototype) { return prototype->New(); }
  static void Delete(MessageLite* value) { delete value; }
  static void Clear(MessageLite* value) { value->Clear(); }
  static void Merge(const MessageLite& from, MessageLite* to) { to->CheckTypeAndMergeFrom(from); }
};

class StringTypeHandler {
 public:
  typedef string Type;
  static string* New();
  static string* NewFromPrototype(const string*) { return New(); }
  // A NULL pointer is ignored.
  static void Delete(string* value);
  static void Clear(string* value) { value->clear(); }
  static void Merge(const string& from, string* to) { *to = from; }
  // The object plus its heap bytes; short strings live inside the object.
  static int SpaceUsed(const string& value) {
    return static_cast<int>(sizeof(value)) +
           (value.capacity() > string().capacity() ? static_cast<int>(value.capacity()) : 0);
  }
};

// The untyped part of RepeatedPtrField; element operations take the type
// handler as a template argument. Reflection reaches lists through it.
class RepeatedPtrFieldBase {
 public:
  RepeatedPtrFieldBase();

  // Must be called by the typed owner before destruction: deletes every
  // allocated element, kept ones included, and frees the array.
  template <typename TypeHandler>
  void Destroy();

  int size() const { return current_size_; }
  bool empty() const { return current_size_ == 0; }

  template <typename TypeHandler>
  const typename TypeHandler::Type& Get(int index) const;
  template <typename TypeHandler>
  typename TypeHandler::Type* Mutable(int index);
  // Reuses a kept element when there is one, else creates one.
  template <typename TypeHandler>
  typename TypeHandler::Type* Add();
  template <typename TypeHandler>
  void RemoveLast();
  // Clears every element below the size and keeps them all for reuse.
  template <typename TypeHandler>
  void Clear();
  template <typename TypeHandler>
  void MergeFrom(const RepeatedPtrFieldBase& other);
  template <typename TypeHandler>
  void CopyFrom(const RepeatedPtrFieldBase& other);

  // Room for at least `new_size` pointers; elements and counts unchanged.
  void Reserve(int new_size);
  int Capacity() const { return total_size_; }

  void* const* raw_data() const { return elements_; }
  void** raw_mutable_data() const { return elements_; }

  template <typename TypeHandler>
  typename TypeHandler::Type** mutable_data() {
    return reinterpret_cast<typename TypeHandler::Type**>(elements_);
  }
  template <typename TypeHandler>
  const typename TypeHandler::Type* const* data() const {
    return reinterpret_cast<const typename TypeHandler::Type* const*>(elements_);
  }

  // Exchanges the whole contents without allocating.
  void Swap(RepeatedPtrFieldBase* other);
  void SwapElements(int index1, int index2) { std::swap(elements_[index1], elements_[index2]); }

  template <typename TypeHandler>
  int SpaceUsedExcludingSelf() const;

  // The kept element at the current size, or NULL when there is none.
  template <typename TypeHandler>
  typename TypeHandler::Type* AddFromCleared();
  // Takes ownership of `value` and appends it (see the .cc for how kept
  // elements are moved or replaced).
  template <typename TypeHandler>
  void AddAllocated(typename TypeHandler::Type* value);
  // Gives up ownership of the last element and returns it.
  template <typename TypeHandler>
  typename TypeHandler::Type* ReleaseLast();

  int ClearedCount() const { return allocated_size_ - current_size_; }
  template <typename TypeHandler>
  void AddCleared(typename TypeHandler::Type* value);
  template <typename TypeHandler>
  typename TypeHandler::Type* ReleaseCleared();

  int allocated_size() const { return allocated_size_; }

  RepeatedPtrFieldBase(const RepeatedPtrFieldBase&) = delete;
  RepeatedPtrFieldBase& operator=(const RepeatedPtrFieldBase&) = delete;

 protected:
  static const int kInitialSize = 4;

  void** elements_;
  int current_size_;
  int allocated_size_;
  int total_size_;
  void* initial_space_[kInitialSize];
};

// Asks the processor to start loading the element `kPrefetchDistance`
// places after `index` of a list, with the memory right after it: messages
// made one after another (by a parse, or a list filled in order) have their
// strings and sub-messages there. Walks over large lists (sizes, writing,
// checks, destruction) then stop waiting on memory at every element. A hint
// only: nothing is read, and past the end of the list it does nothing.
const int kPrefetchDistance = 4;
const size_t kPrefetchSpan = 1024;
const size_t kCacheLine = 64;

template <typename Type>
inline void PrefetchAhead(const void* const* elements, int size, int index) {
  const int ahead = index + kPrefetchDistance;
  if (ahead >= size) return;
  const char* start = static_cast<const char*>(elements[ahead]);
  const size_t span = 2 * sizeof(Type) < kPrefetchSpan ? 2 * sizeof(Type) : kPrefetchSpan;
  for (size_t offset = 0; offset < span; offset += kCacheLine) __builtin_prefetch(start + offset);
}

template <typename Element>
struct RepeatedPtrFieldHandler {
  typedef GenericTypeHandler<Element> Type;
};
template <>
struct RepeatedPtrFieldHandler<string> {
  typedef StringTypeHandler Type;
};

}  // namespace internal

template <typename Element>
class RepeatedPtrField : private internal::RepeatedPtrFieldBase {
 public:
  typedef typename internal::RepeatedPtrFieldHandler<Element>::Type TypeHandler;

  RepeatedPtrField() {}
  RepeatedPtrField(const RepeatedPtrField& other) : RepeatedPtrFieldBase() { CopyFrom(other); }
  ~RepeatedPtrField();
  RepeatedPtrField& operator=(const RepeatedPtrField& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }

  int size() const { return RepeatedPtrFieldBase::size(); }
  bool empty() const { return RepeatedPtrFieldBase::empty(); }

  const Element& Get(int index) const { return RepeatedPtrFieldBase::Get<TypeHandler>(index); }
  Element* Mutable(int index) { return RepeatedPtrFieldBase::Mutable<TypeHandler>(index); }
  Element* Add() { return RepeatedPtrFieldBase::Add<TypeHandler>(); }
  void RemoveLast() { RepeatedPtrFieldBase::RemoveLast<TypeHandler>(); }
  void Clear() { RepeatedPtrFieldBase::Clear<TypeHandler>(); }
  void MergeFrom(const RepeatedPtrField& other) {
    RepeatedPtrFieldBase::MergeFrom<TypeHandler>(other);
  }
  void CopyFrom(const RepeatedPtrField& other) {
    RepeatedPtrFieldBase::CopyFrom<TypeHandler>(other);
  }

  void Reserve(int new_size) { RepeatedPtrFieldBase::Reserve(new_size); }
  int Capacity() const { return RepeatedPtrFieldBase::Capacity(); }

  Element** mutable_data() { return RepeatedPtrFieldBase::mutable_data<TypeHandler>(); }
  const Element* const* data() const { return RepeatedPtrFieldBase::data<TypeHandler>(); }

  void Swap(RepeatedPtrField* other) { RepeatedPtrFieldBase::Swap(other); }
  void SwapElements(int index1, int index2) {
    RepeatedPtrFieldBase::SwapElements(index1, index2);
  }

  int SpaceUsedExcludingSelf() const {
    return RepeatedPtrFieldBase::SpaceUsedExcludingSelf<TypeHandler>();
  }

  void AddAllocated(Element* value) { RepeatedPtrFieldBase::AddAllocated<TypeHandler>(value); }
  Element* ReleaseLast() { return RepeatedPtrFieldBase::ReleaseLast<TypeHandler>(); }
  int ClearedCount() const { return RepeatedPtrFieldBase::ClearedCount(); }
  void AddCleared(Element* value) { RepeatedPtrFieldBase::AddCleared<TypeHandler>(value); }
  Element* ReleaseCleared() { return RepeatedPtrFieldBase::ReleaseCleared<TypeHandler>(); }
  int allocated_size() const { return RepeatedPtrFieldBase::allocated_size(); }

  typedef internal::RepeatedPtrIterator<Element> iterator;
  typedef internal::RepeatedPtrIterator<const Element> const_iterator;
  typedef Element value_type;
  iterator begin() { return iterator(raw_mutable_data()); }
  const_iterator begin() const { return const_iterator(raw_mutable_data()); }
  iterator end() { return iterator(raw_mutable_data() + size()); }
  const_iterator end() const { return const_iterator(raw_mutable_data() + size()); }

  // The untyped base, for reflection.
  internal::RepeatedPtrFieldBase* base() { return this; }
  const internal::RepeatedPtrFieldBase* base() const { return this; }
};

// ---------------------------------------------------------------------------
// RepeatedField bodies.

#define WYREFORM_REPEATED_INDEX_CHECK(index) WYREFORM_CHECK_LT(index, size())

template <typename Element>
inline RepeatedField<Element>::RepeatedField()
    : elements_(initial_space_), current_size_(0), total_size_(kInitialSize) {}

template <typename Element>
inline RepeatedField<Element>::RepeatedField(const RepeatedField& other)
    : elements_(initial_space_), current_size_(0), total_size_(kInitialSize) {
  CopyFrom(other);
}

template <typename Element>
RepeatedField<Element>::~RepeatedField() {
  if (elements_ != initial_space_) delete[] elements_;
}

template <typename Element>
inline RepeatedField<Element>& RepeatedField<Element>::operator=(const RepeatedField& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

template <typename Element>
inline const Element& RepeatedField<Element>::Get(int index) const {
  WYREFORM_REPEATED_INDEX_CHECK(index);
  return elements_[index];
}

template <typename Element>
inline Element* RepeatedField<Element>::Mutable(int index) {
  WYREFORM_REPEATED_INDEX_CHECK(index);
  return elements_ + index;
}

template <typename Element>
inline void RepeatedField<Element>::Set(int index, const Element& value) {
  WYREFORM_REPEATED_INDEX_CHECK(index);
  elements_[index] = value;
}

template <typename Element>
inline void RepeatedField<Element>::Add(const Element& value) {
  if (current_size_ == total_size_) Reserve(total_size_ + 1);
  elements_[current_size_++] = value;
}

template <typename Element>
inline Element* RepeatedField<Element>::Add() {
  if (current_size_ == total_size_) Reserve(total_size_ + 1);
  return &elements_[current_size_++];
}

template <typename Element>
inline void RepeatedField<Element>::RemoveLast() {
  WYREFORM_CHECK_GT(current_size_, 0);
  --current_size_;
}

template <typename Element>
inline void RepeatedField<Element>::Truncate(int new_size) {
  WYREFORM_CHECK_LE(new_size, current_size_);
  current_size_ = new_size;
}

template <typename Element>
inline void RepeatedField<Element>::MergeFrom(const RepeatedField& other) {
  if (other.current_size_ == 0) return;
  Reserve(current_size_ + other.current_size_);
  memcpy(static_cast<void*>(elements_ + current_size_), other.elements_,
         sizeof(Element) * other.current_size_);
  current_size_ += other.current_size_;
}

template <typename Element>
inline void RepeatedField<Element>::CopyFrom(const RepeatedField& other) {
  Clear();
  MergeFrom(other);
}

template <typename Element>
void RepeatedField<Element>::Reserve(int new_size) {
  if (total_size_ >= new_size) return;
  Element* old_elements = elements_;
  total_size_ = std::max(total_size_ * 2, new_size);
  elements_ = new Element[total_size_];
  if (current_size_ > 0) {
    memcpy(static_cast<void*>(elements_), old_elements, current_size_ * sizeof(Element));
  }
  if (old_elements != initial_space_) delete[] old_elements;
}

template <typename Element>
void RepeatedField<Element>::Swap(RepeatedField* other) {
  if (this == other) return;
  Element* swap_elements = elements_;
  int swap_current_size = current_size_;
  int swap_total_size = total_size_;
  Element swap_initial_space[kInitialSize];
  memcpy(static_cast<void*>(swap_initial_space), initial_space_, sizeof(initial_space_));

  elements_ = other->elements_;
  current_size_ = other->current_size_;
  total_size_ = other->total_size_;
  memcpy(static_cast<void*>(initial_space_), other->initial_space_, sizeof(initial_space_));

  other->elements_ = swap_elements;
  other->current_size_ = swap_current_size;
  other->total_size_ = swap_total_size;
  memcpy(static_cast<void*>(other->initial_space_), swap_initial_space, sizeof(initial_space_));

  if (elements_ == other->initial_space_) elements_ = initial_space_;
  if (other->elements_ == initial_space_) other->elements_ = other->initial_space_;
}

// ---------------------------------------------------------------------------
// RepeatedPtrFieldBase bodies.

namespace internal {

inline RepeatedPtrFieldBase::RepeatedPtrFieldBase()
    : elements_(initial_space_), current_size_(0), allocated_size_(0), total_size_(kInitialSize) {}

template <typename TypeHandler>
void RepeatedPtrFieldBase::Destroy() {
  for (int i = 0; i < allocated_size_; i++) {
    PrefetchAhead<typename TypeHandler::Type>(elements_, allocated_size_, i);
    TypeHandler::Delete(static_cast<typename TypeHandler::Type*>(elements_[i]));
  }
  if (elements_ != initial_space_) FreePointerArray(elements_, total_size_);
  elements_ = initial_space_;
  current_size_ = allocated_size_ = 0;
  total_size_ = kInitialSize;
}

template <typename TypeHandler>
inline const typename TypeHandler::Type& RepeatedPtrFieldBase::Get(int index) const {
  WYREFORM_REPEATED_INDEX_CHECK(index);
  return *static_cast<const typename TypeHandler::Type*>(elements_[index]);
}

template <typename TypeHandler>
inline typename TypeHandler::Type* RepeatedPtrFieldBase::Mutable(int index) {
  WYREFORM_REPEATED_INDEX_CHECK(index);
  return static_cast<typename TypeHandler::Type*>(elements_[index]);
}

template <typename TypeHandler>
inline typename TypeHandler::Type* RepeatedPtrFieldBase::Add() {
  if (current_size_ < allocated_size_) {
    return static_cast<typename TypeHandler::Type*>(elements_[current_size_++]);
  }
  if (allocated_size_ == total_size_) Reserve(total_size_ + 1);
  ++allocated_size_;
  typename TypeHandler::Type* result = TypeHandler::New();
  elements_[current_size_++] = result;
  return result;
}

template <typename TypeHandler>
inline void RepeatedPtrFieldBase::RemoveLast() {
  WYREFORM_CHECK_GT(current_size_, 0);
  TypeHandler::Clear(static_cast<typename TypeHandler::Type*>(elements_[--current_size_]));
}

template <typename TypeHandler>
void RepeatedPtrFieldBase::Clear() {
  for (int i = 0; i < current_size_; i++) {
    TypeHandler::Clear(static_cast<typename TypeHandler::Type*>(elements_[i]));
  }
  current_size_ = 0;
}

template <typename TypeHandler>
inline void RepeatedPtrFieldBase::MergeFrom(const RepeatedPtrFieldBase& other) {
  WYREFORM_CHECK_NE(&other, this);
  Reserve(current_size_ + other.current_size_);
  for (int i = 0; i < other.current_size_; i++) {
    TypeHandler::Merge(other.template Get<TypeHandler>(i), Add<TypeHandler>());
  }
}

// Lists without a default constructor for their elements (MessageLite,
// Message) make new elements from the source element.
template <>
inline void RepeatedPtrFieldBase::MergeFrom<GenericTypeHandler<MessageLite> >(
    const RepeatedPtrFieldBase& other) {
  WYREFORM_CHECK_NE(&other, this);
  Reserve(current_size_ + other.current_size_);
  for (int i = 0; i < other.current_size_; i++) {
    const MessageLite& from = *static_cast<const MessageLite*>(other.elements_[i]);
    MessageLite* to = AddFromCleared<GenericTypeHandler<MessageLite> >();
    if (to == NULL) {
      to = from.New();
      AddAllocated<GenericTypeHandler<MessageLite> >(to);
    }
    to->CheckTypeAndMergeFrom(from);
  }
}

template <typename TypeHandler>
inline void RepeatedPtrFieldBase::CopyFrom(const RepeatedPtrFieldBase& other) {
  if (&other == this) return;
  Clear<TypeHandler>();
  MergeFrom<TypeHandler>(other);
}

template <typename TypeHandler>
inline int RepeatedPtrFieldBase::SpaceUsedExcludingSelf() const {
  int allocated_bytes =
      elements_ != initial_space_ ? total_size_ * static_cast<int>(sizeof(elements_[0])) : 0;
  for (int i = 0; i < allocated_size_; ++i) {
    allocated_bytes +=
        TypeHandler::SpaceUsed(*static_cast<const typename TypeHandler::Type*>(elements_[i]));
  }
  return allocated_bytes;
}

template <typename TypeHandler>
inline typename TypeHandler::Type* RepeatedPtrFieldBase::AddFromCleared() {
  if (current_size_ < allocated_size_) {
    return static_cast<typename TypeHandler::Type*>(elements_[current_size_++]);
  }
  return NULL;
}

template <typename TypeHandler>
void RepeatedPtrFieldBase::AddAllocated(typename TypeHandler::Type* value) {
  if (current_size_ == total_size_) {
    // Full of live elements: grow.
    Reserve(total_size_ + 1);
    ++allocated_size_;
  } else if (allocated_size_ == total_size_) {
    // Full, with kept elements past the size: the one at the size goes.
    TypeHandler::Delete(static_cast<typename TypeHandler::Type*>(elements_[current_size_]));
  } else if (current_size_ < allocated_size_) {
    // Room after the kept elements: move the first kept one to the end.
    elements_[allocated_size_] = elements_[current_size_];
    ++allocated_size_;
  } else {
    ++allocated_size_;
  }
  elements_[current_size_++] = value;
}

template <typename TypeHandler>
inline typename TypeHandler::Type* RepeatedPtrFieldBase::ReleaseLast() {
  WYREFORM_CHECK_GT(current_size_, 0);
  typename TypeHandler::Type* result =
      static_cast<typename TypeHandler::Type*>(elements_[--current_size_]);
  --allocated_size_;
  if (current_size_ < allocated_size_) {
    // A kept element was beyond the last one: move it down.
    elements_[current_size_] = elements_[allocated_size_];
  }
  return result;
}

template <typename TypeHandler>
inline void RepeatedPtrFieldBase::AddCleared(typename TypeHandler::Type* value) {
  if (allocated_size_ == total_size_) Reserve(total_size_ + 1);
  elements_[allocated_size_++] = value;
}

template <typename TypeHandler>
inline typename TypeHandler::Type* RepeatedPtrFieldBase::ReleaseCleared() {
  WYREFORM_CHECK_GT(allocated_size_, current_size_);
  return static_cast<typename TypeHandler::Type*>(elements_[--allocated_size_]);
}

// A random-access iterator over the element pointers of a list.
template <typename Element>
class RepeatedPtrIterator {
 public:
  typedef std::random_access_iterator_tag iterator_category;
  typedef typename std::remove_const<Element>::type value_type;
  typedef std::ptrdiff_t difference_type;
  typedef Element* pointer;
  typedef Element& reference;

  RepeatedPtrIterator() : it_(NULL) {}
  explicit RepeatedPtrIterator(void* const* it) : it_(it) {}

  reference operator*() const { return *static_cast<Element*>(*it_); }
  pointer operator->() const { return &(operator*()); }
  reference operator[](difference_type d) const { return *static_cast<Element*>(it_[d]); }

  RepeatedPtrIterator& operator++() {
    ++it_;
    return *this;
  }
  RepeatedPtrIterator operator++(int) { return RepeatedPtrIterator(it_++); }
  RepeatedPtrIterator& operator--() {
    --it_;
    return *this;
  }
  RepeatedPtrIterator operator--(int) { return RepeatedPtrIterator(it_--); }
  RepeatedPtrIterator& operator+=(difference_type d) {
    it_ += d;
    return *this;
  }
  RepeatedPtrIterator& operator-=(difference_type d) {
    it_ -= d;
    return *this;
  }
  friend RepeatedPtrIterator operator+(RepeatedPtrIterator it, difference_type d) {
    return it += d;
  }
  friend RepeatedPtrIterator operator-(RepeatedPtrIterator it, difference_type d) {
    return it -= d;
  }
  friend difference_type operator-(const RepeatedPtrIterator& a, const RepeatedPtrIterator& b) {
    return a.it_ - b.it_;
  }
  bool operator==(const RepeatedPtrIterator& x) const { return it_ == x.it_; }
  bool operator!=(const RepeatedPtrIterator& x) const { return it_ != x.it_; }
  bool operator<(const RepeatedPtrIterator& x) const { return it_ < x.it_; }
  bool operator<=(const RepeatedPtrIterator& x) const { return it_ <= x.it_; }
  bool operator>(const RepeatedPtrIterator& x) const { return it_ > x.it_; }
  bool operator>=(const RepeatedPtrIterator& x) const { return it_ >= x.it_; }

 private:
  void* const* it_;
};

}  // namespace internal

template <typename Element>
RepeatedPtrField<Element>::~RepeatedPtrField() {
  Destroy<TypeHandler>();
}

}  // namespace wyreform
}  // namespace korvane

#endif
