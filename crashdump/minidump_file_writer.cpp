#include "crashdump/minidump_file_writer.h"

#include "Shared/QelEncoding/QelUtfConvert.h"
#include "crashdump/direct_syscalls.h"

#include <fcntl.h>
#include <unistd.h>

namespace korvane_shardcatch {

namespace {
// A UTF-8 character has at most four bytes.
constexpr int kLongestUtf8Char = 4;
// Units converted on the stack before each write of a string.
constexpr unsigned kStringChunkUnits = 128;
}  // namespace

int Utf8CharToUtf16(const char* text, int text_length, uint16_t out[2]) {
  out[0] = out[1] = 0;
  const UTF8* start = reinterpret_cast<const UTF8*>(text);
  for (int length = 1; length <= text_length && length <= kLongestUtf8Char; ++length) {
    const UTF8* source = start;
    UTF16* target = out;
    if (ConvertUTF8toUTF16(&source, start + length, &target, out + 2, strictConversion) == conversionOK)
      return static_cast<int>(source - start);
  }
  return 0;
}

MinidumpFileWriter::MinidumpFileWriter()
    : file_(-1), position_(0), size_(0), page_size_(static_cast<size_t>(getpagesize())) {}

MinidumpFileWriter::~MinidumpFileWriter() { CloseFile(); }

bool MinidumpFileWriter::Open(const char* path) {
  DUMP_CHECK(file_ == -1);
  long fd = sys::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (sys::Failed(fd)) return false;
  file_ = static_cast<int>(fd);
  return true;
}

MDRVA MinidumpFileWriter::Allocate(size_t size) {
  DUMP_CHECK(size);
  DUMP_CHECK(file_ != -1);
  // Every region starts at a multiple of 8.
  uint64_t aligned = (static_cast<uint64_t>(size) + 7) & ~static_cast<uint64_t>(7);
  uint64_t end = position_ + aligned;
  if (end >= kInvalidMDRVA) return kInvalidMDRVA;
  if (end > size_) {
    size_t grown = size_ + (aligned > page_size_ ? aligned : page_size_);
    if (sys::Failed(sys::FTruncate(file_, grown))) return kInvalidMDRVA;
    size_ = grown;
  }
  MDRVA start = position_;
  position_ = static_cast<MDRVA>(end);
  return start;
}

bool MinidumpFileWriter::Copy(MDRVA position, const void* source, ssize_t size) {
  DUMP_CHECK(source);
  DUMP_CHECK(size);
  DUMP_CHECK(file_ != -1);
  if (size < 0 || static_cast<uint64_t>(position) + static_cast<uint64_t>(size) > size_) return false;
  long written = sys::PWrite(file_, source, static_cast<size_t>(size), position);
  return written == size;
}

bool MinidumpFileWriter::CloseFile() {
  if (file_ == -1) return true;
  // Cuts off the slack of the last growth step.
  if (sys::Failed(sys::FTruncate(file_, position_))) return false;
  bool closed = !sys::Failed(sys::Close(file_));
  file_ = -1;
  return closed;
}

bool MinidumpFileWriter::WriteStringCore(const char* text, unsigned length, MDLocationDescriptor* location) {
  DUMP_CHECK(text);
  DUMP_CHECK(location);
  unsigned bytes = 0;
  while ((length == 0 || bytes < length) && text[bytes] != '\0') ++bytes;

  // No character takes more UTF-16 units than it has UTF-8 bytes, so one
  // unit per byte and the terminator always suffice.
  TypedMDRVA<MDString> string(this);
  if (!string.AllocateObjectAndArray(bytes + 1, sizeof(uint16_t))) return false;

  // Converted a chunk at a time, to keep the system calls few while every
  // thread of the dumped program is stopped.
  uint16_t chunk[kStringChunkUnits];
  unsigned chunk_units = 0;
  unsigned chunk_start = 0;
  auto flush = [&]() {
    if (chunk_units == 0) return true;
    bool written = string.Copy(string.position() + sizeof(MDString) + chunk_start * sizeof(uint16_t), chunk,
                               chunk_units * sizeof(uint16_t));
    chunk_start += chunk_units;
    chunk_units = 0;
    return written;
  };
  unsigned consumed = 0;
  while (consumed < bytes) {
    uint16_t units[2];
    int used = Utf8CharToUtf16(text + consumed, static_cast<int>(bytes - consumed), units);
    if (used == 0) return false;
    consumed += static_cast<unsigned>(used);
    // A second unit is always a low surrogate, never 0.
    unsigned unit_count = units[1] != 0 ? 2 : 1;
    if (chunk_units + unit_count > kStringChunkUnits && !flush()) return false;
    for (unsigned i = 0; i < unit_count; ++i) chunk[chunk_units++] = units[i];
  }
  if (chunk_units == kStringChunkUnits && !flush()) return false;
  chunk[chunk_units++] = 0;
  unsigned text_units = chunk_start + chunk_units - 1;
  if (!flush()) return false;
  string.get()->length = text_units * sizeof(uint16_t);
  *location = string.location();
  return true;
}

bool UntypedMDRVA::Allocate(size_t size) {
  DUMP_CHECK(size_ == 0);
  size_ = size;
  position_ = writer_->Allocate(size);
  return position_ != kInvalidMDRVA;
}

bool UntypedMDRVA::Copy(uint64_t position, const void* source, size_t size) {
  DUMP_CHECK(source);
  DUMP_CHECK(size);
  DUMP_CHECK(position >= position_ && position + size <= position_ + size_);
  return writer_->Copy(static_cast<MDRVA>(position), source, static_cast<ssize_t>(size));
}

}  // namespace korvane_shardcatch
