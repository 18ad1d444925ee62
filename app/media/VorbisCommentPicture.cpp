#include "app/media/VorbisCommentPicture.h"

#include <xercesc/internal/MemoryManagerImpl.hpp>
#include <xercesc/util/Base64.hpp>

#include <memory>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/FlacPictureBlock.h"

namespace {

// The decoder allocates through this manager, which needs no set-up of the
// XML library.
xercesc::MemoryManagerImpl& DecoderMemory() {
  static xercesc::MemoryManagerImpl manager;
  return manager;
}

struct DecodedDeleter {
  void operator()(XMLByte* bytes) const { DecoderMemory().deallocate(bytes); }
};

}  // namespace

bool DecodeVorbisCommentPicture(bool pictureBlock, const std::string& value, ParsedAlbumArt& albumArt) {
  albumArt.Clear();
  XMLSize_t length = 0;
  std::unique_ptr<XMLByte, DecodedDeleter> decoded(xercesc::Base64::decode(
      reinterpret_cast<const XMLByte*>(value.c_str()), &length, &DecoderMemory(), xercesc::Base64::Conf_RFC2045));
  if (!decoded) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to decode base64 of album art");
    return false;
  }
  if (!pictureBlock) {
    albumArt.Assign(decoded.get(), length);
    return true;
  }
  FlacPictureBlock block;
  if (!block.Parse(decoded.get(), length)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Malformed picture block of album art (%zu bytes)", static_cast<size_t>(length));
    return false;
  }
  albumArt.Assign(block.image, block.imageSize);
  return true;
}
