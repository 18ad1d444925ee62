#ifndef BRELLOW_APP_MEDIA_FLACPICTUREBLOCK_H
#define BRELLOW_APP_MEDIA_FLACPICTUREBLOCK_H

#include <cstddef>
#include <cstdint>
#include <string>

// The body of a FLAC picture block (the form a METADATA_BLOCK_PICTURE
// comment carries, Base64-encoded): picture type, MIME type, description,
// dimensions, then the image itself.
struct FlacPictureBlock {
  // Reads the fields; false when a length runs past the block. `image`
  // points into `data`.
  bool Parse(const uint8_t* data, size_t size);

  uint32_t pictureType = 0;
  std::string mimeType;
  std::string description;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t colours = 0;
  const uint8_t* image = nullptr;
  uint32_t imageSize = 0;
};

#endif
