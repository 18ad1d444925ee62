#include "app/media/VorbisCommentPicture.h"

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/Base64.hpp>

#include <cstring>
#include <memory>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/FlacPictureBlock.h"
#include "app/media/VorbisComments.h"

namespace {

// The decoder's memory, handed out as the art holds its bytes, so that what
// it decodes becomes the art itself rather than being copied into it. It
// needs no set-up of the XML library.
class ArtMemory : public xercesc::MemoryManager {
 public:
  xercesc::MemoryManager* getExceptionMemoryManager() override { return this; }
  void* allocate(XMLSize_t size) override { return new uint8_t[size]; }
  void deallocate(void* bytes) override { delete[] static_cast<uint8_t*>(bytes); }
};

}  // namespace

const VorbisPictureComment kVorbisPictureComments[2] = {{"METADATA_BLOCK_PICTURE", true}, {"COVERART", false}};

bool IsVorbisPictureComment(const char* entry, size_t length) {
  for (const VorbisPictureComment& kind : kVorbisPictureComments) {
    if (VorbisComments::IsNamed(entry, length, kind.name)) return true;
  }
  return false;
}

bool DecodeVorbisCommentPicture(bool pictureBlock, const char* value, ParsedAlbumArt& albumArt) {
  albumArt.Clear();
  ArtMemory memory;
  XMLSize_t length = 0;
  std::unique_ptr<uint8_t[]> decoded(xercesc::Base64::decode(reinterpret_cast<const XMLByte*>(value), &length,
                                                             &memory, xercesc::Base64::Conf_RFC2045));
  if (!decoded) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to decode base64 of album art");
    return false;
  }
  if (!pictureBlock) {
    albumArt.Adopt(std::move(decoded), length);
    return true;
  }
  FlacPictureBlock block;
  if (!block.Parse(decoded.get(), length)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Malformed picture block of album art (%zu bytes)", static_cast<size_t>(length));
    return false;
  }
  // The image ends the block: it moves to the front of the block's bytes.
  if (block.imageSize > 0) memmove(decoded.get(), block.image, block.imageSize);
  albumArt.Adopt(std::move(decoded), block.imageSize);
  return true;
}
