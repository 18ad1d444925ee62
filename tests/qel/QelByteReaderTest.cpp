/*
 * Checks QelByteReader, a cursor over a borrowed byte run that reads big- and little-endian
 * unsigned fields, skips, seeks and splits off bounded sub-readers. A read that does not fit
 * returns 0 and leaves the cursor where it was. It also puts the reader into a failed state that
 * it keeps: every later operation fails and ErrorPosition stays at the offset where the first
 * failure happened.
 */
#include "Shared/QelBase/QelByteReader.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(QelByteReader, ReadsEachWidthInBothByteOrders) {
  struct Case {
    const char* name;
    std::function<uint64_t(QelByteReader&)> read;
    uint64_t value;
    size_t width;
  } cases[] = {
      {"U8", [](QelByteReader& r) { return r.U8(); }, 0x01, 1},
      {"U16Be", [](QelByteReader& r) { return r.U16Be(); }, 0x0102, 2},
      {"U24Be", [](QelByteReader& r) { return r.U24Be(); }, 0x010203, 3},
      {"U32Be", [](QelByteReader& r) { return r.U32Be(); }, 0x01020304, 4},
      {"U64Be", [](QelByteReader& r) { return r.U64Be(); }, 0x0102030405060708, 8},
      {"U16Le", [](QelByteReader& r) { return r.U16Le(); }, 0x0201, 2},
      {"U32Le", [](QelByteReader& r) { return r.U32Le(); }, 0x04030201, 4},
      {"U64Le", [](QelByteReader& r) { return r.U64Le(); }, 0x0807060504030201, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reader over all nine bytes must return the field and advance Position by exactly its
    // width.
    QelByteReader whole(kBytes, sizeof kBytes);
    EXPECT_EQ(c.read(whole), c.value);
    EXPECT_TRUE(whole.Ok());
    EXPECT_EQ(whole.Position(), c.width);

    // One byte short of the field: nothing is read and the cursor stays.
    QelByteReader shortOne(kBytes, c.width - 1);
    EXPECT_EQ(c.read(shortOne), 0u);
    EXPECT_FALSE(shortOne.Ok());
    EXPECT_EQ(shortOne.Position(), 0u);
  }
}

TEST(QelByteReader, KeepsTheFirstErrorAndFailsEveryLaterRead) {
  QelByteReader reader(kBytes, sizeof kBytes);
  EXPECT_EQ(reader.U32Be(), 0x01020304u);
  // Before any failure ErrorPosition reports the size, here 9.
  EXPECT_EQ(reader.ErrorPosition(), sizeof kBytes);
  // At Position 4 only 5 bytes remain, fewer than the 8 needed, so the error is recorded at 4.
  EXPECT_EQ(reader.U64Le(), 0u);  // 5 bytes left
  EXPECT_FALSE(reader.Ok());
  EXPECT_EQ(reader.ErrorPosition(), 4u);
  // A read that would fit still fails, and the error stays where it began.
  EXPECT_EQ(reader.U8(), 0u);
  EXPECT_FALSE(reader.Skip(1));
  EXPECT_EQ(reader.Bytes(1), nullptr);
  EXPECT_FALSE(reader.Seek(0));
  EXPECT_FALSE(reader.Next("\x05", 1));
  EXPECT_EQ(reader.Position(), 4u);
  EXPECT_EQ(reader.ErrorPosition(), 4u);

  // Fail marks the reader failed by hand at the current position, here 2 after the skip, and
  // returns false.
  QelByteReader rejected(kBytes, sizeof kBytes);
  rejected.Skip(2);
  EXPECT_FALSE(rejected.Fail());
  EXPECT_EQ(rejected.ErrorPosition(), 2u);
}

TEST(QelByteReader, MovesOverRunsWithinTheBytes) {
  QelByteReader reader(kBytes, sizeof kBytes);
  // Next only compares the bytes at the cursor: matching or not it leaves Position at 0, as the
  // check two lines on shows.
  EXPECT_TRUE(reader.Next("\x01\x02", 2));
  EXPECT_FALSE(reader.Next("\x01\x03", 2));
  EXPECT_EQ(reader.Position(), 0u);
  // Bytes returns a pointer to the run at the cursor and moves past it, so Here then points 3
  // bytes in.
  const uint8_t* run = reader.Bytes(3);
  ASSERT_EQ(run, kBytes);
  EXPECT_EQ(reader.Here(), kBytes + 3);
  EXPECT_TRUE(reader.Skip(5));
  EXPECT_EQ(reader.Remaining(), 1u);
  EXPECT_TRUE(reader.Seek(sizeof kBytes));  // the end is a place to be
  EXPECT_TRUE(reader.Skip(0));
  EXPECT_TRUE(reader.Ok());
  // A comparison that would run past the end returns false without failing the reader, unlike a
  // Seek past the end.
  EXPECT_FALSE(reader.Next("\x09\x00", 2));  // runs past the end: no match, no failure
  EXPECT_TRUE(reader.Ok());
  EXPECT_FALSE(reader.Seek(sizeof kBytes + 1));
  EXPECT_FALSE(reader.Ok());
}

TEST(QelByteReader, SubReaderIsBoundedByItsRun) {
  QelByteReader reader(kBytes, sizeof kBytes);
  reader.U8();
  // Takes the 3 bytes after the parent's cursor (offsets 1 to 3) and moves the parent from 1 to 4.
  QelByteReader box = reader.Sub(3);
  EXPECT_EQ(reader.Position(), 4u);
  EXPECT_EQ(box.Size(), 3u);
  EXPECT_EQ(box.U16Be(), 0x0203u);
  EXPECT_EQ(box.U16Be(), 0u);  // the parent still has bytes, the run has one
  EXPECT_FALSE(box.Ok());
  EXPECT_TRUE(reader.Ok());

  // Only 5 bytes remain after offset 4, so Sub(6) yields an empty, failed reader and also fails
  // the parent at offset 4.
  QelByteReader tooLong = reader.Sub(6);
  EXPECT_FALSE(tooLong.Ok());
  EXPECT_EQ(tooLong.Size(), 0u);
  EXPECT_FALSE(reader.Ok());
  EXPECT_EQ(reader.ErrorPosition(), 4u);
}

TEST(QelByteReader, WithoutDataEveryReadFails) {
  // A null data pointer gives size 0 whatever length is passed, while Here still returns a
  // non-null pointer.
  QelByteReader none(nullptr, 16);
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_NE(none.Here(), nullptr);
  EXPECT_TRUE(none.Skip(0));
  EXPECT_EQ(none.U8(), 0u);
  EXPECT_FALSE(none.Ok());
}

}  // namespace
