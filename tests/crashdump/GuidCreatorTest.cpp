/*
 * Tests the GUID text form, which refuses a 36-byte buffer, and checks that random GUIDs keep the
 * top bit clear in data1, data4[3] and data4[7].
 */
#include "crashdump/guid_creator.h"
#include "tests/support/ExpectedErrors.h"

#include <gtest/gtest.h>

using namespace korvane_shardcatch;

namespace {

TEST(GuidCreatorTest, TextReadsTheLastEightBytesAsTwoLittleEndianWords) {
  ExpectedErrors expected("Assertion failure <buffer_length > kGUIDStringLength>");
  GUID guid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 0xf5, 6, 7, 0x7f}};
  // 36 characters plus the terminating NUL.
  char text[37];
  ASSERT_TRUE(GUIDToString(&guid, text, sizeof(text)));
  // Bytes 1,2,3,4 read little-endian give 04030201, and f5,06,07,7f give 7f0706f5.
  EXPECT_STREQ("12345678-9abc-def0-04030201-7f0706f5", text);
  EXPECT_FALSE(GUIDToString(&guid, text, 36));
}

TEST(GuidCreatorTest, RandomGuidsKeepTheirGroupsBelow2To31) {
  for (int i = 0; i < 200; ++i) {
    GUID guid;
    ASSERT_TRUE(MakeRandomGuid(&guid));
    EXPECT_LE(guid.data1, 0x7fffffffu);
    EXPECT_LE(guid.data4[3], 0x7f);
    EXPECT_LE(guid.data4[7], 0x7f);
  }
}

}  // namespace
