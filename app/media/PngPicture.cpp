#include "app/media/PngPicture.h"

#include <png.h>

#include <cstring>
#include <vector>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/PictureBudget.h"
#include "app/media/PngWork.h"
#include "app/media/ReducedPicture.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t length;
  size_t at;
  bool warned;
};

void ReadBytes(png_structp png, png_bytep out, size_t count) {
  Source* source = static_cast<Source*>(png_get_io_ptr(png));
  if (count > source->length - source->at) png_error(png, "the picture ends early");
  memcpy(out, source->data + source->at, count);
  source->at += count;
}

[[noreturn]] void Error(png_structp png, png_const_charp message) {
  QEL_TRACE(QEL_TRACE_ERROR, "PNG picture cannot be decoded: %s", message ? message : "");
  png_longjmp(png, 1);
}

// The first warning of a picture is logged, a hostile one may hold
// thousands.
void Warning(png_structp png, png_const_charp message) {
  Source* source = static_cast<Source*>(png_get_error_ptr(png));
  if (source->warned) return;
  source->warned = true;
  QEL_TRACE(QEL_TRACE_WARNING, "PNG picture: %s", message ? message : "");
}

// Where an interlaced picture's pass puts its pixels: the first row and
// column, and the distance between rows and between columns.
struct Pass {
  uint32_t rows, columns, row, column, rowStep, columnStep;
};

Pass PassOf(uint32_t width, uint32_t height, bool interlaced, int pass) {
  if (!interlaced) return {height, width, 0, 0, 1, 1};
  const uint32_t row = PNG_PASS_START_ROW(pass), column = PNG_PASS_START_COL(pass);
  return {PNG_PASS_ROWS(height, pass), PNG_PASS_COLS(width, pass), row, column, 1u << PNG_PASS_ROW_SHIFT(pass),
          1u << PNG_PASS_COL_SHIFT(pass)};
}

}  // namespace

bool DecodePngPicture(const uint8_t* data, size_t length, uint32_t maxSize, ReducedPicture& picture) {
  Source source{data, length, 0, false};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, Error, Warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Everything a jump back from libpng passes over is declared before it.
  std::vector<uint8_t> row;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, ReadBytes);
  // Every chunk but the header, the palette, its transparency, the image
  // data and the end is passed over unread.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
  const bool interlaced = interlace == PNG_INTERLACE_ADAM7;
  if (!ReducedPicture::WithinBounds(width, height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // A PNG's whole work is its frame's: its bytes pay only where the frame
  // costs more than any cover.
  const uint64_t steps = PngWork::Steps(width, height, depth, colourType, interlaced);
  PictureBudget budget(length, steps, PictureBudget::kMostPngFrameSteps);
  if (!budget.Spend(steps)) {
    QEL_TRACE(QEL_TRACE_ERROR, "PNG picture of %u x %u pixels asks too much work of its %zu bytes", width, height,
              length);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_strip_16(png);
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  // Without libpng's own interlace handling each pass comes as a small
  // picture of its own, placed here: libpng would keep the whole picture.
  png_read_update_info(png, info);
  const int pixelBytes = png_get_channels(png, info);
  const int channels = pixelBytes >= 3 ? 3 : 1;
  if (!picture.Start(width, height, channels, maxSize, {1, 1}, !interlaced)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  row.resize(png_get_rowbytes(png, info));
  for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
    const Pass at = PassOf(width, height, interlaced, pass);
    if (at.rows == 0 || at.columns == 0) continue;  // libpng skips an empty pass too
    for (uint32_t i = 0; i < at.rows; ++i) {
      png_read_row(png, row.data(), nullptr);
      picture.Add(at.row + i * at.rowStep, at.column, at.columnStep, row.data(), at.columns, pixelBytes);
    }
  }
  picture.Finish();
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}
