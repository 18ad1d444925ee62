#ifndef BRELLOW_CORE_DOWNLOAD_STOREDFILEDIGESTS_H
#define BRELLOW_CORE_DOWNLOAD_STOREDFILEDIGESTS_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <sys/stat.h>

#include <cstddef>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

// The content digests (FileContentDigest) of the files in the download
// folders, kept while the download side runs. Whether a new track is
// already in its folder is asked of every file of its name's series that
// has its size: with the digests kept, each such file is read once, not
// once for every track compared with it, and a file the download stored
// itself is never read. A file is known by its path and by what stat says
// of it (device, inode, size, modification and change times), so a file
// changed or replaced since is read again. Shared by the download threads;
// at most `capacity` digests are kept. Once that many are, a new one takes
// the place of one picked at random. The series are compared in the same
// order each time: dropping the least recently used would miss on every
// file of a series past the cap, and always replacing the one kept last
// would leave every series compared after the store filled one place.
// Picked at random, a series past the cap keeps most of its digests and is
// read again for about twice its excess at most, and a later series gets
// its digests kept.
class StoredFileDigests {
 public:
  static const size_t kMaxFiles = 65536;

  explicit StoredFileDigests(size_t capacity = kMaxFiles) : _capacity(capacity) {}
  StoredFileDigests(const StoredFileDigests&) = delete;
  StoredFileDigests& operator=(const StoredFileDigests&) = delete;

  // The digest of the regular file at `path`, which stat described as
  // `info`: the one kept for it, else read now and kept. False when the
  // file could not be read.
  bool Get(const QelFilePath& path, const struct stat& info, std::string& digest);
  // Keeps `digest` for the file at `path`, described as `info`, without
  // reading it: a file the download has just stored.
  void Put(const QelFilePath& path, const struct stat& info, const std::string& digest);

 private:
  struct Entry {
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed;
    std::string digest;
    size_t slot;  // its place in _slots
  };
  using Files = std::unordered_map<std::string, Entry>;
  static Entry Describe(const struct stat& info, const std::string& digest, size_t slot);
  static bool Same(const Entry& entry, const Entry& now);
  // Makes room for one more digest: drops one, picked at random, of those
  // kept (there is one at least).
  void DropOne();

  const size_t _capacity;
  std::mutex _mutex;
  Files _files;
  // The kept files in no order, so that one is picked at random in constant
  // time; an element of _files stays where it is until erased.
  std::vector<Files::value_type*> _slots;
  // Seeded alike in every run, so that a run's drops can be told again.
  std::minstd_rand _random;
  bool _full = false;
};

#endif
