#ifndef BRELLOW_TESTS_UI_WEB_SIGNINPAGETEST_H
#define BRELLOW_TESTS_UI_WEB_SIGNINPAGETEST_H

// Before any Qt header: the engine's headers use the word "slots".
#include "Core/AccountManager/AccountSession.h"

#include "app/config/ConfigManager.h"
#include "tests/support/locker/LockerTest.h"

#include <QGuiApplication>

#include <string>
#include <vector>

// The base of the tests that sign in in the web view, on the local test
// service's sign-in page: the view trusts the service, the page is the
// service's and waits a minute for it, and each test starts signed out on
// the test machine. A suite writes the program's languages before
// SetUpTestSuite reads the configuration.
class SignInPageTest : public LockerTest {
 public:
  static void SetUpTestSuite() {
    LockerTest::SetUpTestSuite();
    // The service's authority is the configuration folder's "roots.pem":
    // its pages load only when the view installs Qt's TLS defaults itself.
    QGuiApplication::setApplicationDisplayName("Brellow");
  }

 protected:
  static constexpr const char* kPagePath = "/o/oauth2/programmatic_auth";

  // A session on its own thread, as the main window runs it.
  struct Session {
    Session() { session.Startup(); }
    ~Session() {
      session.Shutdown();
      session.WaitShutdownCompletion();
    }
    AccountSession session;
  };

  void SetUp() override {
    LockerTest::SetUp();
    UseTestMachine();
    TheConfig->SetUsername(QelUtf8String(""));
    TheConfig->SetAccountAutologon(0);
    UseServicePage();
  }

  static void SetOverride(const std::string& key, const std::string& value) {
    TheConfig->SetOverrideConfigString(key, "", value, 400);
  }
  // The sign-in page at the service, given a minute to load.
  static void UseServicePage() {
    SetOverride("ProgrammaticOauthUrl", Url(kPagePath));
    SetOverride("LoginPageTimeoutSeconds", "60");
  }

  // The requests of the sign-in page the service has had in this test.
  std::vector<Json::Value> PageRequests() {
    std::vector<Json::Value> rows;
    for (const Json::Value& row : Requests())
      if (row["path"].asString() == kPagePath) rows.push_back(row);
    return rows;
  }
};

#endif
