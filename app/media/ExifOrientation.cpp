/*
 * Reads the Orientation of an Exif APP1 payload by walking only the first IFD's entries. The
 * reader checks every access against the segment's length, and any failure falls back to 1.
 */
#include "app/media/ExifOrientation.h"

#include "Shared/QelBase/QelByteReader.h"

namespace {

const int kUpright = 1;
const uint16_t kOrientationTag = 0x0112;
const uint16_t kShortType = 3;
const size_t kTiffHeaderSize = 8;
const size_t kEntrySize = 12;

uint16_t U16(QelByteReader& reader, bool bigEndian) { return bigEndian ? reader.U16Be() : reader.U16Le(); }

uint32_t U32(QelByteReader& reader, bool bigEndian) { return bigEndian ? reader.U32Be() : reader.U32Le(); }

}  // namespace

int ExifOrientation(const uint8_t* segment, size_t length) {
  QelByteReader reader(segment, length);
  if (!reader.Next("Exif\0\0", 6)) return kUpright;
  reader.Skip(6);
  // Offsets count from the TIFF header.
  QelByteReader tiff = reader.Sub(reader.Remaining());
  bool bigEndian;
  if (tiff.Next("II\x2A\0", 4)) {
    bigEndian = false;
  } else if (tiff.Next("MM\0\x2A", 4)) {
    bigEndian = true;
  } else {
    return kUpright;
  }
  tiff.Skip(4);
  const uint32_t ifdOffset = U32(tiff, bigEndian);
  // An offset below 8 would point back into the TIFF header, and a Seek past the end fails.
  if (!tiff.Ok() || ifdOffset < kTiffHeaderSize || !tiff.Seek(ifdOffset)) return kUpright;
  const uint16_t count = U16(tiff, bigEndian);
  // A count is trusted only as far as its entries are there.
  QelByteReader entries = tiff.Sub(static_cast<size_t>(count) * kEntrySize);
  if (!entries.Ok()) return kUpright;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t tag = U16(entries, bigEndian);
    if (tag != kOrientationTag) {
      // The tag took 2 of the entry's 12 bytes.
      entries.Skip(kEntrySize - 2);
      continue;
    }
    const uint16_t type = U16(entries, bigEndian);
    const uint32_t valueCount = U32(entries, bigEndian);
    const uint16_t value = U16(entries, bigEndian);
    // The first Orientation entry decides the result; a malformed one gives 1 rather than a search
    // for another.
    if (type != kShortType || valueCount != 1 || value < 1 || value > 8) return kUpright;
    return value;
  }
  return kUpright;
}
