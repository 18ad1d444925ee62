#include "app/media/JpegPicture.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/ExifOrientation.h"
#include "app/media/JpegCoefficientMemory.h"
#include "app/media/JpegWork.h"
#include "app/media/JpegWorkCount.h"
#include "app/media/PictureBudget.h"
#include "app/media/ReducedPicture.h"

namespace {

struct ErrorManager {
  jpeg_error_mgr base;  // first: libjpeg hands back this address
  jmp_buf jump;
  bool warned = false;
};

void Message(j_common_ptr info, char (&text)[JMSG_LENGTH_MAX]) { (*info->err->format_message)(info, text); }

[[noreturn]] void Refuse(j_decompress_ptr info) { longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

[[noreturn]] void ErrorExit(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  Message(info, text);
  QEL_TRACE(QEL_TRACE_ERROR, "JPEG picture cannot be decoded: %s", text);
  Refuse(reinterpret_cast<j_decompress_ptr>(info));
}

// Damaged data is decoded on as libjpeg sees fit; the first warning of a
// picture is logged, a hostile one may hold thousands.
void OutputMessage(j_common_ptr info) {
  ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
  if (errors->warned) return;
  errors->warned = true;
  char text[JMSG_LENGTH_MAX];
  Message(info, text);
  QEL_TRACE(QEL_TRACE_WARNING, "JPEG picture: %s", text);
}

// The orientation an Exif block among the saved markers gives, or 1.
int Orientation(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && memcmp(marker->data, "Exif\0\0", 6) == 0) {
      return ExifOrientation(marker->data, marker->data_length);
    }
  }
  return 1;
}

// libjpeg's CMYK as RGB, in place. The inks are taken as stored inverted,
// as Adobe's programs write them and as other readers take them, marked
// or not.
void CmykToRgb(uint8_t* row, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* in = row + 4 * x;
    const uint32_t c = in[0], m = in[1], y = in[2], k = in[3];
    uint8_t* out = row + 3 * x;
    out[0] = static_cast<uint8_t>(c * k / 255);
    out[1] = static_cast<uint8_t>(m * k / 255);
    out[2] = static_cast<uint8_t>(y * k / 255);
  }
}

}  // namespace

void SetJpegOutput(jpeg_decompress_struct& info, uint32_t maxSize) {
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      info.out_color_space = JCS_CMYK;
      break;
    default:
      info.out_color_space = JCS_RGB;
      break;
  }
  const uint64_t longer = std::max(info.image_width, info.image_height);
  info.scale_denom = 8;
  info.scale_num = 1;
  while (info.scale_num < 8 && longer * info.scale_num < uint64_t{8} * maxSize) ++info.scale_num;
  jpeg_calc_output_dimensions(&info);
}

bool DecodeJpegPicture(const uint8_t* data, size_t length, uint32_t maxSize, ReducedPicture& picture,
                       int* orientation) {
  // Everything a jump back from libjpeg passes over is declared before it.
  jpeg_decompress_struct info;
  ErrorManager errors;
  JpegCoefficientMemory coefficients;
  std::vector<uint8_t> row;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit;
  errors.base.output_message = OutputMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  coefficients.Install(info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
  // Of the markers other than the frame's and the scans', only an Exif
  // block is kept, for its orientation.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  if (!ReducedPicture::WithinBounds(info.image_width, info.image_height)) Refuse(&info);
  *orientation = Orientation(info);
  // The orientation is taken: an Exif block further on, which libjpeg
  // would keep wherever it met one, between scans too, past the count of
  // its memory below, is passed over.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0);
  SetJpegOutput(info, maxSize);
  // What the header already tells is counted before any of it is spent.
  PictureBudget budget(length, JpegWork::ReferenceSteps(info));
  JpegWorkCount count(info, budget, Refuse);
  // Beside the picture's bytes: its coefficients, and the Exif blocks
  // libjpeg has kept before the first scan, which may be as many as its
  // bytes hold.
  uint64_t memory = JpegWork::CoefficientMemory(info);
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) memory += marker->data_length;
  if (memory > PictureBudget::MostMemory(length)) {
    QEL_TRACE(QEL_TRACE_ERROR, "JPEG picture of %u x %u pixels needs %llu MB for its scans, more than %zu bytes may",
              info.image_width, info.image_height, static_cast<unsigned long long>(memory >> 20), length);
    Refuse(&info);
  }
  if (!budget.Spend(JpegWork::OutputSteps(info))) {
    QEL_TRACE(QEL_TRACE_ERROR, "JPEG picture of %u x %u pixels asks too much work of its %zu bytes",
              info.image_width, info.image_height, length);
    Refuse(&info);
  }
  const int channels = info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  if (!picture.Start(info.image_width, info.image_height, channels, maxSize,
                     {static_cast<uint32_t>(info.scale_num), static_cast<uint32_t>(info.scale_denom)}, true)) {
    Refuse(&info);
  }
  jpeg_start_decompress(&info);
  const bool cmyk = info.out_color_space == JCS_CMYK;
  row.resize(static_cast<size_t>(info.output_width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    const uint32_t y = info.output_scanline;
    JSAMPROW rows[] = {row.data()};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    if (cmyk) CmykToRgb(row.data(), info.output_width);
    picture.Add(y, 0, 1, row.data(), info.output_width, channels);
  }
  picture.Finish();
  // What follows the last row (further scans of damaged data, trailing
  // markers) is not read.
  jpeg_destroy_decompress(&info);
  return true;
}
