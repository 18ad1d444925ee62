#ifndef BRELLOW_APP_MEDIA_OGGVORBISSTREAM_H
#define BRELLOW_APP_MEDIA_OGGVORBISSTREAM_H

#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/media/MediaFileReader.h"

// An Ogg Vorbis stream read through one open of its file, which File()
// lends to what else a parse reads of it (its content hash): a file renamed
// over the name meanwhile lends nothing to the record. The stream is
// released and the file closed with the object.
//
// libvorbisfile looks for the last page of a file backwards from its end and
// reads again from each step back to the end, so a large file that does not
// end in a page would be read over and over. So a file is opened only when a
// page lies within its last kTailBytes, and the open reads at most
// kOpenBytes plus an eighth of the file: a real file's open reads its
// headers, its last pages and a bisection's few pages per link of a chained
// file.
class OggVorbisStream {
 public:
  enum class OpenResult { kOpened, kFileNotOpened, kNotVorbis, kStopped };

  OggVorbisStream() = default;
  ~OggVorbisStream();
  OggVorbisStream(const OggVorbisStream&) = delete;
  OggVorbisStream& operator=(const OggVorbisStream&) = delete;

  // Opens the file and the stream; the failure is logged. kStopped: a
  // ParseStop of the thread asked to stop, which says nothing of the file.
  OpenResult Open(const QelFilePath& path);
  OggVorbis_File* Get() { return &_stream; }
  MediaFileReader& File() { return _file; }

  static constexpr uint64_t kOpenBytes = 64ull << 20;
  static constexpr size_t kTailBytes = 1 << 20;

 private:
  // What the stream's reads go through, and where they are.
  struct Source {
    MediaFileReader* file = nullptr;
    uint64_t position = 0;
    // Bytes the open may still read; unbounded once open.
    uint64_t left = UINT64_MAX;
    bool overBudget = false;
    bool stopped = false;
  };
  static size_t Read(void* buffer, size_t size, size_t count, void* source);
  static int Seek(void* source, ogg_int64_t offset, int whence);
  static long Tell(void* source);

  MediaFileReader _file;
  Source _source;
  OggVorbis_File _stream;
  bool _streamOpen = false;
};

#endif
