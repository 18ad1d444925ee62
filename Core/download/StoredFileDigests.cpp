#include "Core/download/StoredFileDigests.h"

#include "Core/download/FileContentDigest.h"
#include "Shared/QelBase/QelTrace.h"

const size_t StoredFileDigests::kMaxFiles;

StoredFileDigests::Entry StoredFileDigests::Describe(const struct stat& info, const std::string& digest) {
  return Entry{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, digest};
}

bool StoredFileDigests::Same(const Entry& entry, const Entry& now) {
  return entry.device == now.device && entry.inode == now.inode && entry.size == now.size &&
         entry.modified.tv_sec == now.modified.tv_sec && entry.modified.tv_nsec == now.modified.tv_nsec &&
         entry.changed.tv_sec == now.changed.tv_sec && entry.changed.tv_nsec == now.changed.tv_nsec;
}

bool StoredFileDigests::Get(const QelFilePath& path, const struct stat& info, std::string& digest) {
  const Entry now = Describe(info, std::string());
  {
    std::lock_guard<std::mutex> lock(_mutex);
    auto kept = _files.find(path.GetBytes());
    if (kept != _files.end() && Same(kept->second, now)) {
      digest = kept->second.digest;
      return true;
    }
  }
  // Read outside the lock: the other download threads go on meanwhile.
  if (!FileContentDigest::OfFile(path, digest)) return false;
  Put(path, info, digest);
  return true;
}

void StoredFileDigests::Put(const QelFilePath& path, const struct stat& info, const std::string& digest) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto kept = _files.find(path.GetBytes());
  if (kept != _files.end()) {
    kept->second = Describe(info, digest);
    return;
  }
  if (_files.size() >= _capacity) {
    if (!_full)
      QEL_TRACE(QEL_TRACE_INFO, "%zu digests of stored files kept: each later one takes the place of the last",
                _files.size());
    _full = true;
    _files.erase(_newest);
  }
  _files.emplace(path.GetBytes(), Describe(info, digest));
  _newest = path.GetBytes();
}
