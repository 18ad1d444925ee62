#include "app/media/JpegWorkCount.h"

#include <jpegint.h>  // the entropy decoder's method, which an arithmetic-coded scan's count wraps

#include <cstdlib>
#include <cstring>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/PictureBudget.h"

namespace {

using Scan = JpegWork::Scan;

constexpr JBLOCK kZeros = {};

}  // namespace

JpegWorkCount::JpegWorkCount(jpeg_decompress_struct& info, PictureBudget& budget, void (*refuse)(j_decompress_ptr))
    : _budget(&budget), _refuse(refuse) {
  memset(&_base, 0, sizeof _base);
  _base.progress_monitor = StartScan;
  info.progress = &_base;
}

JpegWorkCount& JpegWorkCount::Of(j_decompress_ptr info) { return *reinterpret_cast<JpegWorkCount*>(info->progress); }

void JpegWorkCount::Refuse(j_decompress_ptr info) {
  QEL_TRACE(QEL_TRACE_ERROR, "JPEG picture of %u x %u pixels asks too much work of its %d scans", info->image_width,
            info->image_height, info->input_scan_number);
  _refuse(info);
  abort();  // the refusal jumps away
}

// Called before each row of MCUs is decoded; a new scan is counted, and
// refused, before its first row is. libjpeg has set the scan's decoding up
// by then.
void JpegWorkCount::StartScan(j_common_ptr common) {
  j_decompress_ptr info = reinterpret_cast<j_decompress_ptr>(common);
  JpegWorkCount& count = Of(info);
  if (info->input_scan_number == count._scan) return;
  count._scan = info->input_scan_number;
  if (!count._budget->Spend(JpegWork::ScanSteps(*info))) count.Refuse(info);
  const Scan kind = JpegWork::KindOf(*info);
  // A DC refinement takes one decision a block, in the block's weight.
  if (!info->arith_code || kind == Scan::kDcRefinement) return;
  count._kind = kind;
  count._decodeMcu = info->entropy->decode_mcu;
  info->entropy->decode_mcu = DecodeCounted;
  count._mcu = 0;
  memset(count._lastDc, 0, sizeof count._lastDc);
}

boolean JpegWorkCount::DecodeCounted(j_decompress_ptr info, JBLOCKROW* blocks) {
  JpegWorkCount& count = Of(info);
  // The decoder restarts before this MCU, its DCs back to zero.
  if (info->restart_interval != 0 && count._mcu != 0 && count._mcu % info->restart_interval == 0) {
    memset(count._lastDc, 0, sizeof count._lastDc);
  }
  ++count._mcu;
  uint64_t decisions = 0;
  if (count._kind == Scan::kAcRefinement) {
    // A refinement reads what the block holds: it is decoded in place.
    JCOEF* block = blocks[0][0];
    memcpy(count._before, block, sizeof(JBLOCK));
    if (!count._decodeMcu(info, blocks)) return FALSE;
    decisions = JpegWork::RefinementDecisions(count._before, block, info->Ss, info->Se);
  } else if (!count.DecodeFirstScan(info, blocks, decisions)) {
    return FALSE;
  }
  if (!count._budget->Spend(decisions * JpegWork::kDecisionSteps)) count.Refuse(info);
  return TRUE;
}

bool JpegWorkCount::DecodeFirstScan(j_decompress_ptr info, JBLOCKROW* blocks, uint64_t& decisions) {
  const Scan kind = _kind;
  const bool sequential = kind == Scan::kSequential;
  // A sequential scan has no point transform, whatever its header says.
  const int shift = sequential ? 0 : info->Al;
  const int al = info->Al;
  const int blockCount = info->blocks_in_MCU;
  // Our blocks: AC values zero where none is stored (a value stored is
  // never zero with the point transform off). A DC is stored in every
  // block, any of 2^16 values: ours holds what libjpeg's block would keep
  // were none stored (after data it cannot decode), so that it is told
  // apart where the block's DC was stored as whole values are.
  JBLOCKROW ours[D_MAX_BLOCKS_IN_MCU];
  for (int i = 0; i < blockCount; ++i) {
    if (kind != Scan::kDcFirst) memcpy(_ours[i], kZeros, sizeof(JBLOCK));
    if (kind != Scan::kAcFirst) {
      const uint16_t dc = static_cast<uint16_t>(blocks[i][0][0]);
      _ours[i][0] = static_cast<JCOEF>(dc >> shift);
    }
    ours[i] = &_ours[i];
  }
  // libjpeg's first scans shift a value by the point transform only as
  // they store it.
  info->Al = 0;
  const boolean decoded = _decodeMcu(info, ours);
  info->Al = al;
  if (!decoded) return false;
  for (int i = 0; i < blockCount; ++i) {
    const JCOEF* mine = _ours[i];
    JCOEF* theirs = blocks[i][0];
    if (kind != Scan::kAcFirst) {
      const int component = info->MCU_membership[i];
      const uint16_t dc = static_cast<uint16_t>(mine[0]);
      decisions += JpegWork::DcDecisions(static_cast<int16_t>(static_cast<uint16_t>(dc - _lastDc[component])));
      _lastDc[component] = dc;
      if (mine[0] != static_cast<JCOEF>(static_cast<uint16_t>(theirs[0]) >> shift)) {
        theirs[0] = static_cast<JCOEF>(static_cast<uint16_t>(dc << shift));
      }
    }
    if (kind == Scan::kDcFirst) continue;
    const uint64_t nonzero = JpegWork::Nonzero(mine);
    decisions += sequential ? JpegWork::FirstScanDecisions(mine, nonzero, 1, DCTSIZE2 - 1)
                            : JpegWork::FirstScanDecisions(mine, nonzero, info->Ss, info->Se);
    for (uint64_t stored = nonzero & ~uint64_t{1}; stored != 0; stored &= stored - 1) {
      const int k = __builtin_ctzll(stored);
      theirs[k] = static_cast<JCOEF>(static_cast<unsigned>(mine[k]) << shift);
    }
  }
  return true;
}
