// Timed driver: what each unit of the album-art decoders' work costs on
// this machine, in nanoseconds, beside the steps the work budget charges
// for it (JpegWork, PngWork), so that the weights are set from measurement
// and can be checked again on another machine.
//
//   bench_picture_work [scans|values|memory|output|png]...   (every part when none)
//
// - scans: each kind of JPEG scan and coding at the costliest content a few
//   bytes can give it, timed in libjpeg itself: a picture's first scans,
//   then the scan measured repeated, so that the difference is that scan's
//   cost alone. A picture as large as covers come (8192 x 8192 grey, or
//   three components of 4096 x 4096) tells its cost by the block, one a
//   block wide (8 x 65496) by the row of MCUs. The charge is the album-art
//   decoder's own count of the same scans.
// - values: arithmetic-coded scans of values of every magnitude, by the
//   block and by the decision.
// - memory: the coefficients a progressive picture keeps, faulted in as
//   the decoder holds them, by the byte: a first scan over them less a
//   second.
// - output: turning coefficients into rows at each scale the decoder uses
//   and reducing them (pictures of one colour, whose scans cost next to
//   nothing), through the album-art decoder, beside what it charges.
// - png: every colour type, depth and interlace through the album-art
//   decoder, by the pixel and by the row, each row Paeth-filtered: over a
//   row of noise repeated (rows that deflate to next to nothing), and as a
//   pattern of noise over and over, which undoes to noise, the predictor's
//   choice changing from byte to byte, for as few bytes (deflated as
//   matches a pattern's length back, which zlib copies a byte at a time).
// Every figure is the best of several runs. Those of memory each run in a
// child process of its own, to meet fresh memory as the first picture
// does.
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <png.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <functional>
#include <string>
#include <vector>

#include "app/media/JpegCoefficientMemory.h"
#include "app/media/JpegPicture.h"
#include "app/media/JpegWork.h"
#include "app/media/JpegWorkCount.h"
#include "app/media/MediaFileParser.h"
#include "app/media/PictureBudget.h"
#include "app/media/PngPicture.h"
#include "app/media/PngWork.h"
#include "app/media/ReducedPicture.h"
#include "tests/support/TestPictures.h"

using picturetest::Blocks;
using picturetest::Bytes;
using picturetest::JpegOptions;
using picturetest::JpegScan;

namespace {

constexpr int kRuns = 5;

double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// The least CPU seconds `body` took over kRuns runs, each in a child of its
// own when `freshMemory`; negative when a run failed.
double BestSeconds(const std::function<bool()>& body, bool freshMemory = false) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    double seconds = -1;
    if (!freshMemory) {
      const double started = CpuSeconds();
      if (body()) seconds = CpuSeconds() - started;
    } else {
      int channel[2];
      if (pipe(channel) != 0) return -1;
      fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        close(channel[0]);
        const double started = CpuSeconds();
        const double spent = body() ? CpuSeconds() - started : -1;
        _exit(write(channel[1], &spent, sizeof spent) == sizeof spent ? 0 : 1);
      }
      close(channel[1]);
      if (read(channel[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
      close(channel[0]);
      waitpid(child, nullptr, 0);
    }
    if (seconds < 0) return -1;
    best = std::min(best, seconds);
  }
  return best;
}

// A JPEG decompressor set up as the album-art decoder sets one up, its
// coefficients held as that decoder holds them.
struct Decompressor {
  struct Errors {
    jpeg_error_mgr base;  // first: libjpeg hands back this address
    jmp_buf jump;
  };
  jpeg_decompress_struct info;
  Errors errors;
  JpegCoefficientMemory coefficients;

  Decompressor() {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = [](j_common_ptr common) { longjmp(reinterpret_cast<Errors*>(common->err)->jump, 1); };
    errors.base.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&info);
    coefficients.Install(info);
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }

  // Reads the header of `jpeg` and sets the scale and colours the album-art
  // decoder asks for.
  void ReadHeader(const Bytes& jpeg) {
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    SetJpegOutput(info, MediaFileParser::kThumbnailSize);
  }
};

// What reading every scan of a JPEG into its coefficients costs: the CPU
// seconds libjpeg takes, counted as the album-art decoder counts it, and
// the steps that count charges (but for a run in a child of its own).
struct ScanCost {
  double seconds;
  double steps;
};

// Bytes of a picture whose budget no picture reaches.
constexpr size_t kUnbounded = size_t{1} << 50;

ScanCost ScanCostOf(const Bytes& jpeg, bool freshMemory = false) {
  uint64_t steps = 0;
  const double seconds = BestSeconds(
      [&] {
        Decompressor decompressor;
        if (setjmp(decompressor.errors.jump)) return false;
        decompressor.ReadHeader(jpeg);
        PictureBudget budget(kUnbounded, 0);
        JpegWorkCount count(decompressor.info, budget, [](j_decompress_ptr info) {
          longjmp(reinterpret_cast<Decompressor::Errors*>(info->err)->jump, 1);
        });
        jpeg_start_decompress(&decompressor.info);
        steps = budget.Spent();
        return true;
      },
      freshMemory);
  return {seconds, static_cast<double>(steps)};
}

// The CPU seconds of decoding `picture` into its reduced picture as the
// album art's decoders do (the thumbnail's JPEG, a few milliseconds
// whatever the picture, is not written).
double DecodeSeconds(const Bytes& picture) {
  return BestSeconds([&] {
    ReducedPicture reduced;
    int orientation = 1;
    if (picture.size() > 1 && picture[0] == 0xFF) {
      return DecodeJpegPicture(picture.data(), picture.size(), MediaFileParser::kThumbnailSize, reduced, &orientation);
    }
    return DecodePngPicture(picture.data(), picture.size(), MediaFileParser::kThumbnailSize, reduced);
  });
}

// Runs `with` on the header of `jpeg` read as the album-art decoder reads it.
bool WithHeader(const Bytes& jpeg, const std::function<void(const jpeg_decompress_struct&)>& with) {
  Decompressor decompressor;
  if (setjmp(decompressor.errors.jump)) return false;
  decompressor.ReadHeader(jpeg);
  with(decompressor.info);
  return true;
}

struct ScanCase {
  const char* name;
  int components;
  bool fullChroma;
  Blocks blocks;
  std::vector<JpegScan> script;  // its last scan is the one measured
  bool withData;                 // repeated with its data, or its header alone
  int restartInterval;
};

// What one more of the last scan of `once` costs, in nanoseconds and
// steps: the picture with that scan repeated `repeats` times (with its
// data or its header alone) less the picture once.
ScanCost LastScanAgain(const Bytes& once, int repeats, bool withData = true) {
  const ScanCost before = ScanCostOf(once);
  const ScanCost after = ScanCostOf(picturetest::RepeatLastScan(once, repeats, withData));
  return {(after.seconds - before.seconds) / repeats * 1e9, (after.steps - before.steps) / repeats};
}

// What one more scan of `scanCase` in its coding costs on a `width` x
// `height` picture.
ScanCost MoreScan(const ScanCase& scanCase, bool arithmetic, uint32_t width, uint32_t height, int repeats) {
  JpegOptions options;
  options.fullChroma = scanCase.fullChroma;
  options.arithmetic = arithmetic;
  options.restartInterval = scanCase.restartInterval;
  options.scans = scanCase.script;
  const Bytes once = picturetest::JpegOfBlocks(width, height, scanCase.components, scanCase.blocks, options);
  if (once.empty()) return {-1, 0};
  return LastScanAgain(once, repeats, scanCase.withData);
}

void Scans() {
  const JpegScan dc{{0}, 0, 0, 0, 0}, dcFirst{{0}, 0, 0, 0, 1}, dcRefinement{{0}, 0, 0, 1, 0};
  const JpegScan dcAll{{0, 1, 2}, 0, 0, 0, 1}, dcAllRefinement{{0, 1, 2}, 0, 0, 1, 0};
  const JpegScan ac{{0}, 1, 63, 0, 0}, acFirst{{0}, 1, 63, 0, 1}, acRefinement{{0}, 1, 63, 1, 0};
  const JpegScan ac1{{1}, 1, 63, 0, 0}, ac2{{2}, 1, 63, 0, 0};
  const JpegScan sequential0{{0}, 0, 63, 0, 0}, sequential1{{1}, 0, 63, 0, 0}, sequential2{{2}, 0, 63, 0, 0};
  // Of each kind, the content dearest for the fewest bytes: scans without
  // data (Huffman-coded ones are then passed over; arithmetic-coded ones
  // decode zeros), end-of-band runs that pass over blocks by the thousand,
  // and blocks whose only coefficient is their last (an arithmetic decoder
  // decides for every coefficient before it, for next to no bits), or
  // whose every coefficient is already known (each refined).
  const std::vector<ScanCase> cases = {
      {"sequential, without data", 3, true, Blocks::kFlat, {sequential0, sequential1, sequential2}, false, 0},
      {"sequential, blocks ending at once", 3, true, Blocks::kFlat, {sequential0, sequential1, sequential2}, true, 0},
      {"sequential, only the last coefficient",
       3,
       true,
       Blocks::kLastCoefficient,
       {sequential0, sequential1, sequential2},
       true,
       0},
      {"sequential, restart every MCU", 3, true, Blocks::kFlat, {sequential0, sequential1, sequential2}, true, 1},
      {"DC first, without data", 1, true, Blocks::kFlat, {dc}, false, 0},
      {"DC first, 3 components 4:2:0", 3, false, Blocks::kFlat, {dcAll}, false, 0},
      {"DC refinement, without data", 1, true, Blocks::kFlat, {dcFirst, ac, dcRefinement}, false, 0},
      {"DC refinement, 3 components 4:4:4", 3, true, Blocks::kFlat, {dcAll, ac, ac1, ac2, dcAllRefinement}, false, 0},
      {"DC refinement, restart every MCU", 1, true, Blocks::kFlat, {dcFirst, ac, dcRefinement}, true, 1},
      {"AC first, without data", 1, true, Blocks::kFlat, {dc, ac}, false, 0},
      {"AC first, end-of-band runs", 1, true, Blocks::kFlat, {dc, ac}, true, 0},
      {"AC first, only the last coefficient", 1, true, Blocks::kLastCoefficient, {dc, ac}, true, 0},
      {"AC refinement, every coefficient known",
       1,
       true,
       Blocks::kEveryCoefficient,
       {dc, acFirst, acRefinement},
       false,
       0},
      {"AC refinement, end-of-band runs", 1, true, Blocks::kFlat, {dc, acFirst, acRefinement}, true, 0},
  };
  printf("JPEG scans: ns measured, steps charged\n");
  printf("%-44s %-6s %9s %9s %9s %9s\n", "scan", "coding", "ns/block", "charged", "ns/row", "charged");
  for (const ScanCase& scanCase : cases) {
    for (bool arithmetic : {false, true}) {
      const JpegScan& measured = scanCase.script.back();
      const int components = static_cast<int>(measured.components.size());
      const bool halved = components > 1 && !scanCase.fullChroma;
      // Blocks of the wide picture: 1024 x 1024 of one component, or
      // 512 x 512 of each of three (a quarter of that for halved colour).
      const uint32_t side = scanCase.components == 1 ? 8192 : 4096;
      const double wideBlocks =
          components == 1 ? (side / 8.0) * (side / 8.0) : 512.0 * 512 * (halved ? 1.5 : components);
      // Rows of the narrow picture, each an MCU of these blocks.
      const double narrowRows = halved ? 4094 : 8187;
      const double mcuBlocks = components == 1 ? 1 : halved ? 6 : components;
      const ScanCost wide = MoreScan(scanCase, arithmetic, side, side, 16);
      const ScanCost narrow = MoreScan(scanCase, arithmetic, halved ? 16 : 8, 65496, 200);
      const double perBlock = wide.seconds / wideBlocks;
      const double chargedBlock = wide.steps / wideBlocks;
      // A row of the narrow picture, less its blocks, for each component.
      const double perRow = (narrow.seconds / narrowRows - perBlock * mcuBlocks) / components;
      const double chargedRow = (narrow.steps / narrowRows - chargedBlock * mcuBlocks) / components;
      printf("%-44s %-6s %9.1f %9.1f %9.1f %9.1f\n", scanCase.name, arithmetic ? "arith" : "huff", perBlock,
             chargedBlock, perRow, chargedRow);
      fflush(stdout);
    }
  }
}

// Arithmetic-coded scans of values of every magnitude, which take an
// arithmetic decoder from 1 decision a value to 33: what each block costs
// beside what the count charges for it, and what a decision costs over the
// same scan's blocks without values. Each scan is measured as one more of
// it, repeated with its data, but for a refinement that makes every
// coefficient nonzero, which only its first pass over them does: the
// picture with it less the picture without.
void ArithmeticValues() {
  constexpr uint32_t kSide = 4096;
  constexpr double kBlocks = (kSide / 8.0) * (kSide / 8.0);
  printf(
      "\nArithmetic-coded scans by their values (grey %u x %u): ns measured a block, steps charged, "
      "ns measured a decision\n",
      kSide, kSide);
  printf("%-44s %6s %9s %9s %7s %9s\n", "scan", "value", "ns/block", "charged", "ratio", "ns/dec");
  // A sequential scan is measured on the last component of three, each
  // scanned apart: libjpeg reads a grey picture's first scan only.
  const JpegScan sequential0{{0}, 0, 63, 0, 0}, sequential1{{1}, 0, 63, 0, 0}, sequential2{{2}, 0, 63, 0, 0};
  const JpegScan dc{{0}, 0, 0, 0, 0}, ac{{0}, 1, 63, 0, 0};
  const JpegScan acHalved{{0}, 1, 63, 0, 1}, acRefinement{{0}, 1, 63, 1, 0};
  struct Kind {
    const char* name;
    int components;
    std::vector<JpegScan> script;
    // The blocks whose values are of magnitude `value` (their DCs differ
    // by it), or have none for 0.
    std::function<Blocks(int value)> blocks;
  };
  const Kind kinds[] = {
      {"sequential, every value",
       3,
       {sequential0, sequential1, sequential2},
       [](int v) {
         return Blocks{-(v / 2), v - v / 2, -v, 1};
       }},
      {"DC first, every difference",
       1,
       {dc},
       [](int v) {
         return Blocks{-(v / 2), v - v / 2, 0, 1};
       }},
      {"AC first, every value",
       1,
       {dc, ac},
       [](int v) {
         return Blocks{0, 0, -v, 1};
       }},
      {"AC first, only the last value",
       1,
       {dc, ac},
       [](int v) {
         return Blocks{0, 0, -v, DCTSIZE2 - 1};
       }},
  };
  const auto report = [&](const char* name, int value, const ScanCost& cost, const ScanCost& none) {
    const double perBlock = cost.seconds / kBlocks, charged = cost.steps / kBlocks;
    const double decisions = (cost.steps - none.steps) / kBlocks / JpegWork::kDecisionSteps;
    printf("%-44s %6d %9.1f %9.1f %7.2f", name, value, perBlock, charged, charged / perBlock);
    if (decisions > 0) printf(" %9.2f", (perBlock - none.seconds / kBlocks) / decisions);
    printf("\n");
    fflush(stdout);
  };
  for (const Kind& kind : kinds) {
    JpegOptions options;
    options.arithmetic = options.fullChroma = true;
    options.scans = kind.script;
    ScanCost none{0, 0};
    for (int value : {0, 1, 2, 16, 256, 4096, 32768}) {
      const ScanCost cost =
          LastScanAgain(picturetest::JpegOfBlocks(kSide, kSide, kind.components, kind.blocks(value), options), 4);
      if (value == 0) none = cost;
      report(kind.name, value, cost, none);
    }
  }
  // Refinements, over blocks whose every coefficient is already known (one
  // decision each), and over blocks it makes nonzero (three).
  JpegOptions refined;
  refined.arithmetic = true;
  refined.scans = {dc, acHalved, acRefinement};
  const ScanCost knownCost =
      LastScanAgain(picturetest::JpegOfBlocks(kSide, kSide, 1, Blocks::kEveryCoefficient, refined), 4, false);
  report("AC refinement, every coefficient known", 3, knownCost, {0, 0});
  const Blocks ones{0, 0, 1, 1};
  const Bytes withRefinement = picturetest::JpegOfBlocks(kSide, kSide, 1, ones, refined);
  refined.scans.pop_back();
  const ScanCost with = ScanCostOf(withRefinement);
  const ScanCost without = ScanCostOf(picturetest::JpegOfBlocks(kSide, kSide, 1, ones, refined));
  report("AC refinement, every coefficient made nonzero", 1,
         {(with.seconds - without.seconds) * 1e9, with.steps - without.steps}, knownCost);
}

void Memory() {
  printf("\nCoefficient memory: ns measured a byte, steps charged\n");
  for (uint32_t side : {2048u, 4096u, 8192u}) {
    JpegOptions options;
    options.scans = {{{0}, 0, 0, 0, 0}};
    const Bytes jpeg = picturetest::JpegOfBlocks(side, side, 1, Blocks::kFlat, options);
    uint64_t bytes = 0;
    if (!WithHeader(jpeg, [&](const jpeg_decompress_struct& info) { bytes = JpegWork::CoefficientMemory(info); })) {
      return;
    }
    // The first scan's pass over the blocks faults their memory in; a
    // second, the same, finds it there.
    const double once = ScanCostOf(jpeg, true).seconds;
    const double seconds = 2 * once - ScanCostOf(picturetest::RepeatLastScan(jpeg, 1), true).seconds;
    printf("%5u x %-5u %6.0f MB %9.2f %5llu\n", side, side, bytes / 1e6, seconds * 1e9 / bytes,
           static_cast<unsigned long long>(JpegWork::kMemoryByteSteps));
  }
}

void Output() {
  printf("\nJPEG output (one colour): ms measured, ms charged\n");
  printf("%-44s %5s %9s %9s %7s\n", "picture", "scale", "measured", "charged", "ratio");
  struct Kind {
    const char* name;
    int components;
    bool fullChroma;
    int scans;  // 0 baseline; 1 progressive, DC only (its blocks smoothed); 2 progressive, every coefficient
  };
  const Kind kinds[] = {{"grey", 1, true, 0},
                        {"YCbCr 4:2:0", 3, false, 0},
                        {"YCbCr 4:4:4", 3, true, 0},
                        {"CMYK", 4, true, 0},
                        {"YCbCr 4:4:4, progressive", 3, true, 2},
                        {"YCbCr 4:4:4, progressive DC only", 3, true, 1},
                        {"YCbCr 4:2:0, progressive DC only", 3, false, 1}};
  for (const Kind& kind : kinds) {
    for (uint32_t side : {1100u, 2048u, 4096u, 8192u}) {
      // Coefficients of three components of 8192 x 8192 are past the
      // memory bound.
      if (kind.scans > 0 && side > 4096) continue;
      JpegOptions options;
      options.fullChroma = kind.fullChroma;
      if (kind.scans > 0) options.scans = {{{0, 1, 2}, 0, 0, 0, 0}};
      if (kind.scans > 1) {
        options.scans.insert(options.scans.end(), {{{0}, 1, 63, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}});
      }
      const Bytes jpeg = picturetest::JpegOfBlocks(side, side, kind.components, Blocks::kFlat, options);
      // A baseline picture's one scan is decoded as its rows are made, and
      // counted with them; a progressive one's scans, and its memory, are
      // measured apart.
      uint64_t steps = 0;
      int scale = 0;
      if (!WithHeader(jpeg, [&](const jpeg_decompress_struct& info) {
            steps = kind.scans == 0
                        ? JpegWork::ReferenceSteps(info)
                        : JpegWork::OutputSteps(info) - JpegWork::CoefficientMemory(info) * JpegWork::kMemoryByteSteps;
            scale = info.scale_num;
          })) {
        return;
      }
      const double seconds = DecodeSeconds(jpeg) - (kind.scans == 0 ? 0 : ScanCostOf(jpeg).seconds);
      printf("%-30s %5u x %-5u %2d/8 %9.1f %9.1f %7.2f\n", kind.name, side, side, scale, seconds * 1e3, steps / 1e6,
             steps / (seconds * 1e9));
      fflush(stdout);
    }
  }
}

// A picture of `width` x `height` made of one row of noise, repeated.
picturetest::Pixels RepeatedRow(uint32_t width, uint32_t height, int channels) {
  const picturetest::Pixels row = picturetest::Photo(width, 1, channels, std::vector<int>(3, 128), 127);
  picturetest::Pixels pixels{width, height, channels, Bytes()};
  pixels.data.reserve(row.data.size() * height);
  for (uint32_t y = 0; y < height; ++y) pixels.data.insert(pixels.data.end(), row.data.begin(), row.data.end());
  return pixels;
}

void Png() {
  printf(
      "\nPNG, Paeth-filtered: ns measured a pixel over rows of noise repeated and over rows undoing to noise,\n"
      "steps charged; ns measured a row, steps charged\n");
  printf("%-28s %9s %9s %9s %9s %9s\n", "picture", "repeated", "noise", "charged", "ns/row", "charged");
  struct Kind {
    const char* name;
    int channels;
    int depth;
    bool palette;
    bool transparency;
  };
  const Kind kinds[] = {
      {"grey 1", 1, 1, false, false},         {"grey 2", 1, 2, false, false},   {"grey 4", 1, 4, false, false},
      {"grey 8", 1, 8, false, false},         {"grey 16", 1, 16, false, false}, {"grey+alpha 8", 2, 8, false, false},
      {"grey+alpha 16", 2, 16, false, false}, {"RGB 8", 3, 8, false, false},    {"RGB 16", 3, 16, false, false},
      {"RGBA 8", 4, 8, false, false},         {"RGBA 16", 4, 16, false, false}, {"palette 1", 3, 1, true, false},
      {"palette 2", 3, 2, true, false},       {"palette 4", 3, 4, true, false}, {"palette 8", 3, 8, true, false},
      {"palette 8 + tRNS", 3, 8, true, true}};
  // The filtered bytes of the rows undoing to noise: 251 bytes of noise
  // over and over, which deflate as matches 251 bytes back. A shorter
  // pattern repeats the predictor's choices often enough for the
  // processor to learn them; a longer one costs no more.
  const Bytes pattern = picturetest::Noise(251);
  for (bool interlaced : {false, true}) {
    for (const Kind& kind : kinds) {
      picturetest::PngOptions options;
      options.depth = kind.depth;
      options.palette = kind.palette;
      options.transparency = kind.transparency;
      options.interlaced = interlaced;
      options.paeth = true;
      const int colourType = kind.palette         ? PNG_COLOR_TYPE_PALETTE
                             : kind.channels == 1 ? PNG_COLOR_TYPE_GRAY
                             : kind.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                             : kind.channels == 3 ? PNG_COLOR_TYPE_RGB
                                                  : PNG_COLOR_TYPE_RGB_ALPHA;
      // 16.8 million pixels in 4096 rows, and in 65535 rows of 16.
      const Bytes wide = picturetest::Png(RepeatedRow(4096, 4096, kind.channels), options);
      const Bytes noise = picturetest::PngOfFilteredRows(4096, 4096, kind.depth, colourType, interlaced, 4, pattern);
      const Bytes narrow = picturetest::Png(RepeatedRow(16, 65535, kind.channels), options);
      const double pixels = 4096.0 * 4096;
      const uint64_t wideSteps = PngWork::Steps(4096, 4096, kind.depth, colourType, interlaced);
      const uint64_t narrowSteps = PngWork::Steps(16, 65535, kind.depth, colourType, interlaced);
      const double perPixel = DecodeSeconds(wide) * 1e9 / pixels;
      const double perNoisePixel = DecodeSeconds(noise) * 1e9 / pixels;
      // A narrow row: 16 pixels, and the row itself.
      const double perRow = DecodeSeconds(narrow) * 1e9 / 65535 - 16 * perPixel;
      const double chargedRow = narrowSteps / 65535.0 - 16 * (wideSteps / pixels);
      printf("%-28s %9.2f %9.2f %9.2f %9.1f %9.1f\n",
             (std::string(kind.name) + (interlaced ? ", interlaced" : "")).c_str(), perPixel, perNoisePixel,
             wideSteps / pixels, perRow, chargedRow);
      fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A refused picture's record would reach a log with no appender.
  log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
  std::vector<std::string> parts(argv + 1, argv + argc);
  if (parts.empty()) parts = {"scans", "values", "memory", "output", "png"};
  for (const std::string& part : parts) {
    if (part == "scans") {
      Scans();
    } else if (part == "values") {
      ArithmeticValues();
    } else if (part == "memory") {
      Memory();
    } else if (part == "output") {
      Output();
    } else if (part == "png") {
      Png();
    } else {
      fprintf(stderr, "unknown part %s\n", part.c_str());
      return 2;
    }
  }
  return 0;
}
