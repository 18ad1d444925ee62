#ifndef BRELLOW_TESTS_TRANSCODER_MP3TESTENCODER_H
#define BRELLOW_TESTS_TRANSCODER_MP3TESTENCODER_H

#include <lame/lame.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/media/MP3Frame.h"

// MP3 test input made by LAME in the test itself, and the signals to feed it.
namespace mediatest {

struct Mp3Settings {
  int channels = 2;
  MPEG_mode mode = JOINT_STEREO;
  int kbps = 128;
  int sampleRate = 44100;
  bool forceShortBlocks = false;
  bool infoFrame = false;
  // LAME's default variable-rate mode instead of `kbps`.
  bool variableRate = false;
};

inline std::vector<uint8_t> EncodeMp3(const Mp3Settings& s, const std::vector<int16_t>& interleaved) {
  const int frames = static_cast<int>(interleaved.size()) / s.channels;
  lame_global_flags* lame = lame_init();
  lame_set_in_samplerate(lame, s.sampleRate);
  lame_set_out_samplerate(lame, s.sampleRate);
  lame_set_num_channels(lame, s.channels);
  lame_set_mode(lame, s.mode);
  if (s.variableRate) {
    lame_set_VBR(lame, vbr_default);
  } else {
    lame_set_brate(lame, s.kbps);
    lame_set_VBR(lame, vbr_off);
  }
  lame_set_bWriteVbrTag(lame, s.infoFrame ? 1 : 0);
  lame_set_force_short_blocks(lame, s.forceShortBlocks ? 1 : 0);
  lame_set_quality(lame, 5);
  lame_init_params(lame);
  std::vector<uint8_t> out(static_cast<size_t>(frames) * 2 + 65536);
  std::vector<int16_t> left(frames), right(frames);
  for (int i = 0; i < frames; ++i) {
    left[i] = interleaved[static_cast<size_t>(i) * s.channels];
    right[i] = interleaved[static_cast<size_t>(i) * s.channels + (s.channels - 1)];
  }
  int n = lame_encode_buffer(lame, left.data(), right.data(), frames, out.data(), static_cast<int>(out.size()));
  n += lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
  out.resize(n);
  if (s.infoFrame) {
    uint8_t tag[4096];
    const size_t size = lame_get_lametag_frame(lame, tag, sizeof tag);
    for (size_t i = 0; i < size && i < out.size(); ++i) out[i] = tag[i];
  }
  lame_close(lame);
  return out;
}

// Calls `visit(offset, frame)` for each frame of a stream of whole frames.
template <typename Visit>
void ForEachFrame(const std::vector<uint8_t>& mp3, Visit visit) {
  size_t offset = 0;
  while (offset + 4 <= mp3.size()) {
    const MP3Frame frame(static_cast<uint32_t>(mp3[offset]) << 24 | static_cast<uint32_t>(mp3[offset + 1]) << 16 |
                         static_cast<uint32_t>(mp3[offset + 2]) << 8 | mp3[offset + 3]);
    if (!frame.isValid() || frame.getFrameLength() <= 0) break;
    visit(offset, frame);
    offset += static_cast<size_t>(frame.getFrameLength());
  }
}

// Music-like test audio: a few partials that glide, a little noise, and a
// click every `clickEvery` frames (0: none) that makes the encoder switch
// to short blocks; the right channel plays other partials than the left.
inline std::vector<int16_t> MusicSignal(int channels, int frames, int rate = 44100, int clickEvery = 0,
                                        double level = 0.3) {
  std::vector<int16_t> out;
  out.reserve(static_cast<size_t>(frames) * channels);
  uint32_t state = 7;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      const double base = c == 0 ? 220.0 : 330.0;
      double v = 0;
      for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * base * h * (1.0 + 0.02 * t) * t) / h;
      state = state * 1103515245u + 12345u;
      v = v * 0.4 + ((static_cast<double>((state >> 8) & 0xFFFF) / 32768.0) - 1.0) * 0.05;
      if (clickEvery > 0 && i % clickEvery < 64) v += (i % clickEvery < 32 ? 0.9 : -0.9);
      double sample = v * level * 32767.0;
      if (sample > 32767) sample = 32767;
      if (sample < -32768) sample = -32768;
      out.push_back(static_cast<int16_t>(sample));
    }
  }
  return out;
}

// A pure tone in every channel.
inline std::vector<int16_t> Sine(int channels, int frames, double hertz, double level, int rate = 44100) {
  std::vector<int16_t> out;
  out.reserve(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(std::sin(2 * M_PI * hertz * i / rate) * level * 32767.0));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

}  // namespace mediatest

#endif
