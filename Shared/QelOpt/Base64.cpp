/*
 * Turns bytes into Base64 text, from a buffer or from a whole file. Encode opens the file through
 * the tracked-file calls, finds its size by seeking to the end, checks it against
 * _maxAttachmentSize, reads it all into memory and passes the bytes to EncodeBuffer with line
 * breaks on.
 */
#include "Shared/QelOpt/Base64.h"

#include "Shared/QelPort/QelPortCpp.h"
#include "Shared/QelBase/QelTrace.h"

#include <cstdio>
#include <memory>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr size_t kLineLength = 76;

}  // namespace

void Base64::EncodeBuffer(const char* data, size_t size, std::string& out, bool lineBreaks) const {
  out.clear();
  if (size == 0 || !data) return;
  // Four characters per started 3-byte group, plus room for the breaks. For example, 100 bytes
  // give 4*34=136, plus 2*(100/57+1)=4.
  out.reserve(4 * ((size + 2) / 3) + (lineBreaks ? 2 * (size / 57 + 1) : 0));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  size_t left = size;
  size_t lineCount = 0;
  while (left >= 3) {
    // Splits each 3 bytes (24 bits) into four 6-bit indices. For example, 77, 97 and 110 give 19,
    // 22, 5 and 46, which is "TWFu".
    out += kAlphabet[p[0] >> 2];
    out += kAlphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
    out += kAlphabet[((p[1] & 15) << 2) | (p[2] >> 6)];
    out += kAlphabet[p[2] & 63];
    p += 3;
    left -= 3;
    if (lineBreaks) {
      lineCount += 4;
      // Each group adds 4 characters, so a break follows every 19 groups (57 input bytes, 76
      // characters).
      if (lineCount >= kLineLength) {
        out += "\r\n";
        lineCount = 0;
      }
    }
  }
  // One leftover byte gives two characters and "=="; two leftover bytes give three characters and
  // "=".
  if (left == 1) {
    out += kAlphabet[p[0] >> 2];
    out += kAlphabet[(p[0] & 3) << 4];
    out += "==";
  } else if (left == 2) {
    out += kAlphabet[p[0] >> 2];
    out += kAlphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
    out += kAlphabet[(p[1] & 15) << 2];
    out += '=';
  }
}

bool Base64::Encode(const QelFilePath& path, std::string& out) const {
  FILE* file = OpenTrackedFile(path, PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  if (!file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file %s", path.GetBytes());
    return false;
  }
  if (fseek(file, 0, SEEK_END) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to seek file to the end %s", path.GetBytes());
    CloseTrackedFile(file, true);
    return false;
  }
  long size = ftell(file);
  // A file exactly at the limit is still accepted; only a larger one is refused.
  if (size > _maxAttachmentSize) {
    QEL_TRACE(QEL_TRACE_ERROR, "File size bigger then the maximum attachment size. File= %s, Size=%ld, MaxSize=%ld. ",
              path.GetBytes(), size, _maxAttachmentSize);
    CloseTrackedFile(file, true);
    return false;
  }
  // ftell fails with -1 on something that cannot be positioned; nothing is
  // read from it then.
  size_t capacity = size > 0 ? static_cast<size_t>(size) : 0;
  // A zero capacity still allocates one byte, so buffer.get() is never null.
  std::unique_ptr<char[]> buffer(new char[capacity == 0 ? 1 : capacity]);
  if (fseek(file, 0, SEEK_SET) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to seek file to the beginning %s", path.GetBytes());
    CloseTrackedFile(file, true);
    return false;
  }
  size_t read = capacity > 0 ? fread(buffer.get(), 1, capacity, file) : 0;
  CloseTrackedFile(file, true);
  // An empty file reads zero bytes and is refused like a failed read.
  if (read == 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Unable to read file %s", path.GetBytes());
    return false;
  }
  EncodeBuffer(buffer.get(), read, out, true);
  return true;
}

void Base64::Decode(const std::string&, std::string&) const { QEL_ASSERT(false); }
