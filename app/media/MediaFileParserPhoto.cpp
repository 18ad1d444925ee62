#include <FreeImage.h>

#include <cstring>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/JpegPicture.h"
#include "app/media/MediaFileParser.h"
#include "app/media/PngPicture.h"
#include "app/media/ReducedPicture.h"

void qelFreeImageErrorHandler(FREE_IMAGE_FORMAT format, const char* message);

namespace {

constexpr uint32_t kMinThumbnailSize = ReducedPicture::kMinLongerSide;

struct Bitmap {
  explicit Bitmap(FIBITMAP* bitmap) : _bitmap(bitmap) {}
  ~Bitmap() {
    if (_bitmap) FreeImage_Unload(_bitmap);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  FIBITMAP* Get() const { return _bitmap; }

 private:
  FIBITMAP* _bitmap;
};

struct MemoryStream {
  explicit MemoryStream(FIMEMORY* stream) : _stream(stream) {}
  ~MemoryStream() {
    if (_stream) FreeImage_CloseMemory(_stream);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  FIMEMORY* Get() const { return _stream; }

 private:
  FIMEMORY* _stream;
};

bool StartsWith(const uint8_t* data, uint32_t length, const uint8_t* signature, uint32_t signatureLength) {
  return length >= signatureLength && memcmp(data, signature, signatureLength) == 0;
}

// The picture in `data`, decoded by the format its bytes show and reduced
// to the thumbnail's size, with the turn it asks for in `orientation`.
// Covers come as JPEG or PNG; the image library's readers of other formats
// are not safe on the bytes of music files from anywhere, so no other
// format is decoded.
bool DecodePicture(const uint8_t* data, uint32_t length, uint32_t maxSize, ReducedPicture& picture,
                   int* orientation) {
  static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  static const uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  *orientation = 1;
  if (StartsWith(data, length, kJpeg, sizeof kJpeg)) {
    return DecodeJpegPicture(data, length, maxSize, picture, orientation);
  }
  if (StartsWith(data, length, kPng, sizeof kPng)) return DecodePngPicture(data, length, maxSize, picture);
  QEL_TRACE(QEL_TRACE_WARNING, "Picture of %u bytes is neither JPEG nor PNG and is not shrunk", length);
  return false;
}

// Where pixel (x, y) of a `width` x `height` picture goes when the picture
// is turned as Exif orientation `orientation` asks, so that it shows
// upright: 2 to 4 mirror or turn it half round, 5 to 8 put its rows down
// the side.
void Turned(int orientation, uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t* toX,
            uint32_t* toY) {
  switch (orientation) {
    case 2: *toX = width - 1 - x, *toY = y; break;
    case 3: *toX = width - 1 - x, *toY = height - 1 - y; break;
    case 4: *toX = x, *toY = height - 1 - y; break;
    case 5: *toX = y, *toY = x; break;
    case 6: *toX = height - 1 - y, *toY = x; break;
    case 7: *toX = height - 1 - y, *toY = width - 1 - x; break;
    case 8: *toX = y, *toY = width - 1 - x; break;
    default: *toX = x, *toY = y; break;
  }
}

// The thumbnail of the image in `data`, or null: the image library gets
// only its pixels, upright, to write as JPEG.
FIBITMAP* MakeThumbnail(const uint8_t* data, uint32_t length, uint32_t maxSize) {
  ReducedPicture picture;
  int orientation = 1;
  if (!DecodePicture(data, length, maxSize, picture, &orientation)) return nullptr;
  const int channels = picture.Channels();
  const uint32_t width = picture.Width(), height = picture.Height();
  const bool across = orientation >= 5;
  const uint32_t thumbnailHeight = across ? width : height;
  // Eight bits a pixel come with a grey palette.
  FIBITMAP* thumbnail = FreeImage_Allocate(static_cast<int>(across ? height : width),
                                           static_cast<int>(thumbnailHeight), 8 * channels);
  if (!thumbnail) return nullptr;
  BYTE* bits = FreeImage_GetBits(thumbnail);
  const size_t pitch = FreeImage_GetPitch(thumbnail);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = picture.Row(y);
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t toX = 0, toY = 0;
      Turned(orientation, width, height, x, y, &toX, &toY);
      // The library's rows run bottom up, its colour pixels in its own order.
      BYTE* pixel = bits + (thumbnailHeight - 1 - toY) * pitch + toX * channels;
      const uint8_t* from = row + static_cast<size_t>(x) * channels;
      if (channels == 1) {
        pixel[0] = from[0];
      } else {
        pixel[FI_RGBA_RED] = from[0];
        pixel[FI_RGBA_GREEN] = from[1];
        pixel[FI_RGBA_BLUE] = from[2];
      }
    }
  }
  return thumbnail;
}

}  // namespace

void qelFreeImageErrorHandler(FREE_IMAGE_FORMAT format, const char* message) {
  if (format == FIF_UNKNOWN) {
    QEL_TRACE(QEL_TRACE_ERROR, "Processing error for unknown image format: %s", message ? message : "");
  } else {
    QEL_TRACE(QEL_TRACE_ERROR, "Processing error for %s image format: %s", FreeImage_GetFormatFromFIF(format),
              message ? message : "");
  }
}

bool CreateThumbnail(const uint8_t* data, uint32_t length, uint32_t maxSize, uint8_t** out, uint32_t* outLength,
                     int quality) {
  if (!data || !out || !outLength || length == 0 || maxSize < kMinThumbnailSize) return false;
  Bitmap thumbnail(MakeThumbnail(data, length, maxSize));
  if (!thumbnail.Get()) return false;

  MemoryStream output(FreeImage_OpenMemory());
  if (!output.Get()) return false;
  // The thumbnail is 8-bit grey or 24-bit colour, as the reduced picture
  // was: both are pictures JPEG takes, so no conversion comes first.
  if (!FreeImage_SaveToMemory(FIF_JPEG, thumbnail.Get(), output.Get(), quality)) return false;
  BYTE* bytes = nullptr;
  DWORD size = 0;
  if (!FreeImage_AcquireMemory(output.Get(), &bytes, &size) || !bytes || size == 0 || size >= length) {
    // A thumbnail that is not smaller than the picture is no gain.
    *outLength = 0;
    return false;
  }
  *out = new uint8_t[size];
  memcpy(*out, bytes, size);
  *outLength = size;
  return true;
}

bool MediaFileParser::InitPhotoParser() {
  FreeImage_Initialise(FALSE);
  FreeImage_SetOutputMessage(qelFreeImageErrorHandler);
  // Only the JPEG writer is ever asked for. With every other plug-in off the
  // library tells no other format, so no code that asks it what a picture
  // is can go on to hand the picture to one of its readers.
  for (int format = 0; format < FreeImage_GetFIFCount(); ++format) {
    FreeImage_SetPluginEnabled(static_cast<FREE_IMAGE_FORMAT>(format), format == FIF_JPEG);
  }
  return true;
}

bool MediaFileParser::TermPhotoParser() {
  FreeImage_DeInitialise();
  return true;
}
