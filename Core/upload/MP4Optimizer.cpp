/*
 * Makes a copy of an M4A file in the database folder for upload, and clears such copies away
 * later. Optimize reserves a unique name with mkstemps, from a prefix, six random characters and a
 * tail built from the source's name and a suffix. It then has Mp4File::Optimize write the copy
 * under that name and measures the result. Any failure after the name is reserved unlinks it.
 * RemoveLeftoverCopies finds copies by the same prefix and suffix, so the two must keep using
 * these constants.
 */
#include "Core/upload/MP4Optimizer.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelPathUtils.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "app/config/ConfigManager.h"
#include "app/media/mp4/Mp4File.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Every copy's name starts with this, so a later start can tell them apart
// from the folder's other files.
const char kCopyPrefix[] = "UploadCopy-";
// The suffix, with the prefix, is what RemoveLeftoverCopies matches; a copy named otherwise would
// never be cleared away.
const char kCopySuffix[] = ".tmp";
// Room left for the source's name within a file-name component.
const size_t kLongestNamePart = 200;
}  // namespace

MP4Optimizer::MP4Optimizer(const QelFilePath& source) : _sourcePath(source) {}

MP4Optimizer::~MP4Optimizer() {}

bool MP4Optimizer::Optimize(QelFilePath& copyPath) {
  QelFilePath folder, file;
  if (!QelPathUtils::SplitPath(_sourcePath, &folder, &file)) return false;
  if (TheConfig == nullptr || TheConfig->_databaseFolder.IsEmpty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "No database folder for the copy of %s", _sourcePath.GetBytes());
    return false;
  }
  std::string name(file.GetBytes(), static_cast<size_t>(file.GetSizeInBytes()));
  // A longer name is dropped rather than cut. A 250-byte name gives a tail of just "-.tmp", so the
  // copy is "UploadCopy-XXXXXX-.tmp" with the Xs replaced.
  if (name.size() > kLongestNamePart) name.clear();
  const std::string tail = "-" + name + kCopySuffix;
  // mkstemps replaces the six Xs and keeps the last tail.size() characters. For "song.m4a" the
  // tail is "-song.m4a.tmp", 13 characters.
  std::string pattern = std::string(TheConfig->_databaseFolder.GetBytes()) + "/" + kCopyPrefix + "XXXXXX" + tail;
  // mkstemps rewrites the template in place, so it needs a writable, NUL-terminated buffer rather
  // than the string's data.
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = mkstemps(path.data(), static_cast<int>(tail.size()));
  if (fd < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error %d making a copy of %s", errno, _sourcePath.GetBytes());
    return false;
  }
  // The descriptor only reserves the name; the rewrite opens the file again by its path.
  close(fd);
  // A failed rewrite removes what it wrote.
  if (!Mp4File::Optimize(_sourcePath.GetBytes(), path.data())) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not optimize %s", _sourcePath.GetBytes());
    unlink(path.data());
    return false;
  }
  _Port_uint64 size = 0;
  // The copy's size comes from the file as written, not from the source. If it cannot be read, the
  // copy is removed.
  if (GetFilePathInfo(QelUtf8String(path.data()), nullptr, nullptr, &size) != 0) {
    unlink(path.data());
    return false;
  }
  _optimizedSize = static_cast<size_t>(size);
  // copyPath is only set on success, so a failed call leaves the caller's value untouched.
  copyPath = QelFilePath(path.data());
  return true;
}

void MP4Optimizer::RemoveLeftoverCopies(const QelFilePath& databaseFolder) {
  if (databaseFolder.IsEmpty()) return;
  DIR* dir = opendir(databaseFolder.GetBytes());
  if (dir == nullptr) return;
  const size_t prefixLength = strlen(kCopyPrefix);
  const size_t suffixLength = strlen(kCopySuffix);
  while (dirent* entry = readdir(dir)) {
    const size_t length = strlen(entry->d_name);
    // The length check comes first so the suffix compare never reads before the name's start. A
    // name that is exactly the prefix followed by the suffix still matches.
    if (length < prefixLength + suffixLength || strncmp(entry->d_name, kCopyPrefix, prefixLength) != 0 ||
        strcmp(entry->d_name + length - suffixLength, kCopySuffix) != 0) {
      continue;
    }
    const std::string path = std::string(databaseFolder.GetBytes()) + "/" + entry->d_name;
    // Only removals that succeed are logged; an entry that cannot be unlinked is passed over
    // silently.
    if (unlink(path.c_str()) == 0) QEL_TRACE(QEL_TRACE_INFO, "Removed the leftover upload copy %s", path.c_str());
  }
  closedir(dir);
}
