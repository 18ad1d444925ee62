/*
 * Walks a directory's records in place: GetNextEntry fills the buffer with one getdents call when
 * it is empty and returns a pointer to the first record's name, and PopEntry shifts the remaining
 * records to the front, so the current record always starts at offset 0 of buf_.
 */
#include "crashdump/minidump_writer/directory_reader.h"

#include "crashdump/direct_syscalls.h"

#include <string.h>

namespace korvane_shardcatch {

DirectoryReader::DirectoryReader(int fd) : fd_(fd), hit_eof_(false), buf_used_(0) {}

unsigned DirectoryReader::RecordLength() const {
  uint16_t length;
  // The length field ends where the name begins at kNameOffset, so it occupies bytes 16 and 17;
  // memcpy reads it without needing an aligned load.
  memcpy(&length, buf_ + 16, sizeof(length));
  return length;
}

bool DirectoryReader::GetNextEntry(const char** name) {
  if (buf_used_ == 0) {
    if (hit_eof_) return false;
    long got = sys::GetDents(fd_, buf_, sizeof(buf_));
    if (got <= 0) {
      hit_eof_ = true;
      return false;
    }
    buf_used_ = static_cast<unsigned>(got);
  }
  // A record that does not fit what was read ends the listing rather than
  // the reader running past its buffer.
  unsigned length = RecordLength();
  if (buf_used_ < kNameOffset + 1 || length <= kNameOffset || length > buf_used_ ||
      memchr(buf_ + kNameOffset, '\0', length - kNameOffset) == nullptr) {
    buf_used_ = 0;
    hit_eof_ = true;
    return false;
  }
  *name = reinterpret_cast<const char*>(buf_ + kNameOffset);
  return true;
}

void DirectoryReader::PopEntry() {
  if (buf_used_ == 0) return;
  unsigned length = RecordLength();
  if (length > buf_used_) length = buf_used_;
  buf_used_ -= length;
  memmove(buf_, buf_ + length, buf_used_);
}

}  // namespace korvane_shardcatch
