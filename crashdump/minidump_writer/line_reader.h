#ifndef BRELLOW_CRASHDUMP_MINIDUMP_WRITER_LINE_READER_H
#define BRELLOW_CRASHDUMP_MINIDUMP_WRITER_LINE_READER_H

namespace korvane_shardcatch {

// Reads a file line by line through a fixed buffer, without the heap or the
// C library's streams. A line ends at a newline or a NUL. A line too long
// for the buffer is skipped up to its newline, so one odd line does not end
// the reading. The caller pops each line before asking for the next.
class LineReader {
 public:
  static constexpr unsigned kMaxLineLength = 512;

  explicit LineReader(int fd);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, NUL-terminated, without its end; false at the end of
  // the file or on a read error.
  bool GetNextLine(const char** line, unsigned* length);
  void PopLine(unsigned length);

 private:
  // Reads more bytes; false at the end of the file or on an error.
  bool Fill();
  // Drops bytes up to and including the next newline; false when the file
  // ends first.
  bool SkipOverlongLine();

  const int fd_;
  bool hit_eof_;
  unsigned buf_used_;
  char buf_[kMaxLineLength];
};

}  // namespace korvane_shardcatch

#endif
