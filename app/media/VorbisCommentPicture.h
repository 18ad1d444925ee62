#ifndef BRELLOW_APP_MEDIA_VORBISCOMMENTPICTURE_H
#define BRELLOW_APP_MEDIA_VORBISCOMMENTPICTURE_H

#include "app/media/ParsedAlbumArt.h"

// The picture a Vorbis comment carries in Base64 (RFC 2045), its value up to
// the zero byte that ends it: a whole FLAC picture block for
// METADATA_BLOCK_PICTURE, of which only the image is handed on, or the image
// itself for COVERART. False, with `albumArt` empty and the reason in the
// log, when the value does not decode.
bool DecodeVorbisCommentPicture(bool pictureBlock, const char* value, ParsedAlbumArt& albumArt);

#endif
