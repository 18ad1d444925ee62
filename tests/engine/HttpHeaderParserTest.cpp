/*
 * Checks three pieces of header handling. HttpHeaderParser::ParseLine splits one header line into
 * a name and a trimmed value, and refuses status lines, blank lines and lines with no name.
 * HttpHeaderParser::ParseSeconds reads a delay as whole non-negative seconds. HttpHeaderMap looks
 * names up without regard to case. Each test runs a table of cases through the call, with
 * SCOPED_TRACE or a streamed message naming the failing input.
 */
#include "Core/HttpClients/HttpHeaderParser.h"

#include "Core/HttpClients/HttpHeaderMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(HttpHeaderParserTest, SplitsHeaderLines) {
  struct Case {
    std::string line;
    bool parsed;
    const char* name;
    const char* value;
  } cases[] = {
      {"Retry-After:   30\r\n", true, "Retry-After", "30"},
      {"Location: https://a.test/x?y=1:2\r\n", true, "Location", "https://a.test/x?y=1:2"},
      {"X-Empty:\r\n", true, "X-Empty", ""},
      {"X-Blanks: \t \r\n", true, "X-Blanks", ""},
      {"X-Inner:  a  b \r\n", true, "X-Inner", "a  b"},
      {"X-No-Line-End:v", true, "X-No-Line-End", "v"},
      {"HTTP/1.1 200 OK\r\n", false, nullptr, nullptr},
      {"\r\n", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
      {": no name\r\n", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Both outputs start as "before", so a refused line can be seen to leave the name untouched.
    std::string name = "before", value = "before";
    EXPECT_EQ(c.parsed, HttpHeaderParser::ParseLine(c.line.data(), c.line.size(), name, value));
    if (!c.parsed) {
      EXPECT_EQ("before", name);
      continue;
    }
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(c.value, value);
  }
  // The line is bytes: a NUL inside it is kept.
  std::string name, value;
  // The length 12 counts the embedded NUL and the CRLF: "X-Nul: " is 7 bytes, "a\0b" is 3 and CRLF
  // is 2. It does not count the literal's own terminating NUL, so a strlen-based reader would stop
  // after "a".
  ASSERT_TRUE(HttpHeaderParser::ParseLine("X-Nul: a\0b\r\n", 12, name, value));
  EXPECT_EQ(std::string("a\0b", 3), value);
}

TEST(HttpHeaderParserTest, ReadsAHugeLine) {
  // The value is 100 × 1024 = 102400 bytes. Name, colon-space and CRLF wrap it, and all of it must
  // come back.
  std::string line = "X-Large: " + std::string(100 * 1024, 'v') + "\r\n";
  std::string name, value;
  ASSERT_TRUE(HttpHeaderParser::ParseLine(line.data(), line.size(), name, value));
  EXPECT_EQ(100u * 1024, value.size());
}

TEST(HttpHeaderParserTest, ReadsSeconds) {
  struct Case {
    const char* text;
    int64_t seconds;
  } cases[] = {
      {"30", 30},
      {"  120 ", 120},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999999999999", INT64_MAX},
      {"", 0},
      {" ", 0},
      {"-5", 0},
      {"+5", 0},
      {"5s", 0},
      {"1 2", 0},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
  };
  // The expected results are 0 for anything but decimal digits with optional surrounding blanks,
  // as the sign, suffix, inner space and date cases show. Values past INT64_MAX clamp to it rather
  // than wrapping or failing.
  for (const Case& c : cases) EXPECT_EQ(c.seconds, HttpHeaderParser::ParseSeconds(c.text)) << c.text;
}

TEST(HttpHeaderMapTest, NamesCompareWithoutCase) {
  HttpHeaderMap headers;
  headers["Content-Type"] = "a";
  headers["content-type"] = "b";
  headers["Authorization"] = "c";
  headers["expect"] = "";
  // The two spellings of Content-Type share one entry, so only three names remain. The later value
  // "b" replaces "a", while the spelling first inserted stays as the key.
  ASSERT_EQ(3u, headers.size());
  EXPECT_EQ("b", headers["CONTENT-TYPE"]);
  EXPECT_EQ("Content-Type", headers.find("content-TYPE")->first);
  std::string order;
  for (const auto& header : headers) order += header.first + " ";
  // Iteration follows name order, and each key keeps the spelling it was first stored with.
  EXPECT_EQ("Authorization Content-Type expect ", order);
}

}  // namespace
