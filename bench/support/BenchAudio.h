/*
 * Generates synthetic stereo 16-bit PCM and writes it to disk as constant-bit-rate MP3 or FLAC
 * through the encoding libraries. Music returns samples interleaved left, right, left, and both
 * writers take that layout, deriving the frame count as half the sample count; kRate is the one
 * sample rate all three share.
 */
#ifndef BRELLOW_BENCH_SUPPORT_BENCHAUDIO_H
#define BRELLOW_BENCH_SUPPORT_BENCHAUDIO_H

#include <FLAC/stream_encoder.h>
#include <lame/lame.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Audio the benchmarks make for themselves: stereo 16-bit music-like
// sound at 44100 Hz, written as MP3 or FLAC with the encoding libraries.
namespace benchaudio {

constexpr int kRate = 44100;

// A chord with some noise, stereo, interleaved.
inline std::vector<int16_t> Music(int seconds) {
  const int frames = seconds * kRate;
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  uint32_t state = 1;
  for (int i = 0; i < frames; ++i) {
    state = state * 1103515245u + 12345u;
    const double t = static_cast<double>(i) / kRate;
    const double v = 6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 277 * t) +
                     3000 * std::sin(2 * M_PI * 330 * t) + (state >> 20) % 800;
    // The largest sum is 6000 + 4000 + 3000 + 799 = 13799, so the cast to int16_t cannot overflow;
    // the right channel is four fifths of the left.
    pcm[2 * i] = static_cast<int16_t>(v);
    pcm[2 * i + 1] = static_cast<int16_t>(0.8 * v);
  }
  return pcm;
}

// 256 kbit/s constant bit rate.
inline bool WriteMp3(const std::string& path, const std::vector<int16_t>& pcm) {
  lame_global_flags* lame = lame_init();
  lame_set_in_samplerate(lame, kRate);
  lame_set_num_channels(lame, 2);
  lame_set_brate(lame, 256);
  lame_set_VBR(lame, vbr_off);
  lame_init_params(lame);
  const int frames = static_cast<int>(pcm.size() / 2);
  // Output room is one byte per frame plus 64 KiB: for 30 seconds at 256 kbit/s the stream is
  // about 960,000 bytes against 1,388,536 bytes of room.
  std::vector<uint8_t> out(static_cast<size_t>(frames) + 65536);
  int n = lame_encode_buffer_interleaved(lame, const_cast<short*>(pcm.data()), frames, out.data(),
                                         static_cast<int>(out.size()));
  n += lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
  lame_close(lame);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  fwrite(out.data(), 1, static_cast<size_t>(n), file);
  return fclose(file) == 0;
}

inline bool WriteFlac(const std::string& path, const std::vector<int16_t>& pcm) {
  // The FLAC interleaved call takes 32-bit samples, so each 16-bit sample is widened.
  std::vector<int32_t> wide(pcm.begin(), pcm.end());
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, kRate);
  FLAC__stream_encoder_set_compression_level(encoder, 5);
  bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  ok = ok && FLAC__stream_encoder_process_interleaved(encoder, wide.data(), static_cast<unsigned>(pcm.size() / 2));
  // finish is evaluated before && ok, so the encoder is finished even after a failed init or
  // process.
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  return ok;
}

}  // namespace benchaudio

#endif
