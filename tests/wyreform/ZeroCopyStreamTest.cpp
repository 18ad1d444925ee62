/*
 * Exercises the zero-copy stream adapters over arrays, strings, file descriptors, standard
 * streams, concatenation and limits. Each test checks the block sizes returned by Next and the
 * bookkeeping of BackUp, Skip and ByteCount. BackUp hands back the tail of the last block so that
 * the next Next or Skip sees those bytes again. ReadAll drains any input stream block by block, so
 * it shows exactly what remains after earlier calls. The death test pins the rule that BackUp is
 * allowed only after a successful Next.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "korvane/wyreform/io/zero_copy_stream_impl.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "tests/wyreform/TestRecord.h"

namespace {

using namespace korvane::wyreform::io;

std::string ReadAll(ZeroCopyInputStream* input) {
  std::string out;
  const void* data;
  int size;
  while (input->Next(&data, &size)) out.append(static_cast<const char*>(data), size);
  return out;
}

TEST(ArrayInputStream, BlocksBackUpAndSkip) {
  const char data[] = "0123456789";
  // A block size of 4 over 10 bytes yields 0123, 4567, then 89 with size 2. BackUp(2) returns that
  // last block whole, so Next gives "89" again.
  ArrayInputStream input(data, 10, 4);
  const void* block;
  int size;
  ASSERT_TRUE(input.Next(&block, &size));
  EXPECT_EQ(4, size);
  ASSERT_TRUE(input.Next(&block, &size));
  ASSERT_TRUE(input.Next(&block, &size));
  EXPECT_EQ(2, size);
  input.BackUp(2);
  ASSERT_TRUE(input.Next(&block, &size));
  EXPECT_EQ("89", std::string(static_cast<const char*>(block), size));
  EXPECT_FALSE(input.Next(&block, &size));

  ArrayInputStream skipping(data, 10);
  // Skipping past the end fails, but it still consumes all 10 bytes, which ByteCount reflects.
  EXPECT_FALSE(skipping.Skip(11));
  EXPECT_EQ(10, skipping.ByteCount());
}

TEST(StringOutputStream, GrowsAndBacksUp) {
  // A string below its capacity is first grown to the capacity (the
  // library's empty string already has room for a few characters).
  std::string empty;
  const int empty_capacity = static_cast<int>(empty.capacity());
  StringOutputStream first(&empty);
  void* data;
  int size;
  ASSERT_TRUE(first.Next(&data, &size));
  EXPECT_EQ(empty_capacity > 0 ? empty_capacity : 16, size);

  std::string full(20, 'x');
  full.shrink_to_fit();
  StringOutputStream grow(&full);
  const size_t capacity = full.capacity();
  ASSERT_TRUE(grow.Next(&data, &size));
  // The exact sizes are checked only when shrink_to_fit left a capacity of exactly 20. In that
  // case the string doubles to 40 and the block is the 20 new bytes. BackUp(20 - 3) then leaves 20
  // + 3 = 23.
  if (capacity == 20) {
    EXPECT_EQ(20, size);
    EXPECT_EQ(40u, full.size());
  }
  grow.BackUp(size - 3);
  EXPECT_EQ(capacity == 20 ? 23u : full.size(), full.size());
  EXPECT_EQ(static_cast<long>(full.size()), grow.ByteCount());
}

TEST(FileStreams, WriteFlushOnDestructionAndReadBack) {
  char path[] = "/tmp/wyreform-file-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  TestRecord record;
  record.set_name(std::string(20000, 'n'));
  record.set_id(3);
  {
    // The 1000-byte buffer is much smaller than the roughly 20000-byte record, so writing flushes
    // repeatedly. Leaving the scope flushes the remainder.
    FileOutputStream output(fd, 1000);
    ASSERT_TRUE(record.SerializeToZeroCopyStream(&output));
  }
  // Still open: close-on-delete was off.
  ASSERT_EQ(0, lseek(fd, 0, SEEK_SET));
  {
    FileInputStream input(fd);
    TestRecord parsed;
    ASSERT_TRUE(parsed.ParseFromZeroCopyStream(&input));
    EXPECT_EQ(record.name(), parsed.name());
    EXPECT_EQ(0, input.GetErrno());
  }
  close(fd);
  unlink(path);
}

TEST(FileStreams, PipesSkipByReadingAndReadErrorsStick) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(6, write(fds[1], "abcdef", 6));
  close(fds[1]);
  FileInputStream input(fds[0]);
  // A pipe cannot seek, so both skips below must read and discard data. Skipping 2 and then 1
  // leaves "def".
  input.SetCloseOnDelete(true);
  EXPECT_TRUE(input.Skip(2));
  EXPECT_TRUE(input.Skip(1));
  EXPECT_EQ("def", ReadAll(&input));

  // A directory descriptor fails every read.
  int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  FileInputStream broken(dir);
  const void* data;
  int size;
  EXPECT_FALSE(broken.Next(&data, &size));
  EXPECT_NE(0, broken.GetErrno());
  // A failed read is not retried: the stream keeps reporting failure.
  EXPECT_FALSE(broken.Next(&data, &size));
  EXPECT_TRUE(broken.Close());
}

TEST(StandardStreams, RoundTripThroughStringStreams) {
  std::stringstream buffer;
  {
    // The block size is 7, so the first memcpy fills "hello w". Backing up all but "rld" of the
    // second block gives "hello wrld" once the stream is destroyed.
    OstreamOutputStream output(&buffer, 7);
    void* data;
    int size;
    ASSERT_TRUE(output.Next(&data, &size));
    memcpy(data, "hello wo", 7);
    ASSERT_TRUE(output.Next(&data, &size));
    memcpy(data, "rld", 3);
    output.BackUp(size - 3);
  }
  EXPECT_EQ("hello wrld", buffer.str().substr(0, 10));
  IstreamInputStream input(&buffer, 4);
  EXPECT_EQ("hello wrld", ReadAll(&input));
}

TEST(Combinators, ConcatenateAndLimit) {
  ArrayInputStream a("abc", 3);
  ArrayInputStream b("defg", 4);
  ZeroCopyInputStream* const streams[] = {&a, &b};
  ConcatenatingInputStream both(streams, 2);
  // The skip crosses the stream boundary: "abc" from a and "de" from b. That leaves "fg".
  EXPECT_TRUE(both.Skip(5));
  EXPECT_EQ(5, both.ByteCount());
  EXPECT_EQ("fg", ReadAll(&both));

  ArrayInputStream source("01234567", 8);
  {
    // The 8-byte source is capped at 5. After the limiting stream is destroyed, the source has
    // counted exactly the 5 bytes handed out.
    LimitingInputStream limited(&source, 5);
    const void* data;
    int size;
    ASSERT_TRUE(limited.Next(&data, &size));
    EXPECT_EQ(5, size);
    EXPECT_FALSE(limited.Next(&data, &size));
  }
  EXPECT_EQ(5, source.ByteCount());
}

TEST(CopyingAdaptors, BackUpReturnsBytesAgain) {
  std::istringstream text("abcdefgh");
  IstreamInputStream input(&text, 5);
  const void* data;
  int size;
  ASSERT_TRUE(input.Next(&data, &size));
  // Two of the five bytes are returned, so the count drops back to 3.
  input.BackUp(2);
  EXPECT_EQ(3, input.ByteCount());
  EXPECT_TRUE(input.Skip(3));  // "de" given back, then "f" from the source
  EXPECT_EQ("gh", ReadAll(&input));
}

TEST(ZeroCopyStreamDeathTest, CallerErrorsAreFatal) {
  ArrayInputStream input("ab", 2);
  // BackUp is called without a preceding Next, which must trip the check whose message is matched
  // here.
  EXPECT_DEATH(input.BackUp(1),
               "CHECK failed: \\(last_returned_size_\\) > \\(0\\): BackUp\\(\\) can only be "
               "called after a successful Next\\(\\).");
}

}  // namespace
