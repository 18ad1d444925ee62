#ifndef BRELLOW_APP_RECORDS_XFILE_H
#define BRELLOW_APP_RECORDS_XFILE_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/records/XFileTypes.h"
#include "app/records/XMusic.h"

// One row of the file table: a scanned file or folder below a music root,
// with its music metadata when it is music.
class XFile {
 public:
  XFile();
  XFile(const std::vector<std::string>& pathParts, const std::string& displayName, time_t dateCreated,
        time_t dateModified, size_t size, bool isFolder, bool deleteAfterUpload);
  XFile(const XFile& other);
  XFile& operator=(const XFile& other);
  XFile(XFile&& other) noexcept = default;
  XFile& operator=(XFile&& other) noexcept = default;
  virtual ~XFile();

  XMediaType GetMediaType() const;
  // Creates the music record; false when it exists already or the type is
  // not music.
  bool SetMediaType(XMediaType type);
  // Repairs a missing record (with an error in the log) so callers that
  // forgot SetMediaType still get a usable one.
  XMusic& Music();
  const XMusic& Music() const;

  static FileTransferStatus TransferStatusFromErrorReason(XFileErrorReason reason);

  uint32_t id = 0;
  std::vector<std::string> pathParts;
  std::string displayName;
  bool isFolder = false;
  // 64 bits: audio files of 4 GiB and more exist.
  uint64_t size = 0;
  bool deleteAfterUpload = false;
  uint32_t dateCreated = 0;
  uint32_t dateModified = 0;
  XFileType fileType = FILETYPE_INVALID;
  XFileUsage usage = USAGE_NONE;

 private:
  std::unique_ptr<XMusic> _music;
};

#endif
