/*
 * Checks that Startup::CheckCurlVersion accepts the reported libcurl string only when it names
 * exactly the version built against, followed by a space. Every other string is refused, including
 * an empty one and null.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/shell/Startup.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

namespace {

TEST(Startup, TheLibcurlInUseMustBeTheOneBuiltAgainst) {
  struct Row {
    const char* reported;
    bool valid;
  } rows[] = {
      {"libcurl/7.88.1 OpenSSL/3.0.11 zlib/1.2.13", true},
      {"libcurl/7.88.1 ", true},
      {"libcurl/7.88.10 OpenSSL/3.0.11", false},
      {"libcurl/7.88.1", false},
      {"libcurl/7.21.2 OpenSSL/1.0.0", false},
      {"", false},
      {nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reported ? row.reported : "(none)");
    TraceCapture capture;
    ExpectedErrors expected({"cURL version is invalid", "Assertion failure <false>"});
    EXPECT_EQ(Startup::CheckCurlVersion(row.reported, "7.88.1"), row.valid);
    // Each refusal logs two errors: the invalid-version message and an assertion failure.
    EXPECT_EQ(expected.Seen(), row.valid ? 0u : 2u);
    if (row.valid) {
      EXPECT_EQ(capture.Count(std::string("version ") + row.reported), 1u);
    }
  }
}

}  // namespace
