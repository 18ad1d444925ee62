#include "app/media/FlacPictureBlock.h"

namespace {

// Big-endian 32-bit fields and length-prefixed texts, never past `end`.
class BlockReader {
 public:
  BlockReader(const uint8_t* data, size_t size) : _p(data), _end(data + size) {}
  bool U32(uint32_t& value) {
    if (_end - _p < 4) return false;
    value = static_cast<uint32_t>(_p[0]) << 24 | static_cast<uint32_t>(_p[1]) << 16 |
            static_cast<uint32_t>(_p[2]) << 8 | _p[3];
    _p += 4;
    return true;
  }
  bool Bytes(uint32_t length, const uint8_t** bytes) {
    if (static_cast<size_t>(_end - _p) < length) return false;
    *bytes = _p;
    _p += length;
    return true;
  }
  bool Text(std::string& text) {
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    if (!U32(length) || !Bytes(length, &bytes)) return false;
    text.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
  }

 private:
  const uint8_t* _p;
  const uint8_t* _end;
};

}  // namespace

bool FlacPictureBlock::Parse(const uint8_t* data, size_t size) {
  *this = FlacPictureBlock();
  if (!data) return false;
  BlockReader reader(data, size);
  return reader.U32(pictureType) && reader.Text(mimeType) && reader.Text(description) && reader.U32(width) &&
         reader.U32(height) && reader.U32(depth) && reader.U32(colours) && reader.U32(imageSize) &&
         reader.Bytes(imageSize, &image);
}
