#include <FreeImage.h>

#include <cstdio>
#include <cstring>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/MediaFileParser.h"

void qelFreeImageErrorHandler(FREE_IMAGE_FORMAT format, const char* message);

namespace {

constexpr uint32_t kMinThumbnailSize = 16;
// No cover comes near this (8192 x 8192); a header claiming more would have
// the image library allocate, and then scale, a bitmap of that size.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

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

// The thumbnail of the image in `data`, or null.
FIBITMAP* MakeThumbnail(const uint8_t* data, uint32_t length, uint32_t maxSize) {
  MemoryStream input(FreeImage_OpenMemory(const_cast<BYTE*>(data), length));
  if (!input.Get()) return nullptr;
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(input.Get(), 0);
  if (format == FIF_UNKNOWN) return nullptr;
  if (FreeImage_FIFSupportsNoPixels(format)) {
    Bitmap header(FreeImage_LoadFromMemory(format, input.Get(), FIF_LOAD_NOPIXELS));
    if (!header.Get()) return nullptr;
    const uint32_t width = FreeImage_GetWidth(header.Get());
    const uint32_t height = FreeImage_GetHeight(header.Get());
    if (static_cast<uint64_t>(width) * height > kMaxPixels) {
      QEL_TRACE(QEL_TRACE_ERROR, "Picture of %u x %u pixels is too large to shrink", width, height);
      return nullptr;
    }
    if (!FreeImage_SeekMemory(input.Get(), 0, SEEK_SET)) return nullptr;
  }
  // A JPEG is decoded at a reduced size no smaller than the thumbnail.
  const int flags = format == FIF_JPEG ? static_cast<int>(maxSize << 16) : 0;
  Bitmap image(FreeImage_LoadFromMemory(format, input.Get(), flags));
  if (!image.Get()) return nullptr;
  return FreeImage_MakeThumbnail(image.Get(), static_cast<int>(maxSize), TRUE);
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
  if (!FreeImage_SaveToMemory(FIF_JPEG, thumbnail.Get(), output.Get(), quality)) {
    // JPEG takes only 8-bit grey and 24-bit colour.
    Bitmap converted(FreeImage_ConvertTo24Bits(thumbnail.Get()));
    if (!converted.Get() || !FreeImage_SaveToMemory(FIF_JPEG, converted.Get(), output.Get(), quality)) return false;
  }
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
  return true;
}

bool MediaFileParser::TermPhotoParser() {
  FreeImage_DeInitialise();
  return true;
}
