#ifndef BRELLOW_CORE_UPLOAD_MUSICFILEINPUTSTREAM_H
#define BRELLOW_CORE_UPLOAD_MUSICFILEINPUTSTREAM_H

#include "Core/HttpClients/HttpClientInputStream.h"

#include <cstdio>

// An upload body served from a file as it is on disk. A file that cannot be
// opened is logged and every read and seek then fails, so the transfer
// fails rather than sending nothing.
class MusicFileInputStream : public HttpClientInputStream {
 public:
  // `size` is announced as the body length; the file is never measured, but
  // one that ends before it fails the last read (it changed meanwhile).
  // With `deleteOnClose` the file is removed when the stream is deleted (a
  // temporary copy made for the upload).
  MusicFileInputStream(const QelFilePath& path, size_t size, bool deleteOnClose);
  ~MusicFileInputStream() override;
  MusicFileInputStream(const MusicFileInputStream&) = delete;
  MusicFileInputStream& operator=(const MusicFileInputStream&) = delete;

  int32_t read(void* buffer, size_t length) override;
  int32_t seek(size_t offset) override;
  int64_t get_length() override;
  const QelFilePath& get_path() override;
  size_t get_size() override;
  QelFilePath complete_as_file_path(size_t* position) override;

 private:
  FILE* _file = nullptr;
  QelFilePath _path;
  size_t _size;
  bool _deleteOnClose;
};

#endif
