#ifndef BRELLOW_APP_MEDIA_VORBISCOMMENTPICTURE_H
#define BRELLOW_APP_MEDIA_VORBISCOMMENTPICTURE_H

#include <cstddef>

#include "app/media/ParsedAlbumArt.h"

// The comments that carry a picture, in the order a reader takes them: a
// whole FLAC picture block, or the image itself.
struct VorbisPictureComment {
  const char* name;
  bool pictureBlock;
};
extern const VorbisPictureComment kVorbisPictureComments[2];

// Whether the comment `entry` of `length` bytes is one of those.
bool IsVorbisPictureComment(const char* entry, size_t length);

// The picture a Vorbis comment carries in Base64 (RFC 2045), its value up to
// the zero byte that ends it: a whole FLAC picture block for
// METADATA_BLOCK_PICTURE, of which only the image is handed on, or the image
// itself for COVERART. False, with `albumArt` empty and the reason in the
// log, when the value does not decode.
bool DecodeVorbisCommentPicture(bool pictureBlock, const char* value, ParsedAlbumArt& albumArt);

#endif
