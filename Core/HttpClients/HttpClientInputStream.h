#ifndef BRELLOW_CORE_HTTPCLIENTS_HTTPCLIENTINPUTSTREAM_H
#define BRELLOW_CORE_HTTPCLIENTS_HTTPCLIENTINPUTSTREAM_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <cstddef>
#include <cstdint>

// The body of an upload too large to hold in memory: the HTTP client pulls
// it while the transfer runs.
class HttpClientInputStream {
 public:
  virtual ~HttpClientInputStream() {}

  // Copies up to `length` bytes into `buffer`: the count copied (1 or more),
  // 0 at the end of the data, negative on failure.
  virtual int32_t read(void* buffer, size_t length) = 0;
  // Makes the next read deliver the byte at `offset` from the start of the
  // data: negative on failure.
  virtual int32_t seek(size_t offset) = 0;
  // The body length to announce, -1 when it is not known in advance.
  virtual int64_t get_length() = 0;
  // The file the data comes from.
  virtual const QelFilePath& get_path() = 0;
  // The bytes the stream is expected to deliver: exact for a file, an
  // estimate for audio transcoded on the fly.
  virtual size_t get_size() = 0;
  // The content as a file on disk with the current read position in
  // `position`; an empty path when the stream cannot offer that.
  virtual QelFilePath complete_as_file_path(size_t* position) = 0;
};

#endif
