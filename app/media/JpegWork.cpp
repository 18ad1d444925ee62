#include "app/media/JpegWork.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Scan = JpegWork::Scan;
using Weights = JpegWork::Weights;

// Measured with the picture work bench, a quarter over what it measured
// and rounded up: the nanoseconds of the costliest content each kind of
// scan can be given for nothing. A Huffman-coded scan that runs out of
// data is passed over MCU by MCU, and one symbol of a progressive scan
// passes over thousands of blocks, each refinement still visiting its
// band's coefficients; an arithmetic-coded scan decodes on from a supply
// of zeros once its data end, and its blocks' decisions are weighed apart.
constexpr Weights kHuffman[] = {
    /* sequential */ {15, 35, 30},
    /* DC first */ {15, 10, 30},
    /* DC refinement */ {15, 14, 30},
    /* AC first */ {15, 8, 30},
    /* AC refinement */ {15, 56, 30},
};
constexpr Weights kArithmetic[] = {
    /* sequential */ {15, 50, 30},
    /* DC first */ {15, 40, 30},
    /* DC refinement */ {15, 40, 30},
    /* AC first */ {15, 40, 30},
    /* AC refinement */ {15, 40, 30},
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

// The place in zigzag order of each coefficient of a block, as libjpeg
// keeps them, in rows.
constexpr int kZigzag[DCTSIZE2] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

// The coefficients of a block whose place in zigzag order is `k` or less,
// by their place in the block.
constexpr std::array<uint64_t, DCTSIZE2> kUpTo = [] {
  std::array<uint64_t, DCTSIZE2> upTo{};
  for (int i = 0; i < DCTSIZE2; ++i) {
    for (int k = kZigzag[i]; k < DCTSIZE2; ++k) upTo[k] |= uint64_t{1} << i;
  }
  return upTo;
}();

// The coefficients of the places `first` to `last` in zigzag order.
uint64_t Band(int first, int last) { return kUpTo[last] & ~(first > 0 ? kUpTo[first - 1] : 0); }

// The last place in zigzag order of the coefficients of `mask`, which has
// one.
int LastInZigzag(uint64_t mask) {
  int low = 0, high = DCTSIZE2 - 1;
  while (low < high) {
    const int middle = (low + high) / 2;
    if ((mask & ~kUpTo[middle]) == 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

int Count(uint64_t mask) { return __builtin_popcountll(mask); }

// The decisions of a value's magnitude category (one for each step up,
// and the step that ends them) and of its bits below the highest, from
// `first` decisions in already: the category of |value| - 1.
uint32_t Magnitude(int value, uint32_t first) {
  const uint32_t below = static_cast<uint32_t>(std::abs(value)) - 1;
  if (below == 0) return first;
  const uint32_t bits = static_cast<uint32_t>(31 - __builtin_clz(below));
  return first + 1 + 2 * bits;
}

// Of an AC value: its sign, and its magnitude, which a first decision
// tells apart from 1 and a second from 2.
uint32_t AcValueDecisions(int value) { return 1 + Magnitude(value, 1); }

// The most decisions a block's values take in a scan of `kind` over
// `band` coefficients: every value of the largest magnitude, 2^15.
uint32_t MostDecisions(Scan kind, int band) {
  const uint32_t mostAc = 2 + AcValueDecisions(-32768);  // its run's end and the end of band before it
  switch (kind) {
    case Scan::kSequential: return JpegWork::DcDecisions(-32768) + static_cast<uint32_t>(band - 1) * mostAc;
    case Scan::kDcFirst: return JpegWork::DcDecisions(-32768);
    case Scan::kDcRefinement: return 0;  // its one decision a block is in the block's weight
    case Scan::kAcFirst: return static_cast<uint32_t>(band) * mostAc;
    case Scan::kAcRefinement:
      return 3 * static_cast<uint32_t>(band);  // each made nonzero past an end of band, and its sign
  }
  return 0;
}

// A scan of `kind` over `rows` rows of MCUs, each of `components` rows of
// blocks, `blocks` blocks in all, and `restarts` restart markers.
uint64_t Steps(Scan kind, bool arithmetic, uint64_t rows, int components, uint64_t blocks, uint64_t restarts) {
  const Weights& weights = JpegWork::WeightsOf(kind, arithmetic);
  return JpegWork::kScanSteps + rows * components * weights.row + blocks * weights.block + restarts * weights.restart;
}

uint64_t BlocksOf(const jpeg_component_info& component) {
  return static_cast<uint64_t>(component.width_in_blocks) * component.height_in_blocks;
}

}  // namespace

const Weights& JpegWork::WeightsOf(Scan kind, bool arithmetic) {
  return (arithmetic ? kArithmetic : kHuffman)[static_cast<int>(kind)];
}

JpegWork::Scan JpegWork::KindOf(const jpeg_decompress_struct& info) {
  if (!info.progressive_mode) return Scan::kSequential;
  if (info.Ss == 0) return info.Ah == 0 ? Scan::kDcFirst : Scan::kDcRefinement;
  return info.Ah == 0 ? Scan::kAcFirst : Scan::kAcRefinement;
}

uint64_t JpegWork::ScanSteps(const jpeg_decompress_struct& info) {
  const uint64_t mcus = static_cast<uint64_t>(info.MCUs_per_row) * info.MCU_rows_in_scan;
  const uint64_t blocks = mcus * static_cast<uint64_t>(std::max(info.blocks_in_MCU, 1));
  const uint64_t restarts = info.restart_interval > 0 ? mcus / info.restart_interval : 0;
  return Steps(KindOf(info), info.arith_code, info.MCU_rows_in_scan, std::max(info.comps_in_scan, 1), blocks, restarts);
}

uint64_t JpegWork::Nonzero(const JCOEF* block) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  // Sixteen coefficients at a time: most blocks hold a few.
  const __m128i zero = _mm_setzero_si128();
  const __m128i* sixteen = reinterpret_cast<const __m128i*>(block);
  for (int i = 0; i < DCTSIZE2 / 16; ++i) {
    const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(sixteen + 2 * i), zero);
    const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(sixteen + 2 * i + 1), zero);
    const uint64_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
    mask |= (~zeros & 0xFFFF) << (16 * i);
  }
#else
  for (int i = 0; i < DCTSIZE2; ++i) mask |= static_cast<uint64_t>(block[i] != 0) << i;
#endif
  return mask;
}

uint32_t JpegWork::DcDecisions(int difference) {
  // Whether it is zero; then its sign and its magnitude, which a first
  // decision tells apart from 1.
  return difference == 0 ? 1 : 2 + Magnitude(difference, 1);
}

uint32_t JpegWork::FirstScanDecisions(const JCOEF* block, uint64_t nonzero, int first, int last) {
  const uint64_t values = nonzero & Band(first, last);
  if (values == 0) return 1;
  const int end = LastInZigzag(values);
  const int count = Count(values);
  // Before each value an end of band that was not, and its run's zeros
  // each a decision and its end another.
  uint32_t decisions = static_cast<uint32_t>(end - first + 1 - count) + 2 * static_cast<uint32_t>(count);
  if (end < last) ++decisions;
  for (uint64_t rest = values; rest != 0; rest &= rest - 1) decisions += AcValueDecisions(block[__builtin_ctzll(rest)]);
  return decisions;
}

uint32_t JpegWork::RefinementDecisions(const JCOEF* before, const JCOEF* after, int first, int last) {
  // The decoder goes through every coefficient up to the last that was
  // nonzero before, with no end of band, and on from there to each it
  // makes nonzero, an end of band before each.
  const uint64_t known = Nonzero(before) & Band(1, last);
  const int lastKnown = known != 0 ? LastInZigzag(known) : 0;
  const uint64_t fresh = Nonzero(after) & Band(first, last) & ~known;
  const int reached = std::max({lastKnown, fresh != 0 ? LastInZigzag(fresh) : 0, first - 1});
  const uint64_t freshPastKnown = fresh & ~kUpTo[lastKnown];
  uint32_t decisions = static_cast<uint32_t>(reached - first + 1 + Count(fresh) + Count(freshPastKnown));
  if (reached < last) ++decisions;
  return decisions;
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
  const auto scan = [&](Scan kind, const jpeg_component_info& component, int band) {
    const uint64_t blocks = BlocksOf(component);
    const uint64_t restarts = info.restart_interval > 0 ? blocks / info.restart_interval : 0;
    steps += Steps(kind, info.arith_code, component.height_in_blocks, 1, blocks, restarts);
    if (info.arith_code) steps += blocks * MostDecisions(kind, band) * kDecisionSteps;
  };
  for (int i = 0; i < info.num_components; ++i) {
    if (!info.progressive_mode) {
      scan(Scan::kSequential, info.comp_info[i], DCTSIZE2);
      continue;
    }
    for (const ScriptScan& script : kProgressiveScript)
      scan(script.kind, info.comp_info[i], script.last - script.first + 1);
  }
  return steps;
}
