#include "app/media/JpegWork.h"

#include <algorithm>
#include <cstring>

namespace {

using Scan = JpegWork::Scan;
using Weights = JpegWork::Weights;

// Measured with the picture work bench, a quarter over what it measured
// and rounded up: the nanoseconds of the costliest content each kind of
// scan can be given for nothing. A Huffman-coded scan that runs out of
// data is passed over MCU by MCU, and one symbol of a progressive scan
// passes over thousands of blocks, each refinement still visiting its
// band's coefficients; an arithmetic-coded scan decodes on from a supply
// of zeros once its data end.
constexpr Weights kHuffman[] = {
    /* sequential */ {15, 35, 0, 30},
    /* DC first */ {15, 10, 0, 30},
    /* DC refinement */ {15, 14, 0, 30},
    /* AC first */ {15, 8, 0, 30},
    /* AC refinement */ {15, 56, 0, 30},
};
constexpr Weights kArithmetic[] = {
    /* sequential */ {15, 50, 4, 30},
    /* DC first */ {15, 40, 0, 30},
    /* DC refinement */ {15, 40, 0, 30},
    /* AC first */ {15, 40, 4, 30},
    /* AC refinement */ {15, 40, 6, 30},
};

// The scans of each component of the longest progressive script real
// encoders write: the DC coefficients and one refinement of them, the AC
// band in two parts, and three refinements of it.
struct ScriptScan {
  Scan kind;
  int first, last;
};
constexpr ScriptScan kProgressiveScript[] = {
    {Scan::kDcFirst, 0, 0},       {Scan::kDcRefinement, 0, 0},  {Scan::kAcFirst, 1, 5},
    {Scan::kAcFirst, 6, 63},      {Scan::kAcRefinement, 1, 63}, {Scan::kAcRefinement, 1, 63},
    {Scan::kAcRefinement, 1, 63},
};

Scan KindOf(const jpeg_decompress_struct& info) {
  if (!info.progressive_mode) return Scan::kSequential;
  if (info.Ss == 0) return info.Ah == 0 ? Scan::kDcFirst : Scan::kDcRefinement;
  return info.Ah == 0 ? Scan::kAcFirst : Scan::kAcRefinement;
}

// A scan of `kind` over `rows` rows of MCUs, each of `components` rows of
// blocks, `blocks` blocks in all, `band` coefficients of each and
// `restarts` restart markers.
uint64_t Steps(Scan kind, bool arithmetic, uint64_t rows, int components, uint64_t blocks, uint64_t band,
               uint64_t restarts) {
  const Weights& weights = JpegWork::WeightsOf(kind, arithmetic);
  return JpegWork::kScanSteps + rows * components * weights.row +
         blocks * (weights.block + band * weights.coefficient) + restarts * weights.restart;
}

// The place in zigzag order of each coefficient of a block, as libjpeg
// keeps them, in rows.
constexpr int kZigzag[DCTSIZE2] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

uint64_t BlocksOf(const jpeg_component_info& component) {
  return static_cast<uint64_t>(component.width_in_blocks) * component.height_in_blocks;
}

}  // namespace

const Weights& JpegWork::WeightsOf(Scan kind, bool arithmetic) {
  return (arithmetic ? kArithmetic : kHuffman)[static_cast<int>(kind)];
}

uint64_t JpegWork::ScanSteps(const jpeg_decompress_struct& info) {
  const uint64_t mcus = static_cast<uint64_t>(info.MCUs_per_row) * info.MCU_rows_in_scan;
  const uint64_t blocks = mcus * static_cast<uint64_t>(std::max(info.blocks_in_MCU, 1));
  const uint64_t restarts = info.restart_interval > 0 ? mcus / info.restart_interval : 0;
  return Steps(KindOf(info), info.arith_code, info.MCU_rows_in_scan, std::max(info.comps_in_scan, 1), blocks, 0,
               restarts);
}

uint64_t JpegWork::DecodedBlockSteps(const jpeg_decompress_struct& info, const JCOEF* block) {
  const uint64_t weight = WeightsOf(KindOf(info), info.arith_code).coefficient;
  if (!info.arith_code || weight == 0) return 0;
  // The band in zigzag order; a sequential scan's AC coefficients follow
  // its DC one.
  const int first = info.progressive_mode ? std::max(info.Ss, 1) : 1;
  const int last = info.progressive_mode ? std::min(info.Se, DCTSIZE2 - 1) : DCTSIZE2 - 1;
  // The last coefficient of the band that is not zero: most blocks hold a
  // few, so four at a time are passed over where all are zero.
  int lastSet = first - 1;
  for (int i = 0; i < DCTSIZE2; i += 4) {
    uint64_t four;
    memcpy(&four, block + i, sizeof four);
    if (four == 0) continue;
    for (int j = i; j < i + 4; ++j) {
      const int k = kZigzag[j];
      if (block[j] != 0 && k >= first && k <= last) lastSet = std::max(lastSet, k);
    }
  }
  const uint64_t passed = static_cast<uint64_t>(lastSet - first + 1) + (lastSet < last ? 1 : 0);
  return passed * weight;
}

uint64_t JpegWork::CoefficientMemory(const jpeg_decompress_struct& info) {
  if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info))) return 0;
  uint64_t bytes = 0;
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& component = info.comp_info[i];
    const auto whole = [](uint64_t blocks, int factor) { return (blocks + factor - 1) / factor * factor; };
    bytes += whole(component.width_in_blocks, component.h_samp_factor) *
             whole(component.height_in_blocks, component.v_samp_factor) * sizeof(JBLOCK);
  }
  return bytes;
}

uint64_t JpegWork::OutputSteps(const jpeg_decompress_struct& info) {
  uint64_t blocks = 0;
  for (int i = 0; i < info.num_components; ++i) blocks += BlocksOf(info.comp_info[i]);
  const uint64_t blockSteps = kOutputBlockSteps + (info.progressive_mode ? kSmoothingBlockSteps : 0);
  return CoefficientMemory(info) * kMemoryByteSteps + blocks * blockSteps +
         static_cast<uint64_t>(info.output_width) * info.output_height * kOutputPixelSteps;
}

uint64_t JpegWork::ReferenceSteps(const jpeg_decompress_struct& info) {
  uint64_t steps = OutputSteps(info);
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& component = info.comp_info[i];
    const uint64_t blocks = BlocksOf(component);
    const uint64_t restarts = info.restart_interval > 0 ? blocks / info.restart_interval : 0;
    if (!info.progressive_mode) {
      steps += Steps(Scan::kSequential, info.arith_code, component.height_in_blocks, 1, blocks, DCTSIZE2, restarts);
      continue;
    }
    for (const ScriptScan& scan : kProgressiveScript) {
      steps += Steps(scan.kind, info.arith_code, component.height_in_blocks, 1, blocks, scan.last - scan.first + 1,
                     restarts);
    }
  }
  return steps;
}
