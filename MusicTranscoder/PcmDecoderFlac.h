#ifndef BRELLOW_MUSICTRANSCODER_PCMDECODERFLAC_H
#define BRELLOW_MUSICTRANSCODER_PCMDECODERFLAC_H

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "MusicTranscoder/PcmDecoder.h"

// FLAC of 16 or 24 bits, mono or stereo, to 16-bit stereo PCM with libFLAC,
// one block per buffer. Mono comes out as stereo (each sample twice); 24-bit
// samples are dithered down to 16 bits.
class PcmDecoderFlac : public PcmDecoder {
 public:
  PcmDecoderFlac(const QelFilePath& path, uint32_t sourceDurationInSeconds, uint16_t channels,
                 uint32_t samplingInHertz, uint32_t startOfRangeInSeconds, uint32_t endOfRangeInSeconds);
  ~PcmDecoderFlac() override;

  bool Init(int64_t audioStart, int bitRateKbps) override;
  // A decoding error or a block of a format we cannot deliver ends the
  // stream with -1, so that a damaged file is not taken for a short one.
  int WaitForUpdate() override;
  int16_t* GetPcmBuffer(int& count) override;
  uint16_t GetNumberOfChannels() override;

  // What libFLAC reports, passed on by the callbacks below.
  void SetMetaData(const FLAC__StreamMetadata* metadata);
  FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__Frame* frame, const FLAC__int32* const buffer[]);
  void SetError(FLAC__StreamDecoderErrorStatus status);

 private:
  // libFLAC's callbacks; the client data is the decoder object. The file
  // stays ours: libFLAC reads it through these and never closes it.
  static FLAC__StreamDecoderReadStatus OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* self);
  static FLAC__StreamDecoderSeekStatus OnSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self);
  static FLAC__StreamDecoderTellStatus OnTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self);
  static FLAC__StreamDecoderLengthStatus OnLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* self);
  static FLAC__bool OnEof(const FLAC__StreamDecoder*, void* self);
  static FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self);
  static void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self);
  static void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self);

  // A block of the largest size (65535 frames) in stereo.
  static constexpr size_t kOutputSamples = 131070;

  uint64_t _totalSamples = 0;
  uint32_t _bitsPerSample = 0;
  FILE* _file = nullptr;
  FLAC__StreamDecoder* _decoder = nullptr;
  std::unique_ptr<int16_t[]> _output;
  size_t _samples = 0;
  // Samples the seek of Init decoded, handed out by the first WaitForUpdate.
  bool _pending = false;
  bool _failed = false;
};

#endif
