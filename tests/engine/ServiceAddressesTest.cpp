/*
 * Checks how SplitHostAndPort splits "host" or "host:port": a missing port takes the default
 * passed in (80 here), leading zeros are accepted, and an empty host, a port outside 1 to 65535,
 * signs, spaces, non-digits or more than one colon are refused.
 */
#include "Core/HttpClients/ServiceAddresses.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ServiceAddresses, AHostWithAnOptionalPort) {
  struct Row {
    const char* text;
    bool valid;
    const char* host;
    unsigned short port;
  } rows[] = {
      {"connectivity.korvane.com", true, "connectivity.korvane.com", 80},
      {"127.0.0.1", true, "127.0.0.1", 80},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"localhost:1", true, "localhost", 1},
      {"localhost:65535", true, "localhost", 65535},
      {"localhost:00080", true, "localhost", 80},
      {"", false, "", 0},
      {":80", false, "", 0},
      {"localhost:", false, "", 0},
      {"localhost:0", false, "", 0},
      {"localhost:65536", false, "", 0},
      {"localhost:123456", false, "", 0},
      {"localhost:-1", false, "", 0},
      {"localhost:+80", false, "", 0},
      {"localhost:80 ", false, "", 0},
      {"localhost:http", false, "", 0},
      {"local host", false, "", 0},
      {"localhost\t", false, "", 0},
      {"::1", false, "", 0},
      {"[::1]:80", false, "", 0},
      {"a:1:2", false, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("<") + row.text + ">");
    // Sentinel values show that a refused text leaves both outputs untouched.
    std::string host = "unchanged";
    unsigned short port = 7;
    EXPECT_EQ(ServiceAddresses::SplitHostAndPort(row.text, 80, host, port), row.valid);
    EXPECT_EQ(host, row.valid ? row.host : "unchanged");
    EXPECT_EQ(port, row.valid ? row.port : 7);
  }
}

}  // namespace
