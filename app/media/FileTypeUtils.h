#ifndef BRELLOW_APP_MEDIA_FILETYPEUTILS_H
#define BRELLOW_APP_MEDIA_FILETYPEUTILS_H

#include <cstddef>
#include <cstdint>

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/records/XFileTypes.h"

// Which files are media files, and of which type: from the extension of a
// path and from the first bytes of the content. Stateless.
class FileTypeUtils {
 public:
  enum MediaClass {
    MEDIA_CLASS_ANY = 0,  // only as a lookup argument
    MEDIA_CLASS_MUSIC = 1
  };

  struct FileTypeRow {
    int mediaClass;  // -1 ends the table
    XFileType fileType;
    const char* extension;
    const char* mimeType;
  };

  // The type of the first row whose extension is the path's (letters in any
  // case) and whose class is `mediaClass`; FILETYPE_UNKNOWN when none.
  static XFileType GetSupportedMediaTypeFromExtension(const QelFilePath& path, MediaClass mediaClass);
  // True when a file whose first bytes are `head` (up to kProbeBytes of
  // them) is MP4 audio (always reported as FILETYPE_M4A) or FLAC, with
  // `type` set; an empty head sets FILETYPE_UNKNOWN. MP3, Ogg, WMA and WAV
  // go by extension only.
  static bool ProbeFileType(const uint8_t* head, size_t size, XFileType& type);
  static constexpr size_t kProbeBytes = 189;
  // MIME type and extension of the first row of a type; null for a type
  // that is not in the table.
  static const char* GetMimeType(XFileType type);
  static const char* GetExtension(XFileType type);

  static const FileTypeRow kFileTypes[];
};

#endif
