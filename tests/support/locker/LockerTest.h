#ifndef BRELLOW_TESTS_SUPPORT_LOCKER_LOCKERTEST_H
#define BRELLOW_TESTS_SUPPORT_LOCKER_LOCKERTEST_H

#include "tests/support/locker/LockerService.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <string>

// The base of every test that talks to the local test service. One service
// per test suite, on fresh state, started by SetUpTestSuite and stopped by
// TearDownTestSuite; TheConfig (EngineTestConfig) has every service address
// pointing at it and trusts its certificate authority. Before each test the
// service drops its rules and settings and empties the locker (its tracks,
// challenges, jobs, machines and the rest of its data), a fresh access token
// is stored as the account's, the user's and the service's pauses and the
// network-change time are cleared, and the request log starts over for
// Requests().
//
// Override values a test sets stay for the rest of the test program, and a
// stored value gives way only to one of an equal or higher priority: set
// every one a test relies on, at HIGHEST_PRIORITY unless the test is about
// priorities, and service addresses through SetAddress.
class LockerTest : public testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;

  static LockerService& Locker();
  // The service's HTTPS address of `path` ("/upzk/metadata").
  static std::string Url(const std::string& path);
  // JSON text to a document; a test failure, answering null, when it does
  // not parse.
  static Json::Value ParseJson(const std::string& text);
  // A fault or reply rule, as JSON text (see testing/locker/README.md).
  static void AddRule(const std::string& rule);
  static void Settings(const std::string& settings);
  // The base address of another listener of the service, made on first use
  // in the suite: `host` "127.0.0.2" makes a foreign host, `certificate`
  // "other-ca" or "wrong-host" one the program must refuse.
  static std::string Listener(const std::string& name, const std::string& host, bool tls,
                              const std::string& certificate = "default");
  // Where the program reads its trust anchors.
  static std::string RootsPath();
  // Points the program's address `key` ("OAuthTokenUrl") at `address`, at
  // the priority of the service's override file: the next suite's file
  // replaces it, where a higher one would keep this suite's service address
  // for the rest of the test program.
  static void SetAddress(const std::string& key, const std::string& address);

  // Puts a track by "Artist" on "Album" into the service's locker and
  // answers its service id. Its audio, written to "served-<number>.mp3" in
  // `folder` and handed back in `audio` when asked, is a small ID3 tag and
  // `size` bytes of MPEG audio frames that differ with `number`.
  static std::string AddServedTrack(const std::string& folder, const std::string& title, int number, bool purchased,
                                    size_t size, std::string* audio = nullptr);

  // The requests the service received since this test started, oldest
  // first (rows of its request log).
  Json::Value Requests();
  // The value of header `name` (any case) in a request row; false when the
  // request has no such header.
  static bool RequestHeader(const Json::Value& request, const std::string& name, std::string* value = nullptr);
  // A fresh authorisation code of the service's sign-in page; the request
  // log of Requests() then starts after the page's request.
  std::string AuthorizationCode();
  // The machine as the service's sign-in sees it: fixed identifiers
  // ("unhashed-machine-1", "hashed-machine-1") and name ("testbox"), and
  // no forced sign-in result.
  static void UseTestMachine();
  // A fresh refresh token of the service stored as the account's, so that
  // a sign-in in the background succeeds.
  static void StoreRefreshToken();
  // The access token stored for this test.
  const std::string& AccessToken() const { return _accessToken; }

 private:
  static int64_t LastRequestId();

  int64_t _firstRequestId = 0;
  std::string _accessToken;
};

#endif
