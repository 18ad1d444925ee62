/*
 * Builds a fingerprint for a range of seconds of an MP3 file. It decodes the file one granule at a
 * time, turns each granule into spectral magnitudes, sums those into bands, and compresses each
 * band vector into a record that is appended to the output in stream order.
 */
#include "MusicTranscoder/ClientFingerprint.h"

#include "MusicTranscoder/SCompressor.h"
#include "MusicTranscoder/SpectrogramBinning.h"
#include "MusicTranscoder/SpectrogramDecoderMp3.h"

bool ClientFingerprint::OfRange(const QelFilePath& path, XFileType type, uint16_t channels, uint32_t sampleRate,
                                uint32_t startSecond, uint32_t lengthSeconds, std::vector<uint8_t>& fingerprint) {
  fingerprint.clear();
  SpectrogramDecoderMp3 decoder(path, channels, sampleRate, startSecond, startSecond + lengthSeconds);
  // Because of short-circuit evaluation, a file that is not an MP3 returns false without Init
  // being called.
  if (type != FILETYPE_MP3 || !decoder.Init(0)) return false;
  SpectrogramBinning binning;
  binning.BuildBands();
  const SCompressor compressor;

  float magnitudes[SpectrogramBinning::kLines] = {};
  std::vector<float> bands(SCompressor::kBins);
  int result;
  // DecodeGranule returns 1 while a granule is ready; any other value ends the loop.
  while ((result = decoder.DecodeGranule()) == 1) {
    binning.ComputeMagnitudes(decoder.Granule(), 18, magnitudes, 10.0f);
    binning.ApplyBands(magnitudes, bands.data());
    const std::vector<uint8_t> record = compressor.Compress(bands);
    fingerprint.insert(fingerprint.end(), record.begin(), record.end());
  }
  // A negative result is a failure, so the partial output is discarded; an ordinary end keeps a
  // shorter fingerprint.
  if (result < 0) {
    fingerprint.clear();
    return false;
  }
  return true;
}
