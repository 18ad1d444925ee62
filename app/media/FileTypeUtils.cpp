/*
 * Maps media files to types through a table, either by the extension of a path or by magic bytes
 * at the start of the content. Each lookup walks the table in order until the row whose class is
 * -1. The first matching row wins, so the row order decides the extension and MIME type reported
 * for a type listed more than once.
 */
#include "app/media/FileTypeUtils.h"

#include <cstring>

#include "Shared/QelBase/QelTrace.h"

// FILETYPE_M4A appears in two rows, so GetExtension and GetMimeType report the earlier "m4a" row
// for it.
const FileTypeUtils::FileTypeRow FileTypeUtils::kFileTypes[] = {
    {MEDIA_CLASS_MUSIC, FILETYPE_MP3, "mp3", "audio/mpeg"},
    {MEDIA_CLASS_MUSIC, FILETYPE_M4A, "m4a", "audio/mp4a-latm"},
    {MEDIA_CLASS_MUSIC, FILETYPE_M4B, "m4b", "audio/mp4a-latm"},
    {MEDIA_CLASS_MUSIC, FILETYPE_M4P, "m4p", "audio/mp4a-latm"},
    {MEDIA_CLASS_MUSIC, FILETYPE_M4A, "aac", "audio/x-aac"},
    {MEDIA_CLASS_MUSIC, FILETYPE_ALAC, "alac", "audio/mpeg"},
    {MEDIA_CLASS_MUSIC, FILETYPE_WMA, "wma", "audio/x-ms-wma"},
    {MEDIA_CLASS_MUSIC, FILETYPE_FLAC, "flac", "audio/x-flac"},
    {MEDIA_CLASS_MUSIC, FILETYPE_WAV, "wav", "audio/x-wav"},
    {MEDIA_CLASS_MUSIC, FILETYPE_OGGVORBIS, "ogg", "audio/ogg"},
    {MEDIA_CLASS_MUSIC, FILETYPE_OGGVORBIS, "oga", "audio/ogg"},
    {-1, FILETYPE_UNKNOWN, nullptr, nullptr},
};

namespace {

constexpr size_t kMaxExtension = 10;

}  // namespace

XFileType FileTypeUtils::GetSupportedMediaTypeFromExtension(const QelFilePath& path, MediaClass mediaClass) {
  if (path.IsEmpty() || path.GetError() != 0) return FILETYPE_UNKNOWN;
  // Takes the last dot of the whole path string; for example, "Song.FLAC" gives "FLAC", which is
  // lowered to "flac" and matches FILETYPE_FLAC.
  const char* dot = strrchr(path.GetBytes(), '.');
  if (!dot) return FILETYPE_UNKNOWN;
  const char* extension = dot + 1;
  size_t i = strlen(extension);
  // Longer extensions are refused before copying, which keeps `lower` within its 11 bytes.
  if (i > kMaxExtension) return FILETYPE_UNKNOWN;
  char lower[kMaxExtension + 1];
  for (size_t k = 0; k < i; ++k) {
    char c = extension[k];
    // Lowers ASCII letters only; any other byte is copied unchanged.
    lower[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  lower[i] = '\0';
  QEL_ASSERT(i);
  for (const FileTypeRow* row = kFileTypes; row->mediaClass != -1; ++row) {
    if (mediaClass != MEDIA_CLASS_ANY && row->mediaClass != mediaClass) continue;
    // An empty extension, from a path ending in '.', matches no row.
    if (i != 0 && strcmp(lower, row->extension) == 0) return row->fileType;
  }
  return FILETYPE_UNKNOWN;
}

bool FileTypeUtils::ProbeFileType(const uint8_t* head, size_t size, XFileType& type) {
  const size_t n = size < kProbeBytes ? size : kProbeBytes;
  if (n == 0) {
    type = FILETYPE_UNKNOWN;
    return false;
  }
  // "ftyp" at offset 4 is the type of the first MP4 box; the brands follow it from offset 8.
  const bool ftyp = n >= 8 && memcmp(head + 4, "ftyp", 4) == 0;
  if (ftyp && n >= 12 && memcmp(head + 8, "M4A ", 4) == 0) {
    type = FILETYPE_M4A;
    return true;
  }
  if (ftyp && n >= 11) {
    // Finds "mp4" anywhere from offset 8 up to the probed bytes, so a brand such as "mp42" in the
    // major or compatible brands counts.
    for (size_t p = 8; p + 3 <= n; ++p) {
      if (memcmp(head + p, "mp4", 3) == 0) {
        type = FILETYPE_M4A;
        return true;
      }
    }
  }
  if (ftyp && n >= 12 && memcmp(head + 8, "isom", 4) == 0) {
    type = FILETYPE_M4A;
    return true;
  }
  if (n >= 4 && memcmp(head, "fLaC", 4) == 0) {
    type = FILETYPE_FLAC;
    return true;
  }
  // When nothing matches, `type` is left as the caller had it.
  return false;
}

// Returns the first row of the type; the sentinel row ends the walk.
const char* FileTypeUtils::GetMimeType(XFileType type) {
  for (const FileTypeRow* row = kFileTypes; row->mediaClass != -1; ++row)
    if (row->fileType == type) return row->mimeType;
  return nullptr;
}

const char* FileTypeUtils::GetExtension(XFileType type) {
  for (const FileTypeRow* row = kFileTypes; row->mediaClass != -1; ++row)
    if (row->fileType == type) return row->extension;
  return nullptr;
}
