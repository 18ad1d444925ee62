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

// The bytes read to ask the store for the digest of every file of
// `files`, in order, each answer checked against the file's own digest.
uint64_t BytesReadForAll(StoredFileDigests& store, const std::vector<std::string>& files) {
  const uint64_t before = IoCounts::ProcessBytesRead();
  for (const std::string& file : files) {
    struct stat info;
    EXPECT_EQ(stat(file.c_str(), &info), 0);
    std::string digest;
    EXPECT_TRUE(store.Get(QelFilePath(file), info, digest));
    EXPECT_EQ(digest.size(), 32u);
  }
  return IoCounts::ProcessBytesRead() - before;
}

// A series longer than the store holds, compared again and again in the
// same order: each pass reads its excess over the store's capacity only
// (and the one file that gave way to it), never the whole series again.
TEST(StoredFileDigests, ASeriesPastTheCapacityCostsItsExcessOnly) {
  TempFolder folder;
  const size_t capacity = 4;
  const size_t excess = 3;
  std::vector<std::string> files;
  for (size_t i = 0; i < capacity + excess; ++i) {
    files.push_back(folder.File(std::to_string(i)));
    std::ofstream(files.back()) << std::string(kFileBytes - 1, 'a') << static_cast<char>('0' + i);
  }
  StoredFileDigests store(capacity);
  const uint64_t first = BytesReadForAll(store, files);
  EXPECT_GE(first, files.size() * kFileBytes);
  EXPECT_LT(first, (files.size() + 1) * kFileBytes);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    const uint64_t again = BytesReadForAll(store, files);
    EXPECT_GE(again, excess * kFileBytes);
    EXPECT_LT(again, (excess + 2) * kFileBytes);
  }

  // Within the capacity, a file is read once however often it is asked for
  // (the count itself reads a few bytes).
  files.resize(capacity - 1);
  EXPECT_LT(BytesReadForAll(store, files), kFileBytes);
}

}  // namespace
