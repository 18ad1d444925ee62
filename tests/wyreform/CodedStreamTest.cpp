#include <gtest/gtest.h>

#include "korvane/wyreform/io/coded_stream.h"

using korvane::wyreform::uint8;
using korvane::wyreform::uint32;
using korvane::wyreform::io::CodedInputStream;

TEST(CodedInputStream, ReadsOneByteTag) {
  const uint8 data[] = {0x08, 0x96, 0x01};
  CodedInputStream input(data, sizeof(data));
  EXPECT_EQ(8u, input.ReadTag());
  uint32 value = 0;
  EXPECT_TRUE(input.ReadVarint32(&value));
  EXPECT_EQ(150u, value);
  EXPECT_EQ(0u, input.ReadTag());
  EXPECT_TRUE(input.ConsumedEntireMessage());
}
