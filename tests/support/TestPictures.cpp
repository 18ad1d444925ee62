/*
 * Builds test pictures with libjpeg, libpng and zlib, and edits finished JPEG and PNG bytes at the
 * level of markers and chunks. Each JPEG writer holds a MemoryCompression whose libjpeg errors
 * longjmp back to a setjmp placed before Start(), so a failure returns empty bytes while the
 * destructor still frees the compressor and its buffer. Photo and Flat make Pixels that Jpeg and
 * Png encode; JpegOfBlocks and PngOfFilteredRows instead write coefficients or filtered rows
 * directly. The editing functions walk segments and chunks by their big-endian lengths.
 */
#include "tests/support/TestPictures.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jpegint.h>  // the natural order of a block's coefficients
// clang-format on
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace picturetest {

namespace {

// libjpeg's error manager comes first, so the pointer libjpeg keeps in info->err can be cast back
// to the whole struct to reach the jump buffer.
struct JpegErrors {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which exits the process; jumping back lets the caller
// return empty bytes instead.
[[noreturn]] void JpegFailed(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// A compression into memory, let go with its bytes whether it ends or
// fails. Its errors jump to the setjmp of the function that holds it, which
// then calls Start().
struct MemoryCompression {
  jpeg_compress_struct info{};  // no memory manager until started: nothing to destroy
  JpegErrors errors;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;

  MemoryCompression() {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JpegFailed;
  }
  ~MemoryCompression() {
    jpeg_destroy_compress(&info);
    free(buffer);
  }
  // Must run after the holder's setjmp, since jpeg_create_compress can itself fail; jpeg_mem_dest
  // lets libjpeg allocate and grow `buffer` and report its length in `size`.
  void Start() {
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
  }
  picturetest::Bytes Bytes() const { return picturetest::Bytes(buffer, buffer + size); }
};

// Writes `value` most significant byte first into out[at] to out[at + 3], which must already
// exist; e.g. 132 gives 00 00 00 84.
void PutBig32(Bytes& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A small ICC profile with no tags: header only, of the colour space given.
Bytes IccProfile(bool grey) {
  // 128 header bytes and a 4-byte tag count left at 0; the first field is the profile's own size.
  Bytes profile(132, 0);
  PutBig32(profile, 0, 132);
  PutBig32(profile, 8, 0x02100000);
  memcpy(&profile[12], "mntr", 4);
  memcpy(&profile[16], grey ? "GRAY" : "RGB ", 4);
  memcpy(&profile[20], "XYZ ", 4);
  memcpy(&profile[36], "acsp", 4);
  PutBig32(profile, 68, 0x0000F6D6);  // the D50 illuminant
  PutBig32(profile, 72, 0x00010000);
  PutBig32(profile, 76, 0x0000D32D);
  return profile;
}

// The scans, coding and restart interval of `options` set in `info`, the
// scans' script kept in `script`, which must outlive the compression.
void SetCoding(const JpegOptions& options, jpeg_compress_struct& info, std::vector<jpeg_scan_info>& script) {
  // Each JpegScan becomes one libjpeg scan entry; with no scans given, libjpeg's own script
  // (default or from jpeg_simple_progression) is left in place.
  for (const JpegScan& scan : options.scans) {
    jpeg_scan_info each{};
    each.comps_in_scan = static_cast<int>(scan.components.size());
    std::copy(scan.components.begin(), scan.components.end(), each.component_index);
    each.Ss = scan.ss, each.Se = scan.se, each.Ah = scan.ah, each.Al = scan.al;
    script.push_back(each);
  }
  if (!script.empty()) {
    info.scan_info = script.data();
    info.num_scans = static_cast<int>(script.size());
  }
  info.arith_code = options.arithmetic ? TRUE : FALSE;
  // 0 leaves restart markers off.
  info.restart_interval = static_cast<unsigned int>(options.restartInterval);
}

// Segments of `marker` filled with zeros, `bytes` bytes of them in all (to
// 3 fewer), added to `out`. Each is its marker, then its length (which
// counts itself) and as many zeros.
void AddSegments(Bytes& out, uint8_t marker, size_t bytes) {
  // Each pass takes at most 65535 length bytes plus the 2-byte marker; a remainder under 4 is
  // dropped. E.g. 70000 bytes: a segment of length 65535 (65537 bytes), then 2463 left give length
  // 2461.
  for (size_t left = bytes; left >= 4;) {
    const size_t segment = std::min<size_t>(65535, left - 2);
    const size_t at = out.size();
    out.resize(at + 2 + segment, 0);
    out[at] = 0xFF, out[at + 1] = marker;
    out[at + 2] = static_cast<uint8_t>(segment >> 8), out[at + 3] = static_cast<uint8_t>(segment);
    left -= 2 + segment;
  }
}

// libpng's write callback: appends each piece to the Bytes that Png() set as the io pointer.
void PngWrite(png_structp png, png_bytep data, size_t length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Nothing to flush: the output is a vector in memory.
void PngFlush(png_structp) {}

}  // namespace

// The pseudo-random state starts from the same seed at each call, so equal arguments give equal
// pixels; `colour` needs 3 entries for 3 or 4 channels, 1 for 1 or 2.
Pixels Photo(uint32_t width, uint32_t height, int channels, const std::vector<int>& colour, int noise) {
  Pixels pixels{width, height, channels, Bytes(static_cast<size_t>(width) * height * channels)};
  const int colourChannels = channels >= 3 ? 3 : 1;
  uint32_t state = 12345;
  uint8_t* out = pixels.data.data();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Diagonal bands 8 pixels wide step the shade from -4 to 3, repeating every 64: x + y = 0
      // gives -4, 63 gives 3.
      const int shade = static_cast<int>((x + y) % 64) / 8 - 4;
      for (int c = 0; c < channels; ++c) {
        // Channels past the colour ones are alpha, always opaque, and do not advance the random
        // state.
        if (c >= colourChannels) {
          *out++ = 255;
          continue;
        }
        // A linear congruential step whose high bits pick a jitter in [-noise, noise]; noise 24
        // allows 49 values.
        state = state * 1103515245u + 12345u;
        const int jitter = noise ? static_cast<int>((state >> 16) % (2 * noise + 1)) - noise : 0;
        *out++ = static_cast<uint8_t>(std::clamp(colour[c] + shade + jitter, 0, 255));
      }
    }
  }
  return pixels;
}

// The same generator as Photo with its own fixed seed; each byte is bits 16 to 23 of the state.
Bytes Noise(size_t length) {
  Bytes noise(length);
  uint32_t state = 7;
  for (uint8_t& byte : noise) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return noise;
}

Pixels Flat(uint32_t width, uint32_t height, int channels, const std::vector<int>& colour) {
  // Filled with 255 first so alpha channels are opaque, then the colour channels are overwritten.
  Pixels pixels{width, height, channels, Bytes(static_cast<size_t>(width) * height * channels, 255)};
  const int colourChannels = channels >= 3 ? 3 : 1;
  for (size_t i = 0; i < pixels.data.size(); ++i) {
    const int c = static_cast<int>(i % channels);
    if (c < colourChannels) pixels.data[i] = static_cast<uint8_t>(colour[c]);
  }
  return pixels;
}

// Order matters: setjmp before Start(), defaults before quality and sampling, our scan script
// after jpeg_simple_progression so it replaces that one, and markers after jpeg_start_compress but
// before any scanline.
Bytes Jpeg(const Pixels& pixels, const JpegOptions& options) {
  MemoryCompression compression;
  jpeg_compress_struct& info = compression.info;
  Bytes row;
  if (setjmp(compression.errors.jump)) return {};
  compression.Start();
  info.image_width = pixels.width;
  info.image_height = pixels.height;
  // CMYK input is 4 components made in the loop below from 3-channel pixels.
  info.input_components = options.cmyk ? 4 : pixels.channels;
  info.in_color_space = options.cmyk ? JCS_CMYK : pixels.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, options.quality, TRUE);
  // Component 0 is luma; giving it the chroma components' factors of 1 keeps chroma from being
  // halved.
  if (options.fullChroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
  if (options.progressive) jpeg_simple_progression(&info);
  std::vector<jpeg_scan_info> script;
  SetCoding(options, info, script);
  if (options.cmyk) info.write_Adobe_marker = options.adobeMarker ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  if (options.orientation != 0) {
    // "Exif", then a little-endian TIFF header and one entry.
    const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                            0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(options.orientation), 0, 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
  }
  if (options.icc) jpeg_write_icc_profile(&info, IccProfile(pixels.channels == 1).data(), 132);
  // One encoder row: 4 bytes a pixel for CMYK, else the pixels' own row.
  row.resize(static_cast<size_t>(pixels.width) * info.input_components);
  while (info.next_scanline < info.image_height) {
    const uint8_t* in = &pixels.data[static_cast<size_t>(info.next_scanline) * pixels.width * pixels.channels];
    if (options.cmyk) {
      // Grey component replacement, stored inverted as Adobe's programs do.
      for (uint32_t x = 0; x < pixels.width; ++x, in += 3) {
        // E.g. pixel (200, 100, 50): k = 55; inks (255-200-55)*255/200 = 0, 100*255/200 = 127 and
        // 150*255/200 = 191; stored inverted as 255, 128, 64, with K stored as 200.
        const int k = 255 - std::max({in[0], in[1], in[2]});
        for (int c = 0; c < 3; ++c) {
          // k of 255 is a black pixel, whose inks are 0; the test also keeps the divisor from
          // being zero.
          const int ink = k == 255 ? 0 : (255 - in[c] - k) * 255 / (255 - k);
          row[4 * x + c] = static_cast<uint8_t>(255 - ink);
        }
        row[4 * x + 3] = static_cast<uint8_t>(255 - k);
      }
    } else {
      std::copy(in, in + row.size(), row.begin());
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  return compression.Bytes();
}

const Blocks Blocks::kFlat{};
const Blocks Blocks::kLastCoefficient{0, 0, 1, DCTSIZE2 - 1};
const Blocks Blocks::kEveryCoefficient{0, 0, 3, 1};

// Coefficients go straight to jpeg_write_coefficients, so no colour conversion or DCT runs; the
// virtual block arrays must be requested, realised and filled, and the coding and script set,
// before that call.
Bytes JpegOfBlocks(uint32_t width, uint32_t height, int components, const Blocks& blocks, const JpegOptions& options) {
  MemoryCompression compression;
  jpeg_compress_struct& info = compression.info;
  std::vector<jpeg_scan_info> script;
  if (setjmp(compression.errors.jump)) return {};
  compression.Start();
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_YCbCr : JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, info.in_color_space);
  unsigned int ones[DCTSIZE2];
  std::fill(ones, ones + DCTSIZE2, 1u);
  // Quantisers of 1 in both tables at scale 100 stay 1, so each stored coefficient is the value
  // written; TRUE keeps them to baseline.
  for (int table = 0; table < 2; ++table) jpeg_add_quant_table(&info, table, ones, 100, TRUE);
  // All components start at 1x1; for YCbCr with halved chroma, luma becomes 2x2, so chroma has
  // half its resolution both ways.
  for (int i = 0; i < info.num_components; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
  if (components == 3 && !options.fullChroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
  SetCoding(options, info, script);
  // With Huffman coding the tables are computed from these coefficients; arithmetic coding has
  // none to compute.
  info.optimize_coding = options.arithmetic ? FALSE : TRUE;
  // Every component's blocks in whole MCUs, as a decoder keeps them.
  const int maxH = info.comp_info[0].h_samp_factor, maxV = info.comp_info[0].v_samp_factor;
  std::vector<jvirt_barray_ptr> arrays(info.num_components);
  std::vector<JDIMENSION> across(info.num_components), down(info.num_components);
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& component = info.comp_info[i];
    // Scales the side by the component's factor over the largest, rounding up, counts 8-pixel
    // blocks, then rounds up to a multiple of the factor. E.g. width 100: luma at 2 of 2 gives
    // 100, 13 blocks, 14; chroma at 1 of 2 gives 50, 7 blocks, 7.
    const auto blocksOf = [](uint64_t side, int factor, int most, int samples) {
      const uint64_t scaled = (side * factor + most - 1) / most;
      const uint64_t count = (scaled + DCTSIZE - 1) / DCTSIZE;
      return static_cast<JDIMENSION>((count + samples - 1) / samples * samples);
    };
    across[i] = blocksOf(width, component.h_samp_factor, maxH, component.h_samp_factor);
    down[i] = blocksOf(height, component.v_samp_factor, maxV, component.v_samp_factor);
    // Image-pool arrays that libjpeg frees itself, pre-zeroed, accessed at most one MCU row of
    // blocks at a time.
    arrays[i] = (*info.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, TRUE,
                                                 across[i], down[i], component.v_samp_factor);
  }
  (*info.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&info));
  // The arrays are usable only once realised; each block row is fetched writable, one at a time.
  for (int i = 0; i < info.num_components; ++i) {
    for (JDIMENSION y = 0; y < down[i]; ++y) {
      JBLOCKARRAY row = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[i], y, 1, TRUE);
      for (JDIMENSION x = 0; x < across[i]; ++x) {
        JCOEF* block = row[0][x];
        std::fill(block, block + DCTSIZE2, 0);
        // DC alternates by block position like a checkerboard: x + y even takes `dc`, odd takes
        // `otherDc`.
        block[0] = static_cast<JCOEF>((x + y) % 2 == 0 ? blocks.dc : blocks.otherDc);
        // jpeg_natural_order maps zigzag place k to its row-major place in the block, so `firstAc`
        // counts in zigzag order.
        for (int k = blocks.firstAc; k < DCTSIZE2; ++k) block[jpeg_natural_order[k]] = static_cast<JCOEF>(blocks.ac);
      }
    }
  }
  // This call starts the compression and marks every table to be written; finishing then codes the
  // blocks.
  jpeg_write_coefficients(&info, arrays.data());
  jpeg_finish_compress(&info);
  return compression.Bytes();
}

// Rounds each byte to the nearest multiple of 51: 130 gives 155 / 51 = 3, so 153, and 25 gives 0.
Pixels Paletted(const Pixels& pixels) {
  Pixels paletted = pixels;
  for (uint8_t& value : paletted.data) value = static_cast<uint8_t>((value + 25) / 51 * 51);
  return paletted;
}

Bytes Png(const Pixels& pixels, const PngOptions& options) {
  Bytes out;
  // With no error callbacks, libpng longjmps to png_jmpbuf on an error, landing in the setjmp
  // below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes data;
  std::vector<png_bytep> rows;
  std::vector<png_color> palette;
  // A libpng error anywhere below frees both structs here and returns empty bytes.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  // The decoder's work is the same at any level; this one makes test
  // pictures quickly.
  png_set_compression_level(png, 1);
  // Indexed by channel count, 1 to 4; entry 0 only fills the slot.
  static const int kColourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGB_ALPHA};
  const int colourType = options.palette ? PNG_COLOR_TYPE_PALETTE : kColourTypes[pixels.channels];
  png_set_IHDR(png, info, pixels.width, pixels.height, options.depth, colourType,
               options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (options.palette) {
    // Six levels each of red, green and blue in steps of 51, index r*36 + g*6 + b in levels; 215
    // is white.
    for (int i = 0; i < 216; ++i) {
      palette.push_back({static_cast<png_byte>(i / 36 * 51), static_cast<png_byte>(i / 6 % 6 * 51),
                         static_cast<png_byte>(i % 6 * 51)});
    }
    // At 1, 2 or 4 bits only the first 2, 4 or 16 colours fit.
    palette.resize(std::min<size_t>(palette.size(), size_t{1} << options.depth));
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (options.transparency) {
      // Every other colour half transparent.
      std::vector<png_byte> alpha(palette.size());
      for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = i % 2 ? 128 : 255;
      png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    }
  }
  if (options.paeth) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  if (options.icc) {
    // The grey profile only for grey pictures; palette pictures are RGB.
    const Bytes profile = IccProfile(pixels.channels < 3 && !options.palette);
    png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE, profile.data(), 132);
  }
  if (options.text) {
    png_text text[3] = {};
    // libpng's text fields are non-const char pointers, hence writable arrays.
    char keys[3][16] = {"Title", "Comment", "Description"};
    char values[3][32] = {"A cover", "Made by a test", "Three kinds of text chunk"};
    const int compression[3] = {PNG_TEXT_COMPRESSION_NONE, PNG_TEXT_COMPRESSION_zTXt, PNG_ITXT_COMPRESSION_zTXt};
    for (int i = 0; i < 3; ++i) {
      text[i].compression = compression[i];
      text[i].key = keys[i];
      text[i].text = values[i];
    }
    png_set_text(png, info, text, 3);
  }
  png_write_info(png, info);
  if (options.depth == 16 && !options.palette) png_set_swap(png);  // our 16-bit values are host order
  if (options.depth < 8) png_set_packing(png);  // our pixels are a byte each
  const size_t samples = static_cast<size_t>(pixels.width) * pixels.height * pixels.channels;
  if (options.palette) {
    data.resize(static_cast<size_t>(pixels.width) * pixels.height);
    for (size_t i = 0; i < data.size(); ++i) {
      const uint8_t* p = &pixels.data[i * pixels.channels];
      // The same rounding as Paletted, taken as a palette index; the modulo folds indices past a
      // short palette back in, e.g. white's 215 at 4 bits becomes 7.
      const int index = (p[0] + 25) / 51 * 36 + (p[1] + 25) / 51 * 6 + (p[2] + 25) / 51;
      data[i] = static_cast<uint8_t>(index % palette.size());
    }
  } else if (options.depth == 16) {
    data.resize(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
      // Times 257 spreads 0 to 255 over 0 to 65535, so 255 becomes 65535.
      const uint16_t value = static_cast<uint16_t>(pixels.data[i] * 257);
      memcpy(&data[2 * i], &value, 2);
    }
  } else if (options.depth < 8) {
    data.resize(samples);
    // Keeps each sample's top `depth` bits: 200 at 2 bits is 3.
    for (size_t i = 0; i < samples; ++i) data[i] = static_cast<uint8_t>(pixels.data[i] >> (8 - options.depth));
  } else {
    data = pixels.data;
  }
  // Every row has the same length, so the rows divide the buffer evenly.
  const size_t rowBytes = data.size() / pixels.height;
  for (uint32_t y = 0; y < pixels.height; ++y) rows.push_back(&data[y * rowBytes]);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes PngOfFilteredRows(uint32_t width, uint32_t height, int depth, int colourType, bool interlaced, int filter,
                        const Bytes& pattern) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Each chunk is its big-endian length, type and data, then a CRC over type and data but not the
  // length.
  const auto chunk = [&](const char* type, const Bytes& data) {
    const size_t at = out.size();
    out.resize(at + 8);
    PutBig32(out, at, static_cast<uint32_t>(data.size()));
    memcpy(&out[at + 4], type, 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc =
        static_cast<uint32_t>(crc32(crc32(0, &out[at + 4], 4), data.data(), static_cast<uInt>(data.size())));
    out.resize(out.size() + 4);
    PutBig32(out, out.size() - 4, crc);
  };
  // IHDR's 13 bytes: width, height, depth, colour type, then compression, filter and interlace; 0
  // is the only compression and filter method.
  Bytes header(13, 0);
  PutBig32(header, 0, width);
  PutBig32(header, 4, height);
  header[8] = static_cast<uint8_t>(depth);
  header[9] = static_cast<uint8_t>(colourType);
  header[12] = interlaced ? 1 : 0;
  chunk("IHDR", header);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    Bytes palette;
    // Evenly spaced greys: at 2 bits, 0, 85, 170 and 255.
    for (int i = 0; i < (1 << depth); ++i)
      palette.insert(palette.end(), 3, static_cast<uint8_t>(i * 255 / ((1 << depth) - 1)));
    chunk("PLTE", palette);
  }
  // Samples a pixel by PNG colour type: 0 grey, 2 RGB, 3 palette index, 4 grey and alpha, 6 RGBA;
  // 1 and 5 are not types.
  static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  const uint64_t pixelBits = static_cast<uint64_t>(kChannels[colourType]) * depth;
  // Every filtered row is deflated as it is made: a large picture's rows
  // are hundreds of megabytes.
  z_stream zlib{};
  deflateInit(&zlib, 9);
  // A 1 MiB output window, turned into an IDAT chunk each time deflate writes anything into it.
  Bytes data(1 << 20);
  Bytes row;
  const auto deflateSome = [&](const uint8_t* bytes, size_t length, int flush) {
    zlib.next_in = const_cast<uint8_t*>(bytes);
    zlib.avail_in = static_cast<uInt>(length);
    // Deflate again as long as the window came back full, since zlib may still hold output.
    do {
      zlib.next_out = data.data();
      zlib.avail_out = static_cast<uInt>(data.size());
      deflate(&zlib, flush);
      if (zlib.avail_out < data.size()) chunk("IDAT", Bytes(data.begin(), data.end() - zlib.avail_out));
    } while (zlib.avail_out == 0);
  };
  // Adam7's seven passes are each a smaller picture; a pass with no columns has no rows at all,
  // not even filter bytes.
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const uint64_t across = interlaced ? PNG_PASS_COLS(width, pass) : width;
    const uint64_t down = interlaced ? PNG_PASS_ROWS(height, pass) : height;
    if (across == 0) continue;
    row.assign(1, static_cast<uint8_t>(filter));
    // A row rounds its bits up to whole bytes: 3 pixels of 2-bit grey are 6 bits, 1 byte. The
    // pattern restarts in every row, and every row of a pass is the same.
    for (size_t i = 0; i < (across * pixelBits + 7) / 8; ++i) row.push_back(pattern[i % pattern.size()]);
    for (uint64_t y = 0; y < down; ++y) deflateSome(row.data(), row.size(), Z_NO_FLUSH);
  }
  // Z_FINISH writes what is left and ends the stream, into the last IDAT chunks.
  deflateSome(nullptr, 0, Z_FINISH);
  deflateEnd(&zlib);
  chunk("IEND", {});
  return out;
}

// The last 0xFF 0xDA is taken as the last scan's start; coded data cannot hold it, since any 0xFF
// there is followed by 0x00 or a restart marker.
Bytes RepeatLastScan(const Bytes& jpeg, int times, bool withData) {
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) lastScan = i;
  }
  const size_t end = jpeg.size() - 2;  // the end-of-image marker
  // With data, a copy runs up to the end marker; without, it ends after the scan header, whose
  // length counts itself but not the marker: length 12 spans 14 bytes.
  const size_t scanEnd = withData ? end : lastScan + 2 + (jpeg[lastScan + 2] << 8 | jpeg[lastScan + 3]);
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<long>(end));
  for (int i = 0; i < times; ++i) {
    out.insert(out.end(), jpeg.begin() + static_cast<long>(lastScan), jpeg.begin() + static_cast<long>(scanEnd));
  }
  out.insert(out.end(), jpeg.end() - 2, jpeg.end());
  return out;
}

Bytes Padded(const Bytes& jpeg, size_t length) {
  // The padding goes right after the start marker; a `length` no more than the picture's size adds
  // nothing, and the result may fall up to 3 bytes short.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  AddSegments(out, 0xFE, length - std::min(length, jpeg.size()));
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes WithApp1Segments(const Bytes& jpeg, size_t bytes, SegmentPlace place) {
  // The header's segments, each its marker then its length (which counts
  // itself), up to the first scan's.
  size_t at = 2;
  while (jpeg[at + 1] != 0xDA) at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
  if (place == SegmentPlace::kAfterFirstScan) {
    // Past the scan's header and its data, which ends at the first 0xFF
    // that is neither a stuffed byte nor a restart marker.
    at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    while (jpeg[at] != 0xFF || jpeg[at + 1] == 0x00 || (jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7)) ++at;
  }
  Bytes out;
  out.reserve(jpeg.size() + bytes);
  out.assign(jpeg.begin(), jpeg.begin() + static_cast<long>(at));
  // Inserted at `at`: the first scan's marker, or the marker after its data.
  AddSegments(out, 0xE1, bytes);
  out.insert(out.end(), jpeg.begin() + static_cast<long>(at), jpeg.end());
  return out;
}

Bytes ClaimingSize(const Bytes& picture, uint32_t width, uint32_t height) {
  Bytes out = picture;
  // A PNG starts with 0x89; past the 8-byte signature, IHDR's length and type take 8 more, so
  // width sits at 16 and height at 20.
  if (out.size() > 24 && out[0] == 0x89) {
    // IHDR is the first chunk: its width and height, then its CRC.
    PutBig32(out, 16, width);
    PutBig32(out, 20, height);
    // The CRC covers the 4-byte type and 13 data bytes, 17 bytes from offset 12, and follows them
    // at 29.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &out[12], 17));
    PutBig32(out, 29, crc);
    return out;
  }
  // The first frame header (SOF0 to SOF15 but for DHT, JPG and DAC):
  // height then width in 16 bits.
  for (size_t i = 2; i + 9 < out.size();) {
    if (out[i] != 0xFF) break;
    const uint8_t marker = out[i + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // After the frame header's marker and length comes its 1-byte precision, so height is at 5
      // and width at 7.
      out[i + 5] = static_cast<uint8_t>(height >> 8), out[i + 6] = static_cast<uint8_t>(height);
      out[i + 7] = static_cast<uint8_t>(width >> 8), out[i + 8] = static_cast<uint8_t>(width);
      break;
    }
    i += 2 + (out[i + 2] << 8 | out[i + 3]);
  }
  return out;
}

// `afterHeader` can change decoding parameters such as scaling or output colour space; the output
// size is read only after jpeg_start_decompress settles it.
Pixels DecodeJpeg(const Bytes& jpeg, const std::function<void(jpeg_decompress_struct&)>& afterHeader) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  Pixels pixels;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JpegFailed;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  if (afterHeader) afterHeader(info);
  jpeg_start_decompress(&info);
  pixels.width = info.output_width;
  pixels.height = info.output_height;
  pixels.channels = info.output_components;
  pixels.data.resize(static_cast<size_t>(pixels.width) * pixels.height * pixels.channels);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[] = {&pixels.data[static_cast<size_t>(info.output_scanline) * pixels.width * pixels.channels]};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return pixels;
}

// Channel sums over the pixel count, so alpha gets a mean too; an empty picture gives zeros rather
// than dividing by zero.
std::vector<double> MeanColour(const Pixels& pixels) {
  std::vector<double> sums(pixels.channels, 0.0);
  for (size_t i = 0; i < pixels.data.size(); ++i) sums[i % pixels.channels] += pixels.data[i];
  const double count = static_cast<double>(pixels.width) * pixels.height;
  for (double& sum : sums) sum = count > 0 ? sum / count : 0;
  return sums;
}

}  // namespace picturetest
