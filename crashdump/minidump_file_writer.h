#ifndef BRELLOW_CRASHDUMP_MINIDUMP_FILE_WRITER_H
#define BRELLOW_CRASHDUMP_MINIDUMP_FILE_WRITER_H

#include "crashdump/dump_check.h"
#include "crashdump/minidump_format.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace korvane_shardcatch {

// Converts the one UTF-8 character at the start of `text` (at most
// `text_length` bytes) into one or two UTF-16 units in `out`. Returns the
// bytes it used, 0 when the bytes do not start a whole, legal character.
int Utf8CharToUtf16(const char* text, int text_length, uint16_t out[2]);

// The minidump file: regions are reserved at increasing, 8-aligned offsets
// and filled with positioned writes, so an offset can be stored in other
// records before its region is filled. The file grows in steps of at least
// a page and is cut to its used length when closed. No heap.
class MinidumpFileWriter {
 public:
  MinidumpFileWriter();
  ~MinidumpFileWriter();
  MinidumpFileWriter(const MinidumpFileWriter&) = delete;
  MinidumpFileWriter& operator=(const MinidumpFileWriter&) = delete;

  // Creates the file, mode 0600; an existing file is never opened.
  bool Open(const char* path);
  // The offset of `size` fresh bytes, kInvalidMDRVA when the file cannot
  // grow.
  MDRVA Allocate(size_t size);
  // Writes inside what was reserved; a short write fails.
  bool Copy(MDRVA position, const void* source, ssize_t size);
  bool CloseFile();

  // Stores UTF-8 `text` (up to its NUL, at most `length` bytes when
  // `length` is not 0) as a minidump string. Text that is not UTF-8 fails.
  bool WriteStringCore(const char* text, unsigned length, MDLocationDescriptor* location);

  MDRVA position() const { return position_; }

 private:
  int file_;
  MDRVA position_;
  size_t size_;
  size_t page_size_;
};

// A region of the file, reserved once.
class UntypedMDRVA {
 public:
  explicit UntypedMDRVA(MinidumpFileWriter* writer) : writer_(writer), position_(writer->position()), size_(0) {}
  UntypedMDRVA(const UntypedMDRVA&) = delete;
  UntypedMDRVA& operator=(const UntypedMDRVA&) = delete;

  bool Allocate(size_t size);
  // Writes inside the region only.
  bool Copy(uint64_t position, const void* source, size_t size);

  MDRVA position() const { return position_; }
  size_t size() const { return size_; }
  MDLocationDescriptor location() const {
    return MDLocationDescriptor{static_cast<uint32_t>(size_), position_};
  }

 protected:
  bool Reserved() const { return size_ != 0 && position_ != kInvalidMDRVA; }

  MinidumpFileWriter* writer_;
  MDRVA position_;
  size_t size_;
};

// A region holding records of type T. A header or a list's count is kept
// in memory while the elements are written and reaches the file when the
// region goes away, unless the region is a plain array.
template <typename MDType>
class TypedMDRVA : public UntypedMDRVA {
 public:
  explicit TypedMDRVA(MinidumpFileWriter* writer) : UntypedMDRVA(writer), data_(), allocation_state_(NOT_ALLOCATED) {}

  ~TypedMDRVA() {
    if (allocation_state_ != ARRAY && Reserved()) writer_->Copy(position_, &data_, sizeof(MDType));
  }

  bool AllocateOne() {
    allocation_state_ = ONE_OBJECT;
    return UntypedMDRVA::Allocate(sizeof(MDType));
  }

  bool AllocateMany(size_t count) {
    allocation_state_ = ARRAY;
    return UntypedMDRVA::Allocate(count * sizeof(MDType));
  }

  // The record followed by `count` elements of `element_size` bytes.
  bool AllocateObjectAndArray(size_t count, size_t element_size) {
    DUMP_CHECK(count && element_size);
    allocation_state_ = SINGLE_OBJECT_WITH_ARRAY;
    return UntypedMDRVA::Allocate(sizeof(MDType) + count * element_size);
  }

  bool CopyIndex(unsigned index, const MDType* item) {
    DUMP_CHECK(allocation_state_ == ARRAY);
    return Copy(position_ + static_cast<uint64_t>(index) * sizeof(MDType), item, sizeof(MDType));
  }

  bool CopyIndexAfterObject(unsigned index, const void* source, size_t size) {
    DUMP_CHECK(allocation_state_ == SINGLE_OBJECT_WITH_ARRAY);
    return Copy(position_ + sizeof(MDType) + static_cast<uint64_t>(index) * size, source, size);
  }

  MDType* get() { return &data_; }

 private:
  enum AllocationState { NOT_ALLOCATED = 0, ONE_OBJECT, ARRAY, SINGLE_OBJECT_WITH_ARRAY };

  MDType data_;
  AllocationState allocation_state_;
};

}  // namespace korvane_shardcatch

#endif
