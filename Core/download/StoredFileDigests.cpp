/*
 * Caches file digests by path under one mutex. Each entry is checked against a fresh stat before
 * use, and a random entry is evicted once the capacity is reached. _slots mirrors _files so that
 * DropOne can pick a victim in constant time. Each Entry records its index in _slots, which
 * DropOne keeps correct when it moves the last slot into the freed one.
 */
#include "Core/download/StoredFileDigests.h"

#include "Core/download/FileContentDigest.h"
#include "Shared/QelBase/QelTrace.h"

// Out-of-class definition of the static constant, needed before C++17 if it is odr-used.
const size_t StoredFileDigests::kMaxFiles;

StoredFileDigests::Entry StoredFileDigests::Describe(const struct stat& info, const std::string& digest, size_t slot) {
  return Entry{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, digest, slot};
}

bool StoredFileDigests::Same(const Entry& entry, const Entry& now) {
  // The nanosecond fields are compared too, so a rewrite within the same second still counts as a
  // change.
  return entry.device == now.device && entry.inode == now.inode && entry.size == now.size &&
         entry.modified.tv_sec == now.modified.tv_sec && entry.modified.tv_nsec == now.modified.tv_nsec &&
         entry.changed.tv_sec == now.changed.tv_sec && entry.changed.tv_nsec == now.changed.tv_nsec;
}

bool StoredFileDigests::Get(const QelFilePath& path, const struct stat& info, std::string& digest) {
  const Entry now = Describe(info, std::string(), 0);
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
  // Another thread may have stored this path meanwhile; Put then overwrites that entry and keeps
  // its slot.
  Put(path, info, digest);
  return true;
}

void StoredFileDigests::Put(const QelFilePath& path, const struct stat& info, const std::string& digest) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto kept = _files.find(path.GetBytes());
  if (kept != _files.end()) {
    kept->second = Describe(info, digest, kept->second.slot);
    return;
  }
  if (_files.size() >= _capacity) {
    // With capacity 0 the map is full while empty, and DropOne would take a modulo by zero of an
    // empty _slots.
    if (_files.empty()) return;  // a store of no capacity keeps nothing
    if (!_full)
      QEL_TRACE(QEL_TRACE_INFO, "%zu digests of stored files kept: each later one takes the place of one at random",
                _files.size());
    _full = true;
    DropOne();
  }
  // The path was not found above, so .first is the new element. Its address stays valid in an
  // unordered_map until it is erased, even across rehashing.
  auto added = _files.emplace(path.GetBytes(), Describe(info, digest, _slots.size())).first;
  _slots.push_back(&*added);
}

void StoredFileDigests::DropOne() {
  const size_t slot = _random() % _slots.size();
  // Looked up before the slot is overwritten, since the slot's pointer is the only way to reach
  // the picked key.
  auto dropped = _files.find(_slots[slot]->first);
  // Example: with slots [a,b,c] and slot 0 picked, c moves to 0 and its slot field becomes 0,
  // giving [c,b]. When the last slot is picked, it is moved onto itself and then popped.
  _slots[slot] = _slots.back();
  _slots[slot]->second.slot = slot;
  _slots.pop_back();
  _files.erase(dropped);
}
