#ifndef BRELLOW_APP_MEDIA_VORBISCOMMENTPICTURE_H
#define BRELLOW_APP_MEDIA_VORBISCOMMENTPICTURE_H

#include <string>

#include "app/media/ParsedAlbumArt.h"

// The picture a Vorbis comment carries in Base64 (RFC 2045): a whole FLAC
// picture block for METADATA_BLOCK_PICTURE, of which only the image is
// handed on, or the image itself for COVERART. False, with `albumArt`
// empty and the reason in the log, when the value does not decode.
bool DecodeVorbisCommentPicture(bool pictureBlock, const std::string& value, ParsedAlbumArt& albumArt);

#endif
