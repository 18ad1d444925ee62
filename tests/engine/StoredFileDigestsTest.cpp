#include "Core/download/StoredFileDigests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "Core/download/FileContentDigest.h"
#include "tests/support/IoCounts.h"
#include "tests/support/TempFolder.h"

namespace {

const size_t kFileBytes = 100000;

struct File {
  std::string path;
  std::string digest;
};

// `count` files of one size in `folder`, alike but for their last bytes,
// named after `series`.
std::vector<File> AlikeFiles(const TempFolder& folder, const std::string& series, size_t count) {
  std::vector<File> files;
  for (size_t i = 0; i < count; ++i) {
    const std::string tail = std::to_string(i);
    files.push_back({folder.File(series + tail), std::string()});
    std::ofstream(files.back().path) << std::string(kFileBytes - tail.size(), 'a') << tail;
    EXPECT_TRUE(FileContentDigest::OfFile(QelFilePath(files.back().path), files.back().digest));
  }
  return files;
}

// The bytes read to ask the store for the digest of every file of
// `files`, in order, each answer checked against the file's own digest.
uint64_t BytesReadForAll(StoredFileDigests& store, const std::vector<File>& files) {
  const uint64_t before = IoCounts::ProcessBytesRead();
  for (const File& file : files) {
    struct stat info;
    EXPECT_EQ(stat(file.path.c_str(), &info), 0);
    std::string digest;
    EXPECT_TRUE(store.Get(QelFilePath(file.path), info, digest));
    EXPECT_EQ(digest, file.digest) << file.path;
  }
  return IoCounts::ProcessBytesRead() - before;
}

// Within the capacity, a file is read once however often it is asked for
// (the count itself reads a few bytes).
TEST(StoredFileDigests, AFileIsReadOnce) {
  TempFolder folder;
  const size_t capacity = 8;
  const std::vector<File> files = AlikeFiles(folder, "s", capacity);
  StoredFileDigests store(capacity);
  EXPECT_GE(BytesReadForAll(store, files), files.size() * kFileBytes);
  for (int pass = 0; pass < 3; ++pass) EXPECT_LT(BytesReadForAll(store, files), kFileBytes) << pass;
}

// A series longer than the store holds, compared again and again in the
// same order: each pass reads about its excess over the store's capacity,
// never the whole series again.
TEST(StoredFileDigests, ASeriesPastTheCapacityCostsAboutItsExcess) {
  TempFolder folder;
  const size_t capacity = 64;
  const size_t excess = 8;
  const std::vector<File> files = AlikeFiles(folder, "s", capacity + excess);
  StoredFileDigests store(capacity);
  const uint64_t first = BytesReadForAll(store, files);
  EXPECT_GE(first, files.size() * kFileBytes);
  EXPECT_LT(first, (files.size() + 1) * kFileBytes);
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE(pass);
    const uint64_t again = BytesReadForAll(store, files);
    EXPECT_GE(again, excess * kFileBytes);
    EXPECT_LT(again, 4 * excess * kFileBytes);
  }
}

// A store filled by one series still keeps the digests of a series
// compared after it: its next pass finds them (but for one that may have
// given way to another of its own), rather than reading them all again.
TEST(StoredFileDigests, ASeriesAfterTheStoreFilledIsKept) {
  TempFolder folder;
  const size_t capacity = 32;
  StoredFileDigests store(capacity);
  const std::vector<File> first = AlikeFiles(folder, "first", capacity + 8);
  BytesReadForAll(store, first);
  const std::vector<File> later = AlikeFiles(folder, "later", 4);
  EXPECT_GE(BytesReadForAll(store, later), later.size() * kFileBytes);
  EXPECT_LT(BytesReadForAll(store, later), 2 * kFileBytes);
}

}  // namespace
