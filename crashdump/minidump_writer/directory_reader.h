#ifndef BRELLOW_CRASHDUMP_MINIDUMP_WRITER_DIRECTORY_READER_H
#define BRELLOW_CRASHDUMP_MINIDUMP_WRITER_DIRECTORY_READER_H

#include <stdint.h>

namespace korvane_shardcatch {

// Lists a directory through the getdents system call into a fixed buffer,
// without the heap. The caller pops each entry before asking for the next.
class DirectoryReader {
 public:
  explicit DirectoryReader(int fd);
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // The next entry's name; false at the end or on an error.
  bool GetNextEntry(const char** name);
  void PopEntry();

 private:
  // The kernel's record: inode, offset, record length, then the name.
  static constexpr unsigned kNameOffset = 18;
  static constexpr unsigned kBufferSize = 536;

  unsigned RecordLength() const;

  const int fd_;
  bool hit_eof_;
  unsigned buf_used_;
  alignas(8) uint8_t buf_[kBufferSize];
};

}  // namespace korvane_shardcatch

#endif
