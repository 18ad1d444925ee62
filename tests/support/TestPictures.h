#ifndef BRELLOW_TESTS_SUPPORT_TESTPICTURES_H
#define BRELLOW_TESTS_SUPPORT_TESTPICTURES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct jpeg_decompress_struct;

// Pictures the tests make themselves, written and read with libjpeg and
// libpng directly, so that a test never depends on the image library whose
// use it checks.
namespace picturetest {

using Bytes = std::vector<uint8_t>;

// Pixels, rows top first, `channels` bytes a pixel: 1 grey, 2 grey and
// alpha, 3 red, green, blue, 4 with alpha.
struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;
  Bytes data;
};

// A colour field like a photo's: `colour` (grey or RGB, and a fully opaque
// alpha where there is one) with gentle shading and noise of `noise` steps
// either way, which makes it compress as a photo does.
Pixels Photo(uint32_t width, uint32_t height, int channels, const std::vector<int>& colour, int noise = 24);

// `length` bytes of noise, the same at every call.
Bytes Noise(size_t length);

// One colour all over: what compresses best, and costs a decoder the most
// for the fewest bytes.
Pixels Flat(uint32_t width, uint32_t height, int channels, const std::vector<int>& colour);

// One scan of a multi-scan JPEG: its components (by index) and, for a
// progressive one, its band of coefficients and its bit positions.
struct JpegScan {
  std::vector<int> components;
  int ss = 0, se = 63, ah = 0, al = 0;
};

struct JpegOptions {
  int quality = 92;
  bool progressive = false;
  bool fullChroma = false;  // colour at full resolution rather than halved both ways
  bool cmyk = false;  // Adobe's inverted inks, as Photoshop writes them
  bool adobeMarker = true;  // with CMYK: the APP14 marker that says so
  int orientation = 0;  // an APP1 Exif block with this orientation (1 to 8)
  bool icc = false;   // an APP2 ICC profile
  bool arithmetic = false;  // arithmetic coding rather than Huffman's
  int restartInterval = 0;  // restart markers every this many MCUs
  std::vector<JpegScan> scans;  // a script of scans of our own
};
// `pixels` (1 or 3 channels) as a JPEG.
Bytes Jpeg(const Pixels& pixels, const JpegOptions& options = {});

// What each block of a JPEG written straight from its coefficients holds:
// a DC of `dc` (0 is mid-grey), or of `dc` and `otherDc` by turns, and `ac`
// at every AC place from `firstAc` on in zigzag order.
struct Blocks {
  int dc = 0;
  int otherDc = 0;
  int ac = 0;
  int firstAc = 1;

  // No AC coefficient at all; only the last, as 1 (the most an arithmetic
  // decoder decides for the fewest bytes); or every one, as 3, whose
  // lowest bit a progressive script sends in refinement scans.
  static const Blocks kFlat, kLastCoefficient, kEveryCoefficient;
};

// A `width` x `height` JPEG of `components` components (1 grey, 3 YCbCr, 4
// CMYK), written from coefficients with quantisers of 1: every block as
// `blocks` says. Of `options`, only the colour resolution, the coding, the
// restart interval and the scans count.
Bytes JpegOfBlocks(uint32_t width, uint32_t height, int components, const Blocks& blocks, const JpegOptions& options);

struct PngOptions {
  int depth = 8;  // 8 or 16; grey and palette pictures also 1, 2 or 4
  bool palette = false;  // 3 channels only, reduced to a 216-colour palette
  bool transparency = false;  // with a palette: a tRNS chunk
  bool interlaced = false;
  bool paeth = false;  // every row filtered by Paeth's predictor, the dearest to undo
  bool text = false;  // tEXt, zTXt and iTXt chunks
  bool icc = false;   // an iCCP chunk
};
// `pixels` (3 channels) as the palette option stores them at 8 bits: each
// channel rounded to a multiple of 51. At fewer bits a pixel takes the
// first colours of that palette only.
Pixels Paletted(const Pixels& pixels);

// `pixels` as a PNG; below 8 bits, grey keeps its values' highest bits.
Bytes Png(const Pixels& pixels, const PngOptions& options = {});

// A PNG written straight from its filtered rows: `width` x `height` pixels
// of `depth` bits a sample in PNG colour type `colourType` (a palette one
// with a palette of greys), interlaced or not, each row of each pass
// filtered by PNG filter `filter` (4 is Paeth's predictor) and its bytes
// `pattern` over and over. Zeros undo to one colour; a few bytes of noise
// undo to noise, Paeth's predictor choosing anew from byte to byte.
// Either deflates as matches of 258 bytes a pattern's length back, about
// a thousandfold.
Bytes PngOfFilteredRows(uint32_t width, uint32_t height, int depth, int colourType, bool interlaced, int filter,
                        const Bytes& pattern);

// `jpeg` with its last scan (a progressive picture's last refinement)
// repeated `times` more times, or only its header without the scan's
// data: a decoder passes over every block of the scan and every
// coefficient of its band each time, whatever the scan holds.
Bytes RepeatLastScan(const Bytes& jpeg, int times, bool withData = true);

// `jpeg` grown to `length` bytes by comment segments of zeros after its
// start marker, which a decoder reads past.
Bytes Padded(const Bytes& jpeg, size_t length);

// Where WithApp1Segments puts its segments: among the header's markers,
// all read once a decoder has read the header, or after the first scan's
// data, where a decoder comes to them between scans.
enum class SegmentPlace { kBeforeScans, kAfterFirstScan };

// `jpeg` with APP1 segments (an Exif block's marker) of zeros, `bytes`
// bytes of them in all (to 3 fewer), at `place`.
Bytes WithApp1Segments(const Bytes& jpeg, size_t bytes, SegmentPlace place);

// `picture` (JPEG or PNG) with the size its header claims changed, and the
// header's checksum with it; the rest as it was.
Bytes ClaimingSize(const Bytes& picture, uint32_t width, uint32_t height);

// A JPEG decoded at full size (grey or RGB), or no pixels; `afterHeader`,
// where given, is called on the decompressor once its header is read.
Pixels DecodeJpeg(const Bytes& jpeg, const std::function<void(jpeg_decompress_struct&)>& afterHeader = nullptr);

// The mean of each channel over all pixels.
std::vector<double> MeanColour(const Pixels& pixels);

}  // namespace picturetest

#endif
