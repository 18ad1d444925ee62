#ifndef BRELLOW_CORE_UPLOAD_TRANSCODERINPUTSTREAM_H
#define BRELLOW_CORE_UPLOAD_TRANSCODERINPUTSTREAM_H

#include "Core/HttpClients/HttpClientInputStream.h"

#include <cstdint>

class MusicTranscoder;

// An upload body of MP3 bytes made on the fly by a transcoder. It can be
// positioned forward only, by transcoding and dropping what lies before.
// The end of the audio reads as 0; a transcoder that fails part-way reads
// as an error, so the transfer fails instead of ending a short track.
class TranscoderInputStream : public HttpClientInputStream {
 public:
  // Takes ownership of `transcoder`, which must already be initialised.
  // `length` is announced (-1 for a body of unknown length); `size` is the
  // estimate of the bytes to come.
  TranscoderInputStream(MusicTranscoder* transcoder, int64_t length, size_t size);
  ~TranscoderInputStream() override;
  TranscoderInputStream(const TranscoderInputStream&) = delete;
  TranscoderInputStream& operator=(const TranscoderInputStream&) = delete;

  int32_t read(void* buffer, size_t length) override;
  // Only forward: an offset before the bytes already read fails, as does
  // one past the end of the transcoded data (its very end is allowed).
  int32_t seek(size_t offset) override;
  int64_t get_length() override;
  const QelFilePath& get_path() override;
  size_t get_size() override;
  QelFilePath complete_as_file_path(size_t* position) override;

 private:
  // The transcoder's next buffer, asking for `request` bytes; null at the
  // end or on failure.
  const uint8_t* NextBuffer(size_t request, uint64_t& count);

  MusicTranscoder* _transcoder;
  // The undelivered rest of the transcoder's last buffer (owned by it).
  const uint8_t* _pendingBuffer = nullptr;
  // The stream position of the next byte a read delivers.
  uint64_t _delivered = 0;
  uint64_t _pendingOffset = 0;
  uint64_t _pendingCount = 0;
  int64_t _length;
  size_t _size;
};

#endif
