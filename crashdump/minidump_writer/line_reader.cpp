/*
 * Splits a file into lines inside one 512-byte buffer. Fill appends whatever read returns,
 * GetNextLine hands out the line at the buffer's front with its terminator overwritten by NUL, and
 * PopLine moves the rest down. A line that fills the whole buffer without a terminator is thrown
 * away through SkipOverlongLine, and the scan then starts over.
 */
#include "crashdump/minidump_writer/line_reader.h"

#include "crashdump/direct_syscalls.h"
#include "crashdump/dump_check.h"

#include <errno.h>
#include <string.h>

namespace korvane_shardcatch {

LineReader::LineReader(int fd) : fd_(fd), hit_eof_(false), buf_used_(0) {}

bool LineReader::Fill() {
  if (hit_eof_) return false;
  for (;;) {
    long got = sys::Read(fd_, buf_ + buf_used_, sizeof(buf_) - buf_used_);
    if (got == -EINTR) continue;
    // End of file and read errors both set hit_eof_, so later calls stop without reading again.
    if (got <= 0) {
      hit_eof_ = true;
      return false;
    }
    buf_used_ += static_cast<unsigned>(got);
    return true;
  }
}

bool LineReader::SkipOverlongLine() {
  for (;;) {
    for (unsigned i = 0; i < buf_used_; ++i) {
      if (buf_[i] == '\n' || buf_[i] == '\0') {
        PopLine(i);
        return true;
      }
    }
    buf_used_ = 0;
    if (!Fill()) return false;
  }
}

bool LineReader::GetNextLine(const char** line, unsigned* length) {
  for (;;) {
    for (unsigned i = 0; i < buf_used_; ++i) {
      if (buf_[i] == '\n' || buf_[i] == '\0') {
        buf_[i] = '\0';
        *line = buf_;
        *length = i;
        return true;
      }
    }
    // A full buffer with no terminator cannot hold the line. When the buffer is not full, one free
    // byte remains for the NUL written below.
    if (buf_used_ == sizeof(buf_)) {
      if (!SkipOverlongLine()) return false;
      continue;
    }
    if (hit_eof_ || !Fill()) {
      if (buf_used_ == 0) return false;
      // The last line has no end; it takes the room that is left for its
      // NUL, which PopLine drops with it.
      buf_[buf_used_] = '\0';
      *line = buf_;
      *length = buf_used_;
      ++buf_used_;
      return true;
    }
  }
}

void LineReader::PopLine(unsigned length) {
  DUMP_CHECK(buf_used_ >= length + 1);
  buf_used_ -= length + 1;
  memmove(buf_, buf_ + length + 1, buf_used_);
}

}  // namespace korvane_shardcatch
