/*
 * Implements a file-table row that may own an XMusic record. Copying duplicates that record, so
 * copies never share metadata. The media type follows only from whether the record exists.
 * SetMediaType is the intended way to create the record, and Music() hands it out. A static helper
 * turns scan error reasons into transfer statuses.
 */
#include "app/records/XFile.h"

#include "Shared/QelBase/QelTrace.h"

XFile::XFile() = default;

// Folders get size 0 whatever `fileSize` holds, plus FILETYPE_FOLDER; other files start as
// FILETYPE_UNKNOWN. The id stays 0, and both times are narrowed to 32 bits.
XFile::XFile(const std::vector<std::string>& parts, const std::string& name, time_t created, time_t modified,
             size_t fileSize, bool folder, bool deleteAfter)
    : pathParts(parts),
      displayName(name),
      isFolder(folder),
      size(folder ? 0 : static_cast<uint64_t>(fileSize)),
      deleteAfterUpload(deleteAfter),
      dateCreated(static_cast<uint32_t>(created)),
      dateModified(static_cast<uint32_t>(modified)),
      fileType(folder ? FILETYPE_FOLDER : FILETYPE_UNKNOWN) {}

// Written out by hand because the unique_ptr member cannot be copied by default. It is a deep
// copy: the other row's music record is duplicated, not shared.
XFile::XFile(const XFile& other)
    : id(other.id),
      pathParts(other.pathParts),
      displayName(other.displayName),
      isFolder(other.isFolder),
      size(other.size),
      deleteAfterUpload(other.deleteAfterUpload),
      dateCreated(other.dateCreated),
      dateModified(other.dateModified),
      fileType(other.fileType),
      usage(other.usage),
      _music(other._music ? std::make_unique<XMusic>(*other._music) : nullptr) {}

XFile& XFile::operator=(const XFile& other) {
  if (this == &other) return *this;
  id = other.id;
  pathParts = other.pathParts;
  displayName = other.displayName;
  isFolder = other.isFolder;
  size = other.size;
  deleteAfterUpload = other.deleteAfterUpload;
  dateCreated = other.dateCreated;
  dateModified = other.dateModified;
  fileType = other.fileType;
  usage = other.usage;
  _music = other._music ? std::make_unique<XMusic>(*other._music) : nullptr;
  return *this;
}

XFile::~XFile() = default;

XMediaType XFile::GetMediaType() const { return _music ? MEDIATYPE_MUSIC : MEDIATYPE_NONE; }

// An existing record is never replaced, so metadata already parsed survives a second call.
bool XFile::SetMediaType(XMediaType type) {
  if (_music || type != MEDIATYPE_MUSIC) return false;
  _music = std::make_unique<XMusic>();
  return true;
}

XMusic& XFile::Music() {
  const bool music = _music != nullptr;
  QEL_ASSERT(music);
  if (!music) {
    QEL_TRACE(QEL_TRACE_ERROR, "Potential coding error, SetMediaType() must be called first");
    // Creates an empty record so that later writes through the returned reference stay with this
    // row.
    _music = std::make_unique<XMusic>();
  }
  return *_music;
}

const XMusic& XFile::Music() const {
  const bool music = _music != nullptr;
  QEL_ASSERT(music);
  if (!music) {
    QEL_TRACE(QEL_TRACE_ERROR, "SERIOUS ERROR. SetMediaType() must be called first");
    // The const overload cannot create a record, so it returns one shared, default-valued record.
    static const XMusic empty;
    return empty;
  }
  return *_music;
}

// Each listed reason maps to the status of the same meaning. Any other reason asserts, is logged
// and yields XFILE_UPLOAD_ERROR.
FileTransferStatus XFile::TransferStatusFromErrorReason(XFileErrorReason reason) {
  switch (reason) {
    case ERROR_REASON_DRM: return XFILE_DRM;
    case ERROR_REASON_NO_MUSIC: return XFILE_NO_MUSIC;
    case ERROR_REASON_UNSUPPORTED_FORMAT: return XFILE_UNSUPPORTED_FORMAT;
    case ERROR_REASON_TOO_LARGE: return XFILE_TOO_LARGE;
    case ERROR_REASON_INVALID_MP3: return XFILE_INVALID_MP3;
    case ERROR_REASON_TEMPORARY_FILE: return XFILE_TEMPORARY_FILE;
    case ERROR_REASON_UNSUPPORTED_FLAC: return XFILE_UNSUPPORTED_FLAC;
    case ERROR_REASON_ALREADY_DOWNLOADED: return XFILE_ALREADY_DOWNLOADED;
    case ERROR_REASON_UNSUPPORTED_ALAC: return XFILE_UNSUPPORTED_ALAC;
    case ERROR_REASON_OPEN_FAILED: return XFILE_OPEN_ERROR;
    default: break;
  }
  QEL_ASSERT(false);
  QEL_TRACE(QEL_TRACE_ERROR, "Got unexpected errorReason %i", static_cast<int>(reason));
  return XFILE_UPLOAD_ERROR;
}
