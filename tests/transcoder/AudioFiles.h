#ifndef BRELLOW_TESTS_TRANSCODER_AUDIOFILES_H
#define BRELLOW_TESTS_TRANSCODER_AUDIOFILES_H

#include <FLAC/stream_encoder.h>
#include <lame/lame.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MusicTranscoder/PcmDecoderMp3.h"
#include "app/media/MP3Frame.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"

// Audio files the transcoder tests make with the encoding libraries, and
// what they need to look into MP3 output.
namespace audiotest {

using Bytes = std::vector<uint8_t>;

// FLAC of interleaved samples of `bits` bits (held in 32-bit values).
inline bool WriteFlac(const std::string& path, const std::vector<int32_t>& samples, unsigned channels,
                      unsigned bits, unsigned rate = 44100) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
  FLAC__stream_encoder_set_sample_rate(encoder, rate);
  FLAC__stream_encoder_set_compression_level(encoder, 1);
  FLAC__stream_encoder_set_total_samples_estimate(encoder, samples.size() / channels);
  bool ok = FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  ok = ok && FLAC__stream_encoder_process_interleaved(encoder, samples.data(),
                                                      static_cast<unsigned>(samples.size() / channels));
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  return ok;
}

inline std::vector<int32_t> Widen(const std::vector<int16_t>& samples, int shift = 0) {
  std::vector<int32_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<int32_t>(samples[i]) * (1 << shift);
  return out;
}

// Ogg Vorbis at quality 0.3.
inline bool WriteOgg(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate = 44100) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, channels, rate, 0.3f) != 0) {
    fclose(file);
    return false;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 7);
  ogg_packet header, commentHeader, codeHeader;
  vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &commentHeader);
  ogg_stream_packetin(&stream, &codeHeader);
  ogg_page page;
  while (ogg_stream_flush(&stream, &page)) {
    fwrite(page.header, 1, page.header_len, file);
    fwrite(page.body, 1, page.body_len, file);
  }
  const size_t frames = samples.size() / channels;
  size_t at = 0;
  bool done = false;
  while (!done) {
    const size_t n = std::min<size_t>(4096, frames - at);
    if (n == 0) {
      vorbis_analysis_wrote(&dsp, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) buffer[c][i] = samples[(at + i) * channels + c] / 32768.0f;
      vorbis_analysis_wrote(&dsp, static_cast<int>(n));
      at += n;
    }
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page)) {
          fwrite(page.header, 1, page.header_len, file);
          fwrite(page.body, 1, page.body_len, file);
          if (ogg_page_eos(&page)) done = true;
        }
      }
    }
  }
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  fclose(file);
  return true;
}

// A CBR MP3 with the encoder's Info frame first, so that a decoder drops
// the encoder delay and padding.
inline Bytes EncodeMp3(const std::vector<int16_t>& samples, int channels, int kbps = 128, int rate = 44100) {
  lame_global_flags* lame = lame_init();
  lame_set_in_samplerate(lame, rate);
  lame_set_num_channels(lame, channels);
  lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(lame, kbps);
  lame_set_VBR(lame, vbr_off);
  lame_init_params(lame);
  const int frames = static_cast<int>(samples.size() / channels);
  Bytes out(frames * 2 + 16384);
  short* pcm = const_cast<short*>(samples.data());
  int n = channels == 2 ? lame_encode_buffer_interleaved(lame, pcm, frames, out.data(), static_cast<int>(out.size()))
                        : lame_encode_buffer(lame, pcm, pcm, frames, out.data(), static_cast<int>(out.size()));
  n += lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
  out.resize(n);
  uint8_t tag[4096];
  const size_t tagSize = lame_get_lametag_frame(lame, tag, sizeof tag);
  std::copy(tag, tag + std::min(tagSize, out.size()), out.begin());
  lame_close(lame);
  return out;
}

// What a decoder gave until its stream ended: the last WaitForUpdate (0 at
// the end, -1 on an error, > 0 when it never ended), the PCM and each
// buffer's sample count.
struct Decoded {
  int last = 0;
  std::vector<int16_t> pcm;
  std::vector<int> counts;
};

inline Decoded DecodeAll(PcmDecoder& decoder) {
  Decoded d;
  for (int guard = 0; guard < 100000; ++guard) {
    d.last = decoder.WaitForUpdate();
    if (d.last <= 0) break;
    int count = 0;
    const int16_t* samples = decoder.GetPcmBuffer(count);
    d.pcm.insert(d.pcm.end(), samples, samples + count);
    d.counts.push_back(count);
  }
  return d;
}

// The PCM our MP3 decoder makes of `bytes`; `ok` false when it fails or
// the stream has another channel count.
inline std::vector<int16_t> DecodeMp3(const Bytes& bytes, int channels, bool& ok, int rate = 44100) {
  TempFolder scratch;
  const std::string path = scratch.File("decoded.mp3");
  mediatest::WriteFile(path, bytes);
  PcmDecoderMp3 decoder(QelFilePath(path.c_str()), 0, static_cast<uint16_t>(channels), rate, 0, 0);
  ok = decoder.Init(0, 0);
  if (!ok) return {};
  Decoded d = DecodeAll(decoder);
  ok = d.last == 0;
  return d.pcm;
}

// What the MP3 bytes hold: an ID3v2 tag at the start, the MPEG-1 Layer III
// frames, and an Info/Xing frame with LAME's extension at the end.
struct Mp3Layout {
  size_t tagBytes = 0;
  size_t firstFrameBytes = 0;
  int frames = 0;  // the trailing tag frame not counted
  bool trailingTag = false;
  size_t trailingTagBytes = 0;
  int tagFrames = 0;  // the frame count the tag frame states
  int delay = 0;
  int padding = 0;
};

inline Mp3Layout InspectMp3(const Bytes& bytes) {
  Mp3Layout layout;
  size_t at = 0;
  if (bytes.size() >= 10 && memcmp(bytes.data(), "ID3", 3) == 0) {
    layout.tagBytes = 10 + (static_cast<size_t>(bytes[6] & 0x7F) << 21 | (bytes[7] & 0x7F) << 14 |
                            (bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F));
    at = layout.tagBytes;
  }
  while (at + 4 <= bytes.size()) {
    const uint32_t header = static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
                            bytes[at + 3];
    const MP3Frame frame(header);
    if (!frame.isValid() || frame.getFrameLength() <= 0) break;
    const size_t length = static_cast<size_t>(frame.getFrameLength());
    if (layout.firstFrameBytes == 0) layout.firstFrameBytes = length;
    const size_t sideInfo = frame.channelMode == 3 ? 17 : 32;
    const size_t xing = at + 4 + sideInfo;
    const bool isTag = xing + 4 <= bytes.size() &&
                       (memcmp(&bytes[xing], "Info", 4) == 0 || memcmp(&bytes[xing], "Xing", 4) == 0);
    if (isTag && at + length >= bytes.size()) {
      layout.trailingTag = true;
      layout.trailingTagBytes = bytes.size() - at;
      const uint8_t* p = &bytes[xing];
      if (p[7] & 1) layout.tagFrames = p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11];
      // LAME's extension follows the 120 bytes of the Info part; delay and
      // padding are two 12-bit values 21 bytes into it.
      if (xing + 120 + 24 <= bytes.size()) {
        const uint8_t* d = p + 120 + 21;
        layout.delay = d[0] << 4 | d[1] >> 4;
        layout.padding = (d[1] & 0x0F) << 8 | d[2];
      }
    } else if (!isTag) {
      ++layout.frames;
    }
    at += length;
  }
  return layout;
}

}  // namespace audiotest

#endif
