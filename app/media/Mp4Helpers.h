#ifndef BRELLOW_APP_MEDIA_MP4HELPERS_H
#define BRELLOW_APP_MEDIA_MP4HELPERS_H

#include <cstdint>
#include <string>

class Mp4File;

// Answers about an open MP4 file for the parser, the additional metadata,
// the album-art reader and the AAC decoder. A null file is a coding error:
// it is logged and gives false or empty results.
namespace Mp4Helpers {

// The major brand of "ftyp" equals `brand` over the brand's length, letters
// in any case.
bool isFtyp(const Mp4File* file, const char* brand);
// The first track holds Apple Lossless audio.
bool isAppleLossless(const Mp4File* file);
// Where the first "mdat" box's header begins and where the box ends.
bool GetMdatAtomPosition(const Mp4File* file, uint64_t& start, uint64_t& end);
// File offset and size of the first cover's picture bytes.
bool GetAlbumArtPosition(const Mp4File* file, uint32_t& offset, uint32_t& size);
// The texts of the items "xid " and "cprt"; false when absent.
bool GetXid(const Mp4File* file, std::string& xid);
bool GetCopyright(const Mp4File* file, std::string& copyright);
// From the iTunes "iTunSMPB" text: the encoder delay and the number of valid
// samples. Outputs the text cannot fill keep their values.
bool GetITunSmpbGaplessInfo(const Mp4File* file, uint64_t& encoderDelay, uint64_t& validSamples);

}  // namespace Mp4Helpers

#endif
