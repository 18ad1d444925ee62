#ifndef BRELLOW_APP_MEDIA_OGGVORBISSTREAM_H
#define BRELLOW_APP_MEDIA_OGGVORBISSTREAM_H

#include <vorbis/vorbisfile.h>

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/media/TrackedFile.h"

// An Ogg Vorbis stream read from a tracked file; the stream is released and
// the file closed with the object.
class OggVorbisStream {
 public:
  enum class OpenResult { kOpened, kFileNotOpened, kNotVorbis };

  OggVorbisStream() = default;
  ~OggVorbisStream();
  OggVorbisStream(const OggVorbisStream&) = delete;
  OggVorbisStream& operator=(const OggVorbisStream&) = delete;

  // Opens the file and the stream; the failure is logged.
  OpenResult Open(const QelFilePath& path);
  OggVorbis_File* Get() { return &_stream; }

 private:
  TrackedFile _file;
  OggVorbis_File _stream;
  bool _streamOpen = false;
};

#endif
