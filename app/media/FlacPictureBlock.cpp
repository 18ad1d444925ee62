/*
 * Parses a FLAC picture block front to back with one reader. The block's lengths are read from the
 * data, and a single Ok check at the end reports whether any read ran past the block.
 */
#include "app/media/FlacPictureBlock.h"

#include "Shared/QelBase/QelByteReader.h"

namespace {

// A text with its big-endian 32-bit length before it.
std::string ReadText(QelByteReader& reader) {
  // A length that runs past the block gives a null pointer, and so an empty string; the final Ok
  // check in Parse then reports the failure.
  const uint32_t length = reader.U32Be();
  const uint8_t* bytes = reader.Bytes(length);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
}

}  // namespace

bool FlacPictureBlock::Parse(const uint8_t* data, size_t size) {
  *this = FlacPictureBlock();
  QelByteReader reader(data, size);
  pictureType = reader.U32Be();
  mimeType = ReadText(reader);
  description = ReadText(reader);
  width = reader.U32Be();
  height = reader.U32Be();
  depth = reader.U32Be();
  colours = reader.U32Be();
  imageSize = reader.U32Be();
  // `image` borrows the caller's bytes and is valid only while `data` lives.
  image = reader.Bytes(imageSize);
  return reader.Ok();
}
