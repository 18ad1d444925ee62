#ifndef BRELLOW_MUSICTRANSCODER_LAYER3FREQUENCYDECODER_H
#define BRELLOW_MUSICTRANSCODER_LAYER3FREQUENCYDECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Decodes an MPEG-1 Layer III stream up to the 576 frequency lines of each
// granule and channel: side information, scale factors, Huffman decoding,
// requantisation, stereo processing (mid/side and intensity), reordering of
// short blocks and alias reduction. It stops before the inverse MDCT.
//
// The lines are in the scale of the standard's decoder, where full-scale
// PCM is 1.0. Short blocks are reordered so that the three windows of each
// frequency sit side by side (line 3f + w is frequency f of window w): line
// k then stands for about the same frequency in every kind of block.
//
// It is fed like a stream: bytes in, one frame out per call. It skips ID3v2
// tags, junk between frames and the encoder's Xing/Info frame at the start,
// and finds its way back after damage. A frame whose data is damaged or
// refers back to data it never saw (the bit reservoir after a jump into the
// stream) yields silent lines, so every frame keeps its place in time.
class Layer3FrequencyDecoder {
 public:
  enum Result {
    kFrame,      // a frame is decoded: Lines() holds its two granules
    kNeedMore,   // no whole frame is buffered: feed more bytes
    kNewFormat,  // the stream's rate or channel count is (re)announced
    kError,      // a stream this decoder cannot decode; see ErrorText()
  };

  static constexpr int kLines = 576;
  static constexpr int kGranules = 2;

  Layer3FrequencyDecoder();
  ~Layer3FrequencyDecoder();

  // Appends `size` bytes (none is fine) and decodes the next frame once one
  // is whole. After kNewFormat the same frame is decoded by the next call.
  // After kError every call returns kError.
  Result Decode(const uint8_t* input, size_t size);

  // The format of the frames that follow the last kNewFormat.
  int SampleRate() const { return _sampleRate; }
  int Channels() const { return _channels; }
  // The lines of `granule` and `channel` of the last kFrame.
  const float* Lines(int granule, int channel) const { return _lines[granule][channel]; }
  // How those lines were windowed: block type 0 normal, 1 start, 2 short
  // (three windows), 3 stop; a mixed block has long lines below line 36.
  int BlockType(int granule, int channel) const { return _blockTypes[granule][channel]; }
  bool MixedBlock(int granule, int channel) const { return _mixedBlocks[granule][channel]; }
  const char* ErrorText() const { return _error.c_str(); }

 private:
  enum class Found { kFrame, kNeedMore, kError };

  // kNone: no tag at _start (SkipTag).
  enum class Scan { kFrame, kNeedMore, kTag, kNone, kError };

  Found FindFrame(size_t& length);
  Scan Resync(size_t& length);
  Scan SkipTag();
  bool FreeFormatAt(size_t position, bool& needMore) const;
  bool IsEncoderInfoFrame(const uint8_t* frame, size_t length) const;
  void DecodeFrame(const uint8_t* frame, size_t length);
  void Fail(const char* text);

  std::vector<uint8_t> _buffer;  // fed bytes not yet consumed, from offset _start
  size_t _start = 0;
  size_t _skip = 0;              // bytes of a tag still to drop
  bool _inSequence = false;      // the next frame starts right at _start
  bool _sawFrame = false;        // a frame of the stream was found already
  uint32_t _streamHeader = 0;    // the header fields every frame must share
  bool _formatAnnounced = false;
  int _sampleRate = 0;
  int _channels = 0;
  std::string _error;

  std::vector<uint8_t> _reservoir;  // main data of the frames before, for the bit reservoir
  std::vector<uint8_t> _mainData;   // the main data of the frame being decoded
  float _lines[kGranules][2][kLines];
  uint8_t _blockTypes[kGranules][2] = {};
  bool _mixedBlocks[kGranules][2] = {};
};

#endif
