#ifndef BRELLOW_MUSICTRANSCODER_MUSICTRANSCODER_H
#define BRELLOW_MUSICTRANSCODER_MUSICTRANSCODER_H

#include <cstdint>
#include <memory>

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/records/XFileTypes.h"

// Turns a local audio file, or a range of whole seconds of it, into MP3
// bytes that the caller pulls buffer by buffer, on the caller's thread.
// Calling order: create, Init once, GetNextBuffer until it returns null,
// delete. The creator owns the transcoder.
class MusicTranscoder {
 public:
  // Never null: a converting transcoder for an MP3 destination, otherwise
  // one that serves the file's bytes unchanged (logged). A range that does
  // not begin at 0 carries no album art. `albumArt` is not owned and must
  // outlive the transcoder.
  static MusicTranscoder* CreateTranscoder(const QelFilePath& path, XFileType sourceType,
                                           uint32_t sourceDurationInSeconds, uint16_t channels,
                                           uint32_t samplingInHertz, XFileType destType, uint16_t kbps,
                                           const uint8_t* albumArt, uint32_t albumArtSize,
                                           uint32_t startOfRangeInSeconds, uint32_t endOfRangeInSeconds);

  virtual ~MusicTranscoder();
  MusicTranscoder(const MusicTranscoder&) = delete;
  MusicTranscoder& operator=(const MusicTranscoder&) = delete;

  // `audioStart`: file offset of the audio data; `bitRateKbps` is read only
  // when the bytes are served unchanged; `gapless` asks for the encoder's
  // tag frame at the end of the stream.
  virtual bool Init(int64_t audioStart, int bitRateKbps, bool gapless) = 0;
  // The next bytes of output and their count in `length`, or null once the
  // stream has ended or failed. The bytes stay valid until the next call.
  virtual uint8_t* GetNextBuffer(int& length) = 0;
  // True once the stream ended on an error rather than at the end of the
  // audio: a reader must not take the bytes so far for the whole track.
  bool Failed() const { return _failed; }
  // The source file the transcoder was created with.
  const QelFilePath& GetPath() const { return _path; }
  // The encoder's tag frame (with a null buffer, its size); 0 when there is
  // none.
  virtual int GetXingHeader(uint8_t* buffer, int size);

 protected:
  MusicTranscoder(const QelFilePath& path, XFileType sourceType, uint32_t sourceDurationInSeconds, uint16_t channels,
                  uint32_t samplingInHertz, XFileType destType, uint16_t kbps, const uint8_t* albumArt,
                  uint32_t albumArtSize, uint32_t startOfRangeInSeconds, uint32_t endOfRangeInSeconds);
  // The path for messages: empty when it is not valid.
  const char* PathText() const;

  QelFilePath _path;
  XFileType _sourceFileType;
  uint32_t sourceDurationInSeconds;
  uint16_t _channels;  // as the file record states them
  uint32_t _samplingInHertz;
  XFileType _destFileType;
  uint16_t _bitRate;
  const uint8_t* _albumArt;
  uint32_t _albumArtSize;
  uint32_t startOfRangeInSeconds;
  uint32_t endOfRangeInSeconds;
  bool _endOfStream = false;
  bool _failed = false;
  std::unique_ptr<uint8_t[]> _currentBuffer;
};

#endif
