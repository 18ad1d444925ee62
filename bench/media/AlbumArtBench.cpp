// Timed driver: the CPU time and the peak memory of shrinking one picture,
// beside the aim for every picture (2 s and 0.3 s a megabyte of its bytes,
// 512 MB), for covers as large as they come, flat art of one colour (the
// fewest bytes an encoder writes for its size) of 40 million pixels, and
// the worst pictures each bound lets through: the largest JPEGs the pixel
// bound allows, scans without data or refinements of every coefficient
// repeated until the work budget refuses them, arithmetic-coded values of
// the largest magnitude beside their twins of none, pictures one block
// wide, PNGs whose rows inflate a thousandfold, of one colour or
// Paeth-filtered to noise, and pictures refused from their headers alone.
// Each picture is made in a child process and shrunk in another, whose own
// peak is its cost.
//
// Given picture files (`bench_album_art [--thumbnails FOLDER] FILE...`) it
// shrinks those instead, one line each: file, bytes, CPU seconds, peak
// KiB and thumbnail bytes, "refused" or "crashed", tab-separated, writing
// each thumbnail into FOLDER as the file's name with ".jpg" added; this is
// how a corpus of real covers is set beside another way of shrinking them.
// `bench_album_art --pictures FOLDER` keeps the pictures it makes in
// FOLDER, numbered as listed, to be shrunk that way too.
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/media/MediaFileParser.h"
#include "tests/support/TestPictures.h"

using picturetest::Bytes;

namespace {

struct Case {
  const char* name;
  std::function<Bytes()> make;
};

double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

long PeakKb() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool Write(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

Bytes Read(const std::string& path) {
  Bytes bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  fseek(f, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(ftell(f)));
  fseek(f, 0, SEEK_SET);
  const size_t got = fread(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  bytes.resize(got);
  return bytes;
}

int RunChild(const std::function<int()>& body) {
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// What shrinking one picture cost: CPU seconds, the peak memory it added
// and the thumbnail's length, -1 when it was refused; nothing when the
// child shrinking it did not end of itself.
struct Cost {
  double cpu = 0;
  long peakKb = 0;
  long thumbnail = -1;
  bool crashed = false;

  // The thumbnail's length, or what came of the picture instead.
  std::string Outcome() const {
    return crashed ? "crashed" : thumbnail < 0 ? "refused" : std::to_string(thumbnail);
  }
};

// Shrinks the picture at `picturePath` in a child of its own, which sends
// its cost back through a pipe and writes the thumbnail to `thumbnailPath`
// when one is asked for and made.
Cost Shrink(const std::string& picturePath, const std::string& thumbnailPath) {
  int channel[2];
  Cost cost;
  if (pipe(channel) != 0) return cost;
  const int status = RunChild([&] {
    close(channel[0]);
    const Bytes picture = Read(picturePath);
    MediaFileParser::InitPhotoParser();
    const long before = PeakKb();
    const double started = CpuSeconds();
    uint8_t* thumbnail = nullptr;
    uint32_t length = 0;
    Cost measured;
    if (CreateThumbnail(picture.data(), static_cast<uint32_t>(picture.size()), MediaFileParser::kThumbnailSize,
                        &thumbnail, &length, MediaFileParser::kThumbnailQuality)) {
      measured.thumbnail = length;
    }
    measured.cpu = CpuSeconds() - started;
    measured.peakKb = PeakKb() - before;
    if (thumbnail && !thumbnailPath.empty()) Write(thumbnailPath, Bytes(thumbnail, thumbnail + length));
    delete[] thumbnail;
    const bool sent = write(channel[1], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
    close(channel[1]);
    return sent ? 0 : 1;
  });
  close(channel[1]);
  Cost measured;
  if (read(channel[0], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured)) cost = measured;
  close(channel[0]);
  cost.crashed = status == 128;
  return cost;
}

int ShrinkFiles(int argc, char** argv) {
  std::string folder;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--thumbnails") {
    folder = argv[2];
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const Cost cost = Shrink(path, folder.empty() ? std::string() : folder + "/" + name + ".jpg");
    printf("%s\t%zu\t%.3f\t%ld\t%s\n", path.c_str(), Read(path).size(), cost.cpu, cost.peakKb,
           cost.Outcome().c_str());
    fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A refused picture's record would reach a log with no appender, which
  // says so on standard error between the table's rows.
  log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
  std::string keep;
  if (argc == 3 && std::string(argv[1]) == "--pictures") {
    keep = argv[2];
  } else if (argc > 1) {
    return ShrinkFiles(argc, argv);
  }
  using picturetest::Flat;
  using picturetest::Jpeg;
  using picturetest::JpegOptions;
  using picturetest::JpegScan;
  using picturetest::Photo;
  using picturetest::Png;
  using picturetest::PngOptions;
  const std::vector<int> grey = {128, 128, 128};
  const std::vector<int> orange = {200, 90, 40};
  auto jpeg = [](bool progressive, bool fullChroma) {
    JpegOptions options;
    options.progressive = progressive;
    options.fullChroma = fullChroma;
    return options;
  };
  // A small JPEG of these scans claiming `width` x `height`, its last
  // scan's header repeated without data as many times as it takes to pass
  // the budget: what the decoder does before it refuses the picture is the
  // most the budget lets through.
  auto flood = [&](const JpegOptions& options, uint32_t width, uint32_t height) {
    return picturetest::RepeatLastScan(
        picturetest::ClaimingSize(Jpeg(Flat(64, 64, 3, grey), options), width, height), 5000, false);
  };
  JpegOptions dcHuffman = jpeg(false, true);
  dcHuffman.scans = {{{0, 1, 2}, 0, 0, 0, 1}, {{0, 1, 2}, 0, 0, 1, 0}};
  JpegOptions dcArithmeticCmyk = dcHuffman;
  dcArithmeticCmyk.cmyk = dcArithmeticCmyk.arithmetic = true;
  dcArithmeticCmyk.scans = {{{0, 1, 2, 3}, 0, 0, 0, 1}, {{0, 1, 2, 3}, 0, 0, 1, 0}};
  JpegOptions dcRestarts = dcHuffman;
  dcRestarts.arithmetic = true;
  dcRestarts.restartInterval = 1;
  JpegOptions sequential = jpeg(false, true);
  sequential.arithmetic = true;
  sequential.scans = {{{0}}, {{1}}, {{2}}};
  JpegOptions refinements = jpeg(false, true);
  refinements.arithmetic = true;
  refinements.quality = 100;
  refinements.scans = {{{0, 1, 2}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 1}, {{0}, 1, 63, 1, 0}};
  JpegOptions arithmeticProgressive = jpeg(true, true);
  arithmeticProgressive.arithmetic = true;
  JpegOptions cmykProgressive = jpeg(true, true);
  cmykProgressive.cmyk = true;
  PngOptions deep;
  deep.depth = 16;
  PngOptions interlaced;
  interlaced.interlaced = true;
  PngOptions deepInterlaced = deep;
  deepInterlaced.interlaced = true;
  // A column one block wide: a DC scan then refinements of it without
  // data, each a pass over 8187 rows of one block.
  JpegOptions column;
  column.scans = {{{0}, 0, 0, 0, 1}, {{0}, 0, 0, 1, 0}};
  JpegOptions columns = jpeg(false, true);
  columns.scans = {{{0}, 0, 63, 0, 0}, {{1}, 0, 63, 0, 0}, {{2}, 0, 63, 0, 0}};
  JpegOptions refined;
  refined.arithmetic = true;
  refined.scans = {{{0}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 1}, {{0}, 1, 63, 1, 0}};
  // One DC scan that writes every block of 269 MiB of coefficients, which
  // with the picture's 114 MiB of Exif blocks after it is about the most
  // the memory bound lets through.
  JpegOptions dcOnlyCmyk;
  dcOnlyCmyk.scans = {{{0, 1, 2, 3}, 0, 0, 0, 0}};
  JpegOptions lastCoefficients = jpeg(false, true);
  lastCoefficients.arithmetic = true;
  // Arithmetic-coded DC scans whose every difference is 2^15, 32
  // decisions each for next to no bits once the decoder's contexts have
  // adapted, and their twins of no differences.
  JpegOptions dcFirst;
  dcFirst.arithmetic = true;
  dcFirst.scans = {{{0}, 0, 0, 0, 0}};
  JpegOptions dcFirstColour = dcFirst;
  dcFirstColour.fullChroma = true;
  dcFirstColour.scans = {{{0, 1, 2}, 0, 0, 0, 0}};
  JpegOptions dcFirstCmyk = dcFirst;
  dcFirstCmyk.scans = {{{0, 1, 2, 3}, 0, 0, 0, 0}};
  const picturetest::Blocks largestDc{-16384, 16384, 0, 1};
  const picturetest::Blocks largest{-16384, 16384, -32768, 1};
  // Rows whose Paeth-filtered bytes are a pattern of noise over and over:
  // a thousandfold deflate (matches a pattern's length back, which zlib
  // copies a byte at a time), undone to noise. Zeros are the Paeth bomb,
  // undone to one colour.
  const Bytes noisePattern = picturetest::Noise(251);
  auto paethRows = [&](uint32_t side, bool interlacedRows, const Bytes& pattern) {
    return picturetest::PngOfFilteredRows(side, side, 16, 6, interlacedRows, 4, pattern);
  };
  using picturetest::Blocks;
  using picturetest::JpegOfBlocks;
  using picturetest::Padded;
  using picturetest::RepeatLastScan;
  const std::vector<Case> cases = {
      // Covers.
      {"cover JPEG 3000 x 3000", [&] { return Jpeg(Photo(3000, 3000, 3, orange)); }},
      {"cover PNG 3000 x 3000", [&] { return Png(Photo(3000, 3000, 3, orange)); }},
      {"progressive JPEG 6000 x 4000, full colour resolution",
       [&] { return Jpeg(Photo(6000, 4000, 3, orange), jpeg(true, true)); }},
      {"progressive CMYK JPEG 4000 x 4000", [&] { return Jpeg(Photo(4000, 4000, 3, orange), cmykProgressive); }},
      {"arithmetic-coded progressive JPEG 6000 x 4000, full colour",
       [&] { return Jpeg(Photo(6000, 4000, 3, orange), arithmeticProgressive); }},
      {"PNG 6000 x 4000", [&] { return Png(Photo(6000, 4000, 3, orange)); }},
      // Flat art as large as covers come (40 million pixels), of one
      // colour: the fewest bytes a real encoder writes for its size.
      {"flat progressive JPEG 6300 x 6300, full colour",
       [&] { return Jpeg(Flat(6300, 6300, 3, orange), jpeg(true, true)); }},
      {"flat progressive JPEG 6300 x 6300", [&] { return Jpeg(Flat(6300, 6300, 3, orange), jpeg(true, false)); }},
      {"flat JPEG 6300 x 6300, full colour", [&] { return Jpeg(Flat(6300, 6300, 3, orange), jpeg(false, true)); }},
      {"flat progressive CMYK JPEG 6300 x 6300", [&] { return Jpeg(Flat(6300, 6300, 3, orange), cmykProgressive); }},
      {"flat PNG 6300 x 6300", [&] { return Png(Flat(6300, 6300, 3, orange)); }},
      {"flat RGBA PNG 6300 x 6300", [&] { return Png(Flat(6300, 6300, 4, orange)); }},
      {"flat 16-bit PNG 6300 x 6300", [&] { return Png(Flat(6300, 6300, 3, orange), deep); }},
      {"flat interlaced RGBA PNG 6300 x 6300", [&] { return Png(Flat(6300, 6300, 4, orange), interlaced); }},
      // The most each bound lets through.
      {"baseline JPEG 8192 x 8192", [&] { return Jpeg(Photo(8192, 8192, 3, orange)); }},
      {"JPEG 65500 x 1024", [&] { return Jpeg(Photo(65500, 1024, 3, orange)); }},
      {"JPEG of DC scans claiming 6300 x 6300", [&] { return flood(dcHuffman, 6300, 6300); }},
      {"arithmetic-coded CMYK JPEG of DC scans claiming 5000 x 5000",
       [&] { return flood(dcArithmeticCmyk, 5000, 5000); }},
      {"arithmetic-coded DC scans restarting each MCU, claiming 6300 x 6300",
       [&] { return flood(dcRestarts, 6300, 6300); }},
      {"arithmetic-coded JPEG of sequential scans claiming 6300 x 6300", [&] { return flood(sequential, 6300, 6300); }},
      {"arithmetic-coded JPEG refining 2048 x 2048 of noise",
       [&] { return RepeatLastScan(Jpeg(Photo(2048, 2048, 3, grey, 127), refinements), 5000, false); }},
      {"arithmetic-coded JPEG 8192 x 8192, every coefficient refined 100 times",
       [&] { return RepeatLastScan(JpegOfBlocks(8192, 8192, 1, Blocks::kEveryCoefficient, refined), 100, false); }},
      {"progressive JPEG 5600 x 5600, last scan 100 times more",
       [&] { return RepeatLastScan(Jpeg(Flat(5600, 5600, 3, grey), jpeg(true, false)), 100); }},
      {"grey JPEG 8 x 65496 of 15,000 DC scans",
       [&] { return RepeatLastScan(JpegOfBlocks(8, 65496, 1, Blocks::kFlat, column), 14998, false); }},
      {"the same, 19,500 scans in 1.99 MB",
       [&] { return Padded(RepeatLastScan(JpegOfBlocks(8, 65496, 1, Blocks::kFlat, column), 19498, false), 1990000); }},
      {"JPEG 8 x 65496 of 15,000 sequential scans of a component",
       [&] { return RepeatLastScan(JpegOfBlocks(8, 65496, 3, Blocks::kFlat, columns), 14997, false); }},
      {"progressive CMYK JPEG 5936 x 5936 of one DC scan, 120 MB of APP1 after it",
       [&] {
         return picturetest::WithApp1Segments(JpegOfBlocks(5936, 5936, 4, Blocks::kFlat, dcOnlyCmyk), 120000000,
                                              picturetest::SegmentPlace::kAfterFirstScan);
       }},
      {"arithmetic-coded CMYK JPEG 8192 x 8192 of last coefficients",
       [&] { return JpegOfBlocks(8192, 8192, 4, Blocks::kLastCoefficient, lastCoefficients); }},
      {"arithmetic-coded grey JPEG 8192 x 8192, 29 DC scans of differences of 2^15",
       [&] { return RepeatLastScan(JpegOfBlocks(8192, 8192, 1, largestDc, dcFirst), 28); }},
      {"the same, 40 scans", [&] { return RepeatLastScan(JpegOfBlocks(8192, 8192, 1, largestDc, dcFirst), 39); }},
      {"the same, no differences",
       [&] { return RepeatLastScan(JpegOfBlocks(8192, 8192, 1, Blocks::kFlat, dcFirst), 39); }},
      {"arithmetic-coded CMYK JPEG 5000 x 5000, 40 DC scans of differences of 2^15",
       [&] { return RepeatLastScan(JpegOfBlocks(5000, 5000, 4, largestDc, dcFirstCmyk), 39); }},
      {"arithmetic-coded 4:4:4 JPEG 6300 x 6300, 40 DC scans of differences of 2^15",
       [&] { return RepeatLastScan(JpegOfBlocks(6300, 6300, 3, largestDc, dcFirstColour), 39); }},
      {"arithmetic-coded grey JPEG 8192 x 8192, every coefficient -32768",
       [&] { return JpegOfBlocks(8192, 8192, 1, largest, lastCoefficients); }},
      {"arithmetic-coded CMYK JPEG 8192 x 8192, every coefficient -32768",
       [&] { return JpegOfBlocks(8192, 8192, 4, largest, lastCoefficients); }},
      {"PNG 65535 x 1024", [&] { return Png(Flat(65535, 1024, 3, grey)); }},
      {"16-bit RGBA PNG 6300 x 6300 of one colour", [&] { return Png(Flat(6300, 6300, 4, grey), deep); }},
      {"interlaced 16-bit RGBA PNG 6300 x 6300 of one colour",
       [&] { return Png(Flat(6300, 6300, 4, grey), deepInterlaced); }},
      {"16-bit RGBA PNG 7300 x 7300, Paeth-filtered rows of a pattern of noise",
       [&] { return paethRows(7300, false, noisePattern); }},
      {"interlaced 16-bit RGBA PNG 6700 x 6700, Paeth-filtered rows of a pattern of noise",
       [&] { return paethRows(6700, true, noisePattern); }},
      // Refused before any of it is decoded.
      {"16-bit RGBA PNG 8192 x 8192 of one colour", [&] { return Png(Flat(8192, 8192, 4, grey), deep); }},
      {"interlaced 16-bit RGBA PNG 7600 x 7600 of one colour",
       [&] { return Png(Flat(7600, 7600, 4, grey), deepInterlaced); }},
      {"16-bit RGBA PNG 8192 x 8192, Paeth-filtered rows of zeros", [&] { return paethRows(8192, false, {0}); }},
      {"16-bit RGBA PNG 8192 x 8192, Paeth-filtered rows of a pattern of noise",
       [&] { return paethRows(8192, false, noisePattern); }},
      {"interlaced 16-bit RGBA PNG 7000 x 7000, Paeth-filtered rows of a pattern of noise",
       [&] { return paethRows(7000, true, noisePattern); }},
      {"progressive CMYK JPEG claiming 8000 x 8000",
       [&] { return picturetest::ClaimingSize(Jpeg(Flat(64, 64, 3, grey), cmykProgressive), 8000, 8000); }},
      {"PNG claiming 65535 x 65535",
       [&] { return picturetest::ClaimingSize(Png(Flat(64, 64, 3, grey)), 65535, 65535); }},
  };
  char made[] = "/tmp/brellow-album-art-bench-XXXXXX";
  if (keep.empty() && !mkdtemp(made)) return 1;
  const std::string folder = keep.empty() ? made : keep;
  // The aim for every picture: no more than 2 s and 0.3 s a megabyte of
  // its bytes of CPU, nor 512 MB.
  printf("%-70s %10s %8s %8s %8s %10s\n", "picture", "bytes", "CPU s", "aim s", "peak MB", "thumbnail");
  int failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string path = folder + "/" + std::to_string(i);
    if (RunChild([&] { return Write(path, cases[i].make()) ? 0 : 1; }) != 0) {
      printf("%-70s could not be made\n", cases[i].name);
      ++failures;
      continue;
    }
    const Cost cost = Shrink(path, "");
    const size_t bytes = Read(path).size();
    const double aim = 2 + 0.3 * bytes / 1e6;
    printf("%-70s %10zu %8.2f %8.2f %8.1f %10s%s\n", cases[i].name, bytes, cost.cpu, aim, cost.peakKb / 1024.0,
           cost.Outcome().c_str(), cost.cpu > aim || cost.peakKb > 512 * 1024 ? "  past the aim" : "");
    fflush(stdout);
    if (keep.empty()) unlink(path.c_str());
  }
  if (keep.empty()) rmdir(made);
  return failures == 0 ? 0 : 1;
}
