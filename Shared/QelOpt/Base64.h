#ifndef BRELLOW_SHARED_QELOPT_BASE64_H
#define BRELLOW_SHARED_QELOPT_BASE64_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <cstddef>
#include <string>

// Base64 encoder (RFC 4648 alphabet, "=" padding) for buffers and files.
class Base64 {
 public:
  Base64() = default;

  // `out` becomes the Base64 text of the bytes. With `lineBreaks`, "\r\n"
  // follows every 76 characters of whole groups (never the padded last one).
  void EncodeBuffer(const char* data, size_t size, std::string& out, bool lineBreaks) const;
  // The Base64 text of a whole file, with line breaks; files above 50 MiB,
  // empty and unreadable files are refused. `out` changes only on success.
  bool Encode(const QelFilePath& path, std::string& out) const;
  // Decoding is not provided: logs and leaves `out` unchanged.
  void Decode(const std::string& in, std::string& out) const;

 private:
  long _maxAttachmentSize = 52428800;
};

#endif
