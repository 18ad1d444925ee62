#include "app/media/JpegPicture.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <vector>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/ReducedPicture.h"

namespace {

// The coefficients a multi-scan picture keeps until its last scan: enough
// for a progressive cover of 16 million pixels with colour at full
// resolution (33 million with it halved). A header may ask for this much
// at once, and touching fresh memory costs as much time as decoding into
// it.
constexpr long kMaxDecoderMemory = 96L << 20;
// The coefficient visits the scans of one picture may ask for, counted as
// each scan starts: twice what the usual ten scans of a progressive cover
// of the largest size above ask for. A hostile picture repeats refinement
// scans over the whole picture, each costing the decoder a pass over every
// coefficient of its band whatever the scan holds.
constexpr uint64_t kMaxCoefficientVisits = uint64_t{1} << 28;

struct ErrorManager {
  jpeg_error_mgr base;  // first: libjpeg hands back this address
  jmp_buf jump;
  bool warned = false;
};

struct ScanBudget {
  jpeg_progress_mgr base;  // first: libjpeg hands back this address
  int scan = 0;
  uint64_t visits = 0;
};

void Message(j_common_ptr info, char (&text)[JMSG_LENGTH_MAX]) { (*info->err->format_message)(info, text); }

[[noreturn]] void ErrorExit(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  Message(info, text);
  QEL_TRACE(QEL_TRACE_ERROR, "JPEG picture cannot be decoded: %s", text);
  longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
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

// Called before each piece of input is consumed; a new scan is counted, and
// refused, before its first row is decoded.
void CountScans(j_common_ptr common) {
  j_decompress_ptr info = reinterpret_cast<j_decompress_ptr>(common);
  ScanBudget* budget = reinterpret_cast<ScanBudget*>(info->progress);
  if (info->input_scan_number == budget->scan) return;
  budget->scan = info->input_scan_number;
  uint64_t blocks = 0;
  for (int i = 0; i < info->comps_in_scan; ++i) {
    const jpeg_component_info* component = info->cur_comp_info[i];
    if (component) blocks += static_cast<uint64_t>(component->width_in_blocks) * component->height_in_blocks;
  }
  const int band = info->progressive_mode ? std::max(info->Se - info->Ss + 1, 1) : DCTSIZE2;
  budget->visits += blocks * static_cast<uint64_t>(band);
  if (budget->visits > kMaxCoefficientVisits) {
    QEL_TRACE(QEL_TRACE_ERROR, "JPEG picture of %u x %u pixels asks too much work of its %d scans",
              info->image_width, info->image_height, budget->scan);
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
  }
}

// libjpeg's CMYK as RGB, in place. Adobe's programs, which mark their
// pictures, store the inks inverted.
void CmykToRgb(uint8_t* row, uint32_t width, bool inverted) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* in = row + 4 * x;
    uint32_t c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    uint8_t* out = row + 3 * x;
    out[0] = static_cast<uint8_t>(c * k / 255);
    out[1] = static_cast<uint8_t>(m * k / 255);
    out[2] = static_cast<uint8_t>(y * k / 255);
  }
}

}  // namespace

bool DecodeJpegPicture(const uint8_t* data, size_t length, uint32_t minLongerSide, ReducedPicture& picture) {
  // Everything a jump back from libjpeg passes over is declared before it.
  jpeg_decompress_struct info;
  ErrorManager errors;
  ScanBudget budget;
  std::vector<uint8_t> row;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit;
  errors.base.output_message = OutputMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = kMaxDecoderMemory;
  budget.base.progress_monitor = CountScans;
  info.progress = &budget.base;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
  jpeg_read_header(&info, TRUE);
  if (!ReducedPicture::WithinBounds(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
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
  // The largest reduction that leaves the longer side no shorter than asked.
  const uint32_t longer = std::max(info.image_width, info.image_height);
  info.scale_num = 1;
  info.scale_denom = 8;
  while (info.scale_denom > 1 && longer / info.scale_denom < minLongerSide) info.scale_denom /= 2;
  jpeg_start_decompress(&info);
  const bool cmyk = info.out_color_space == JCS_CMYK;
  const int channels = info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  if (!picture.Start(info.output_width, info.output_height, channels, minLongerSide)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  row.resize(static_cast<size_t>(info.output_width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    const uint32_t y = info.output_scanline;
    JSAMPROW rows[] = {row.data()};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    if (cmyk) CmykToRgb(row.data(), info.output_width, info.saw_Adobe_marker);
    picture.Add(y, 0, 1, row.data(), info.output_width, channels);
  }
  // What follows the last row (further scans of damaged data, trailing
  // markers) is not read.
  jpeg_destroy_decompress(&info);
  return true;
}
