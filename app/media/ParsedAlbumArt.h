#ifndef BRELLOW_APP_MEDIA_PARSEDALBUMART_H
#define BRELLOW_APP_MEDIA_PARSEDALBUMART_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// The embedded picture of a file, as the album-art readers hand it on.
struct ParsedAlbumArt {
  std::unique_ptr<uint8_t[]> data;  // none when there is no art
  size_t length = 0;
  // The bytes are still in an encoded text form; the readers always leave
  // it false, and consumers expect false.
  bool bEncoded = false;

  void Clear() {
    data.reset();
    length = 0;
    bEncoded = false;
  }
  // Room for `size` bytes, which the reader fills: a cover may be as large
  // as its container allows, so it is read straight into the art rather
  // than held once more on its way there.
  uint8_t* Allocate(size_t size) {
    data.reset(new uint8_t[size > 0 ? size : 1]);
    length = size;
    bEncoded = false;
    return data.get();
  }
  // The art becomes `bytes`, of which the first `size` are the picture.
  void Adopt(std::unique_ptr<uint8_t[]> bytes, size_t size) {
    data = std::move(bytes);
    length = size;
    bEncoded = false;
  }
  void Assign(const uint8_t* bytes, size_t size) {
    uint8_t* into = Allocate(size);
    if (size > 0) std::copy(bytes, bytes + size, into);
  }
};

#endif
