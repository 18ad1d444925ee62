// The pictures and comments of FLAC and Ogg Vorbis files as our code reads
// them. The first input byte chooses: 0 a FLAC picture block, 1 the value of
// a METADATA_BLOCK_PICTURE comment (Base64 of such a block), 2 the value of
// a COVERART comment, 3 a list of "NAME=value" comments, one a line. An
// image handed on must lie inside what was decoded.
#include <cstdint>
#include <string>

#include "app/media/FlacPictureBlock.h"
#include "app/media/VorbisCommentPicture.h"
#include "app/media/VorbisComments.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  switch (data[0] & 3) {
    case 0: {
      FlacPictureBlock block;
      if (block.Parse(body, length)) {
        FUZZ_CHECK(block.image >= body && block.imageSize <= length);
        FUZZ_CHECK(static_cast<size_t>(block.image - body) <= length - block.imageSize);
      }
      break;
    }
    case 1:
    case 2: {
      ParsedAlbumArt art;
      const std::string value(body, body + length);
      const bool ok = DecodeVorbisCommentPicture((data[0] & 3) == 1, value.c_str(), art);
      FUZZ_CHECK(ok || (!art.data && art.length == 0));
      FUZZ_CHECK(art.length <= length);  // Base64 never decodes to more bytes than it has
      FUZZ_CHECK(!art.bEncoded);
      break;
    }
    default: {
      VorbisComments comments;
      const std::string text(body, body + length);
      size_t start = 0;
      while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        comments.Add(text.data() + start, end - start);
        start = end + 1;
      }
      XMusic music;
      comments.FillMusic(music);
      break;
    }
  }
  return 0;
}
