#ifndef BRELLOW_APP_MEDIA_EXIFORIENTATION_H
#define BRELLOW_APP_MEDIA_EXIFORIENTATION_H

#include <cstddef>
#include <cstdint>

// The Orientation (1 to 8, as Exif numbers them: 1 upright, 3 upside down,
// 6 and 8 on its side, 2, 4, 5 and 7 mirrored) that an Exif segment gives
// its JPEG, so that a cover's thumbnail can be turned upright. `segment` is
// the payload of one APP1 marker segment, the bytes after its length field:
// "Exif\0\0", then a TIFF header in either byte order.
//
// Album art comes from music files of any origin, so the segment is read as
// hostile bytes, and only the turn is wanted: only the first Orientation
// entry of the first IFD is read, a SHORT held in its own value field. No
// other offset the segment holds is followed (not the Exif sub-IFD, the next
// IFD or a value stored elsewhere), where damaged Exif loops or points
// anywhere. Every read stays within `length` and nothing is allocated; the
// work is one pass over the entries the count claims, which must all be
// present.
//
// 1 (no turn) for anything else: not Exif, a byte order or magic number not
// TIFF's, an IFD offset into the header or past the end, entries running
// past the end, no Orientation entry, one not a single SHORT, or a value
// outside 1 to 8. A damaged segment costs the cover its turn, nothing more.
// A null `segment` reads as no bytes.
int ExifOrientation(const uint8_t* segment, size_t length);

#endif
