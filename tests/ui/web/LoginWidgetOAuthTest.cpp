// Before any Qt header: the engine's headers use the word "slots".
#include "tests/ui/web/SignInPageTest.h"

#include "app/ui/LoginWidgetOAuth.h"

#include "Core/AccountManager/AccountSessionSignals.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "app/config/ConfigManager.h"
#include "app/config/OverrideKeys.h"
#include "app/ui/DisconnectDlg.h"
#include "app/ui/ExtendedWebPage.h"
#include "app/ui/LoginDlg.h"
#include "app/ui/WebWidget.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/locker/EngineTestConfig.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QUrlQuery>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using AccountSessionSignals::LoginResult;

// Runs the main thread's events until `done` holds or `ms` have passed.
bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
  // Each round first flushes deferred deletes, so objects queued with deleteLater are gone before
  // done() is checked. It then checks the condition and only afterwards the clock, so a condition
  // that holds at the deadline still wins. Finally it pumps events for up to 20 ms and sleeps 5 ms
  // so other threads get time. The result is false once more than ms milliseconds have passed.
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (done()) return true;
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

void Settle(int ms) {
  // The condition never holds, so this always runs events for the full ms and ignores the false
  // result.
  WaitUntil([] { return false; }, ms);
}

// Every authorisation code the sign-in hands on, heard on the emitting
// (main) thread.
class Codes {
 public:
  // Listening starts at construction, so each test makes its Codes before the widget or dialog
  // that may emit a code.
  Codes() : _group(this, nullptr) { _group.Connect(AccountSessionSignals::loginWithAuthCode, &Codes::OnCode); }
  void OnCode(std::string code) { codes.push_back(code); }
  std::vector<std::string> codes;

 private:
  ConnectorGroup<Codes> _group;
};

// The desktop's browser as the tests see it: an "xdg-open" first on PATH
// that writes down every address it is given.
class RecordingBrowser {
 public:
  // Writes a shell script named xdg-open that appends its first argument, one per line, to the
  // file "opened" in a private folder. It then makes the script executable and puts that folder
  // first on PATH, so a lookup of xdg-open through PATH finds it. The old PATH, or /usr/bin:/bin
  // when PATH was unset, is kept for the destructor.
  RecordingBrowser() {
    const std::string script = _folder.Path() + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << _folder.Path() << "/opened'\n";
    chmod(script.c_str(), 0755);
    const char* path = getenv("PATH");
    _path = path != nullptr ? path : "/usr/bin:/bin";
    setenv("PATH", (_folder.Path() + ":" + _path).c_str(), 1);
  }
  ~RecordingBrowser() { setenv("PATH", _path.c_str(), 1); }
  // One address per line, in the order they were opened; a missing file gives an empty list.
  std::vector<std::string> Opened() {
    std::vector<std::string> lines;
    std::ifstream file(_folder.Path() + "/opened");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  // Deletes the record so the next test starts with none; a missing file only makes std::remove
  // fail quietly.
  void Forget() { std::remove((_folder.Path() + "/opened").c_str()); }

 private:
  TempFolder _folder;
  std::string _path;
};

// Shared by the whole suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so PATH
// stays redirected across all its tests.
RecordingBrowser* gBrowser = nullptr;

// What a failure page shows.
struct FailurePage {
  QString title;
  QString text;
  QString retry;
  // Whether the Cancel button, the second choice that only some results offer, is visible.
  bool secondaryShown = false;
  QString secondary;
};

class LoginWidgetOAuthTest : public SignInPageTest {
 public:
  // config.json is written before the base set-up so that the configuration loaded there lists
  // both languages. The languages are then named as supported and English is chosen; the tests
  // expect it as hl=en.
  static void SetUpTestSuite() {
    // The languages the program is shipped with, before the configuration
    // reads them.
    std::ofstream(EngineTestConfig::Get().ConfigFolder() + "/config.json") << R"json({"Config": {"UiConfig": {"Language": [
        {"IsoCode": "en", "FileSuffix": "en", "TalvexQueryCode": "en", "EnglishName": "English",
         "LocalizedName": "English"},
        {"IsoCode": "es_419", "FileSuffix": "es-419", "TalvexQueryCode": "es-419",
         "EnglishName": "Spanish (Latin America)", "LocalizedName": "Español (Latinoamérica)"}]}}})json";
    SignInPageTest::SetUpTestSuite();
    TheConfig->SetSupportedLanguages(QelUtf8String("en,es_419"));
    TheConfig->SetConfigLanguage("en");
    // Guarded so a repeated suite set-up does not replace the browser that is already on PATH.
    if (gBrowser == nullptr) gBrowser = new RecordingBrowser();
  }
  static void TearDownTestSuite() {
    // Deleted before the base teardown, which also restores PATH.
    delete gBrowser;
    gBrowser = nullptr;
    SignInPageTest::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    SignInPageTest::SetUp();
    // Each test starts with an empty record of opened addresses.
    gBrowser->Forget();
  }

  // Answers the sign-in page's next request with `html` (a page without
  // the code cookie).
  static void NextPage(const std::string& html) {
    // The rule is posted to the test server's control endpoint. "times" 1 serves it for a single
    // request to kPagePath, so a Retry after it gets the server's usual page.
    Json::Value rule(Json::objectValue);
    rule["path"] = kPagePath;
    rule["times"] = 1;
    rule["status"] = 200;
    rule["headers"]["Content-Type"] = "text/html; charset=utf-8";
    rule["body"] = html;
    Locker().Control("rules", rule);
  }

  // The tests identify the visible page by its object name: ui_spinnerPage, ui_loginPage,
  // ui_disconnectPage or ui_alternatePage.
  static QWidget* Current(QWidget* widget) {
    return widget->findChild<QStackedWidget*>("ui_widgetStack")->currentWidget();
  }
  static std::string CurrentName(QWidget* widget) { return Current(widget)->objectName().toStdString(); }

  // Reads only DisconnectDlg children that are not hidden. The title comes from ui_titleText, and
  // every other label is joined with newlines. The buttons are read from ui_disconnectButtonBox
  // whichever dialog holds it.
  static FailurePage Failure(LoginWidgetOAuth* widget) {
    FailurePage page;
    for (DisconnectDlg* dialog : widget->findChildren<DisconnectDlg*>()) {
      if (dialog->isHidden()) continue;
      page.title = dialog->findChild<QLabel*>("ui_titleText")->text();
      for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->objectName() != "ui_titleText") page.text += (page.text.isEmpty() ? "" : "\n") + label->text();
    }
    QDialogButtonBox* box = widget->findChild<QDialogButtonBox*>("ui_disconnectButtonBox");
    page.retry = box->button(QDialogButtonBox::Ok)->text();
    // isHidden rather than isVisible, so the answer does not depend on whether the widget itself
    // is on screen.
    page.secondaryShown = !box->button(QDialogButtonBox::Cancel)->isHidden();
    page.secondary = box->button(QDialogButtonBox::Cancel)->text();
    return page;
  }
};

TEST_F(LoginWidgetOAuthTest, AViewExistsOnlyWithQtsTlsDefaults) {
  // Start-up leaves them to the first view, whose certificate check reads
  // them: TLS 1.2 or later, and the configuration folder's roots trusted.
  WebWidget view(nullptr);
  // Read only after the view exists, since start-up leaves the defaults alone.
  const QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  EXPECT_EQ(tls.protocol(), QSsl::TlsV1_2OrLater);
  const QList<QSslCertificate> roots = QSslCertificate::fromPath(QString::fromStdString(RootsPath()));
  ASSERT_FALSE(roots.isEmpty());
  // Each root is looked up with contains, so extra certificates in the default list do not fail
  // the test.
  for (const QSslCertificate& root : roots) EXPECT_TRUE(tls.caCertificates().contains(root));
}

TEST_F(LoginWidgetOAuthTest, SignsInOnTheProvidersPage) {
  TheConfig->SetUsername(QelUtf8String("listener@example.com"));
  // Of the three values given, the dialog's minimum height is later expected to equal the second
  // one, 640.
  TheConfig->SetOverrideConfigInt("LoginBrowserMinHeight", 625, 640, 400);
  Session session;
  Codes codes;

  LoginDlg dialog(nullptr);
  LoginWidgetOAuth* widget = dialog.loginWidget();
  // Right after construction, before any load has finished, the spinner is showing.
  EXPECT_EQ("ui_spinnerPage", CurrentName(widget));
  QSignalSpy loaded(widget, &LoginWidgetOAuth::loadComplete);
  QSignalSpy accepted(&dialog, &QDialog::accepted);
  QWebEngineCookieStore* cookies =
      widget->findChild<QWebEngineView*>("ui_webView")->page()->profile()->cookieStore();
  // Watched from the start, so the later removal of oauth_code is not missed.
  QSignalSpy removed(cookies, &QWebEngineCookieStore::cookieRemoved);

  // Shown at the latest a quarter of a second after its creation, whether
  // the page is there or not.
  EXPECT_TRUE(WaitUntil([&] { return dialog.isVisible(); }, 1000));
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), dialog.windowTitle());
  EXPECT_EQ(640, dialog.minimumHeight());
  EXPECT_EQ(1, TheConfig->GetAccountAutologon());

  // The load completes before the dialog accepts, and exactly one code is emitted.
  ASSERT_TRUE(WaitUntil([&] { return loaded.count() > 0; })) << CurrentName(widget);
  ASSERT_TRUE(WaitUntil([&] { return accepted.count() > 0; })) << CurrentName(widget);
  ASSERT_EQ(1u, codes.codes.size());
  // find returns 0 only when the code starts with "4/".
  EXPECT_EQ(0, codes.codes[0].find("4/"));

  // Exactly one request reached the sign-in page. Its query carries the client id, the scopes
  // percent-encoded with "+", "/" and ":" left as they are, hl=en from the suite set-up, and the
  // user name as email.
  std::vector<Json::Value> pages = PageRequests();
  ASSERT_EQ(1u, pages.size());
  const std::string scope = QUrl::toPercentEncoding(QString::fromStdString(OverrideKeys::GetString("OAuthScopes")),
                                                    "+/:").toStdString();
  EXPECT_EQ("client_id=brellow-locker-test&scope=" + scope + "&hl=en&email=listener@example.com",
            pages[0]["query"].asString());

  // The code is good once: the cookie that carried it is gone.
  EXPECT_TRUE(WaitUntil([&] {
    // Each spy entry holds the removed cookie as its first argument.
    for (const QList<QVariant>& call : removed)
      if (call.at(0).value<QNetworkCookie>().name() == "oauth_code") return true;
    return false;
  }));
}

TEST_F(LoginWidgetOAuthTest, LoadFailuresShowTheConnectionPageWithRetry) {
  // A listener whose certificate comes from a CA that the view does not trust.
  const std::string untrusted = Listener("untrusted", "127.0.0.1", true, "other-ca");
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> errors;
  } rows[] = {
      {"page 404",
       [] { AddRule(R"({"path": "/o/oauth2/programmatic_auth", "times": 1, "status": 404, "body": "gone"})"); },
       {"Failed to load"}},
      {"untrusted certificate", [&] { SetOverride("ProgrammaticOauthUrl", untrusted + kPagePath); },
       {"SSL error (", "Certificate PEM: -----BEGIN CERTIFICATE-----", "SSL error accessing https://127.0.0.1:"}},
      {"silent server",
       [] {
         // The page timeout is 2 seconds and the server delays its reply, so the widget's own
         // timeout fires first and reports it.
         SetOverride("LoginPageTimeoutSeconds", "2");
         AddRule(R"({"path": "/o/oauth2/programmatic_auth", "times": 1, "delay": 20, "status": 200})");
       },
       {"did not load within 2 seconds"}},
      {"refused redirect",
       [] {
         // A redirect to plain HTTP on another port, which the view refuses to follow.
         AddRule(R"({"path": "/o/oauth2/programmatic_auth", "times": 1, "status": 302,
                     "headers": {"Location": "http://127.0.0.1:9/elsewhere"}})");
       },
       {"Refused to show http://127.0.0.1:9/elsewhere"}},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    UseServicePage();
    // Applied after UseServicePage, so the row's override or rule is added on top of it.
    row.arrange();
    ExpectedErrors expected{};
    std::vector<std::unique_ptr<ExpectedErrors> > declared;
    // Owned through unique_ptr, so no ExpectedErrors is copied or moved when the vector grows.
    for (const std::string& error : row.errors) declared.emplace_back(new ExpectedErrors(error));
    Codes codes;
    LoginWidgetOAuth widget(nullptr);
    widget.resize(500, 625);
    widget.show();
    ASSERT_TRUE(WaitUntil([&] { return CurrentName(&widget) == "ui_disconnectPage"; })) << CurrentName(&widget);
    FailurePage page = Failure(&widget);
    EXPECT_EQ("Couldn't connect to Korvane Quilm.", page.title.toStdString());
    EXPECT_EQ("Check your Internet connection and try again.", page.text.toStdString());
    EXPECT_EQ("Retry", page.retry.toStdString());
    EXPECT_FALSE(page.secondaryShown);
    // At least once rather than exactly once, since a message may repeat within one attempt.
    for (auto& error : declared) EXPECT_LT(0u, error->Seen());

    // A load that completes later in the same attempt changes nothing.
    Settle(300);
    // The failure page stays and no code is emitted, even though a load may still finish.
    EXPECT_EQ("ui_disconnectPage", CurrentName(&widget));
    EXPECT_TRUE(codes.codes.empty());
  }

  // Retry starts a new attempt, which signs in.
  UseServicePage();
  ExpectedErrors refused("Failed to load");
  // The 404 rule serves one request, so the first attempt fails and the Retry request gets the
  // sign-in page.
  AddRule(R"({"path": "/o/oauth2/programmatic_auth", "times": 1, "status": 404, "body": "gone"})");
  Codes codes;
  LoginWidgetOAuth widget(nullptr);
  ASSERT_TRUE(WaitUntil([&] { return CurrentName(&widget) == "ui_disconnectPage"; }));
  // Counted before the click, so the test can check that Retry makes exactly one new request.
  const size_t before = PageRequests().size();
  widget.findChild<QDialogButtonBox*>("ui_disconnectButtonBox")->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(WaitUntil([&] { return codes.codes.size() == 1; })) << CurrentName(&widget);
  // Once the code is out the widget shows the spinner while signing in.
  EXPECT_EQ("ui_spinnerPage", CurrentName(&widget));
  EXPECT_EQ(before + 1, PageRequests().size());
}

TEST_F(LoginWidgetOAuthTest, LoadsThatChangeNothing) {
  struct Row {
    const char* name;
    const char* rule;
  } rows[] = {
      {"image 404", nullptr},
      {"302 to the page itself", R"({"path": "/o/oauth2/programmatic_auth", "times": 1, "status": 302,
          "headers": {"Location": "/o/oauth2/programmatic_auth?client_id=brellow-locker-test&again=1"}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With a rule, the sign-in path is answered once with a redirect back to itself, and the next
    // request gets the usual page that sets the code. Without one, the page loads with a missing
    // image.
    if (row.rule != nullptr)
      AddRule(row.rule);
    else
      NextPage("<html><body><img src=\"/no/such/picture.png\"><p>Sign in</p></body></html>");
    Codes codes;
    LoginWidgetOAuth widget(nullptr);
    QSignalSpy loaded(&widget, &LoginWidgetOAuth::loadComplete);
    ASSERT_TRUE(WaitUntil([&] { return loaded.count() > 0; })) << CurrentName(&widget);
    if (row.rule != nullptr) {
      // The page it led to set the code.
      ASSERT_TRUE(WaitUntil([&] { return codes.codes.size() == 1; }));
      EXPECT_EQ("ui_spinnerPage", CurrentName(&widget));
    } else {
      // Half a second for any late effect of the failed image to show; the sign-in page must stay.
      Settle(500);
      EXPECT_EQ("ui_loginPage", CurrentName(&widget));
      EXPECT_TRUE(codes.codes.empty());
    }
  }
}

TEST_F(LoginWidgetOAuthTest, OnlyTheUsersClickOpensTheDesktopBrowser) {
  const std::string foreign = Listener("foreign", "127.0.0.2", true);
  // Three links a hundred pixels high, one above the other: to another
  // host, to another host in a new window, and to a scheme the browser
  // never gets. The page's script opens windows and follows the links by
  // itself, then says so in its title.
  const std::string link = "style=\"display:block;height:100px\"";
  NextPage("<html><body style=\"margin:0\">"
           "<a id=\"out\" " + link + " href=\"" + foreign + "/privacy\">Privacy</a>"
           "<a id=\"new\" " + link + " target=\"_blank\" href=\"" + foreign + "/help\">Help</a>"
           "<a id=\"ftp\" " + link + " target=\"_blank\" href=\"ftp://127.0.0.1/file\">File</a><script>"
           "window.open('" + foreign + "/popup');"
           "setTimeout(function () {"
           "  window.open('" + foreign + "/later');"
           "  document.getElementById('out').click();"
           "  document.getElementById('new').click();"
           "  document.title = 'followed';"
           "}, 200);"
           "</script></body></html>");
  Codes codes;
  LoginWidgetOAuth widget(nullptr);
  // Sized so that all three 100-pixel links fit in the view.
  widget.resize(500, 625);
  widget.show();
  QSignalSpy loaded(&widget, &LoginWidgetOAuth::loadComplete);
  ASSERT_TRUE(WaitUntil([&] { return loaded.count() > 0; }));
  QWebEngineView* view = widget.findChild<QWebEngineView*>("ui_webView");
  ASSERT_TRUE(WaitUntil([&] { return view->title() == "followed"; }));
  Settle(500);
  // The message is built only when the check fails, that is when the list is not empty, so front()
  // has an element.
  EXPECT_TRUE(gBrowser->Opened().empty()) << gBrowser->Opened().front();

  const std::vector<std::string> expected{foreign + "/privacy", foreign + "/help"};
  // Mouse events go to the view's focus proxy, the widget that draws the page. Clicks at y 50, 150
  // and 250 hit the three links in order, and only the two to the foreign host are expected in the
  // record.
  for (int y : {50, 150, 250}) QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(50, y));
  // Waits for at least two addresses, then settles so that any extra address would also show
  // before the exact comparison.
  ASSERT_TRUE(WaitUntil([&] { return gBrowser->Opened().size() >= expected.size(); }));
  Settle(500);
  EXPECT_EQ(expected, gBrowser->Opened());
  EXPECT_EQ("ui_loginPage", CurrentName(&widget));
  // The view itself never followed a link and stays on the sign-in page.
  EXPECT_EQ(kPagePath, view->url().path().toStdString());
}

TEST_F(LoginWidgetOAuthTest, TheViewShowsOnlyTheProvidersOrigin) {
  const std::string otherPort = Listener("other-port", "127.0.0.1", true);
  QWebEngineProfile profile;
  ExtendedWebPage page(&profile, nullptr);
  // The rows compare each address with the home page's origin: scheme, host and port.
  page.setHome(QUrl(QString::fromStdString(Url(kPagePath))));
  const QUrl home(QString::fromStdString(Url("/")));
  // The test server's port, used to build addresses that differ from home in one part at a time.
  const int port = home.port();
  const struct {
    std::string url;
    bool shown;
  } rows[] = {
      {Url("/o/other"), true},
      {"https://127.0.0.1:" + std::to_string(port) + "/x", true},
      {otherPort + kPagePath, false},
      {"https://127.0.0.1/x", false},
      {"http://127.0.0.1:" + std::to_string(port) + "/x", false},
      {"https://127.0.0.2:" + std::to_string(port) + "/x", false},
  };
  // The rows show that any path on the home origin may be shown, but not another port, the default
  // port, plain HTTP or another host.
  for (const auto& row : rows) EXPECT_EQ(row.shown, page.mayShow(QUrl(QString::fromStdString(row.url)))) << row.url;
}

TEST_F(LoginWidgetOAuthTest, TheBrowserPageOpensTheDesktopBrowserAndTakesAPastedCode) {
  Session session;
  Codes codes;
  // Shift held before the window exists: the browser page, and no request
  // of the embedded page.
  ASSERT_EQ(0, QProcess::execute("xdotool", {"keydown", "shift"}));
  LoginDlg dialog(nullptr);
  ASSERT_EQ(0, QProcess::execute("xdotool", {"keyup", "shift"}));
  LoginWidgetOAuth* widget = dialog.loginWidget();
  EXPECT_EQ("ui_alternatePage", CurrentName(widget));
  QSignalSpy accepted(&dialog, &QDialog::accepted);
  EXPECT_TRUE(WaitUntil([&] { return dialog.isVisible(); }, 1000));

  widget->findChild<QPushButton*>("ui_launchBrowserButton")->click();
  ASSERT_TRUE(WaitUntil([&] { return gBrowser->Opened().size() == 1; }, 5000));
  const std::string scope = QUrl::toPercentEncoding(QString::fromStdString(OverrideKeys::GetString("OAuthScopes")),
                                                    "+/:").toStdString();
  // The browser address carries the client id, the same encoded scopes, hl=en, response_type=code
  // and an out-of-band redirect URI.
  EXPECT_EQ(OverrideKeys::GetString("BrowserOauthUrl") + "?client_id=brellow-locker-test&scope=" + scope +
                "&hl=en&response_type=code&redirect_uri=urn:ietf:wg:oauth:2.0:oob",
            gBrowser->Opened()[0]);
  // Latin-American Spanish is not named to the provider.
  TheConfig->SetConfigLanguage("es_419");
  widget->findChild<QPushButton*>("ui_launchBrowserButton")->click();
  // Switched back straight after the click, so the address must be built during the click.
  TheConfig->SetConfigLanguage("en");
  ASSERT_TRUE(WaitUntil([&] { return gBrowser->Opened().size() == 2; }, 5000));
  EXPECT_EQ(std::string::npos, gBrowser->Opened()[1].find("hl="));
  // Neither launch made any request to the embedded sign-in page.
  EXPECT_TRUE(PageRequests().empty());

  // An empty code goes to the session as it is; the session refuses it.
  ExpectedErrors refused{"/o/oauth2/token using invalid path", "Auth failed - response: invalid_grant"};
  widget->findChild<QPushButton*>("ui_submitOauthCode")->click();
  ASSERT_TRUE(WaitUntil([&] { return CurrentName(widget) == "ui_disconnectPage"; }));
  // The empty field is emitted as one empty code.
  EXPECT_EQ(std::vector<std::string>{""}, codes.codes);

  // Retry keeps to the browser page; a real code signs in.
  widget->findChild<QDialogButtonBox*>("ui_disconnectButtonBox")->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ("ui_alternatePage", CurrentName(widget));
  const std::string code = AuthorizationCode();
  widget->findChild<QLineEdit*>("ui_oauthCodeLineEdit")->setText(QString::fromStdString(code));
  widget->findChild<QPushButton*>("ui_submitOauthCode")->click();
  // The spinner shows as soon as the code is submitted.
  EXPECT_EQ("ui_spinnerPage", CurrentName(widget));
  ASSERT_TRUE(WaitUntil([&] { return accepted.count() == 1; })) << CurrentName(widget);
  EXPECT_EQ(code, codes.codes.back());
}

TEST_F(LoginWidgetOAuthTest, ShiftAtRetryOrTheKeySequenceLeadToTheBrowserPage) {
  NextPage("<html><body><p>Sign in</p></body></html>");
  {
    LoginWidgetOAuth widget(nullptr);
    widget.show();
    ASSERT_TRUE(WaitUntil([&] { return CurrentName(&widget) == "ui_loginPage"; }));
    // Puts the widget on the failure page directly, without a real load failure.
    widget.onError("Load failed");
    // Shift is held only around the click on Retry.
    ASSERT_EQ(0, QProcess::execute("xdotool", {"keydown", "shift"}));
    widget.findChild<QDialogButtonBox*>("ui_disconnectButtonBox")->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(0, QProcess::execute("xdotool", {"keyup", "shift"}));
    EXPECT_EQ("ui_alternatePage", CurrentName(&widget));
  }
  NextPage("<html><body><p>Sign in</p></body></html>");
  LoginWidgetOAuth widget(nullptr);
  widget.show();
  ASSERT_TRUE(WaitUntil([&] { return CurrentName(&widget) == "ui_loginPage"; }));
  // Sends each key press straight to the widget. The key code is the upper-case letter's Unicode
  // value, which matches Qt's letter key codes, and the text is the letter as typed.
  auto type = [&](const QString& keys) {
    for (QChar key : keys) {
      QKeyEvent press(QEvent::KeyPress, key.toUpper().unicode(), Qt::NoModifier, key);
      QCoreApplication::sendEvent(&widget, &press);
    }
  };
  // A wrong key on the way starts the sequence over.
  type("browsexrlog");
  EXPECT_EQ("ui_loginPage", CurrentName(&widget));
  type("browserlog");
  EXPECT_EQ("ui_alternatePage", CurrentName(&widget));
  // For good: Retry stays there.
  widget.startWebLogin();
  EXPECT_EQ("ui_alternatePage", CurrentName(&widget));
}

TEST_F(LoginWidgetOAuthTest, EveryResultShowsItsPage) {
  // Declared first, so it is live for the whole test.
  ExpectedErrors dumps("");
  NextPage("<html><body><p>Sign in</p></body></html>");
  LoginDlg dialog(nullptr);
  LoginWidgetOAuth* widget = dialog.loginWidget();
  ASSERT_TRUE(WaitUntil([&] { return CurrentName(widget) == "ui_loginPage"; }));
  // When BRELLOW_SCREENSHOTS names a folder, rows with a screenshot name are captured there as PNG
  // files.
  const char* screenshots = getenv("BRELLOW_SCREENSHOTS");

  // Each row pairs a result value with its page: the exact title, the start of the text (matched
  // as a prefix), and the label of the second button, empty when that button stays hidden. Values
  // 1, 15 and 16 share one generic message that contains the number.
  struct Row {
    int result;
    std::string title;
    std::string text;
    std::string secondary;
    const char* screenshot;
  } rows[] = {
      {0, "Couldn't connect to Korvane Quilm.", "Check your Internet connection and try again.", "", "no-connection"},
      {2, "Login failed", "Incorrect email or password.", "", nullptr},
      {8, "Please visit the Korvane Quilm music player",
       "Please sign in to the Korvane Quilm music player on the web before using Brellow.\nIf you've already signed "
       "in on the web, please be sure to sign in to Brellow with the same Korvane Account.",
       "Go to music player", "not-on-service"},
      {9, "Only two accounts can be used per computer",
       "Two accounts were previously used to sign in to Brellow on this computer.  Only two Korvane accounts can be "
       "used per computer with Brellow.\nVisit our <a href=\"#help\">help page</a> for more information.",
       "", "too-many-accounts"},
      {10, "Unable to authorize this computer",
       "Korvane Quilm allows you to authorize ten devices for use with your music library and you've reached this "
       "limit.  To authorize this computer, please deauthorize one of your other devices.",
       "Go to manage my devices", "too-many-machines"},
      {11, "Login failed", "There was a temporary server error.  Please try logging in again.", "", nullptr},
      {12, "Login failed", "Could not securely save your user information.", "", nullptr},
      {13, "Connection to service failed",
       "The server is currently unavailable. Please try logging in again at a later time.", "", nullptr},
      {14, "Login failed", "Could not identify your computer. <a href=\"", "", nullptr},
      {17, "Upgrade Brellow", "This version of Brellow has been deprecated. Please install a newer version.", "",
       nullptr},
      {18, "Couldn't connect to Korvane Quilm.", "Could not establish a secure connection to Korvane Quilm. <a href=\"",
       "", nullptr},
      {1, "Login failed", "Connection to server failed with error code 1.", "", nullptr},
      {15, "Login failed", "Connection to server failed with error code 15.", "", nullptr},
      {16, "Login failed", "Connection to server failed with error code 16.", "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    // false marks the result as final, so its failure page is shown.
    widget->onLoginAttemptComplete(static_cast<LoginResult>(row.result), false);
    Settle(50);
    ASSERT_EQ("ui_disconnectPage", CurrentName(widget));
    FailurePage page = Failure(widget);
    EXPECT_EQ(row.title, page.title.toStdString());
    EXPECT_EQ(0u, page.text.toStdString().find(row.text)) << page.text.toStdString();
    EXPECT_EQ("Retry", page.retry.toStdString());
    EXPECT_EQ(!row.secondary.empty(), page.secondaryShown);
    if (!row.secondary.empty()) {
      EXPECT_EQ(row.secondary, page.secondary.toStdString());
    }
    if (screenshots != nullptr && row.screenshot != nullptr) {
      // Brought to the front and given time to draw before the whole root window is captured.
      dialog.raise();
      dialog.activateWindow();
      Settle(400);
      QProcess::execute("import", {"-window", "root", QString(screenshots) + "/" + row.screenshot + ".png"});
    }

    // A result the session will retry by itself changes nothing on screen.
    widget->onLoginAttemptComplete(static_cast<LoginResult>(row.result == 0 ? 2 : 0), true);
    EXPECT_EQ(row.title, Failure(widget).title.toStdString());

    // Retry starts a new attempt, without the second button.
    NextPage("<html><body><p>Sign in</p></body></html>");
    widget->findChild<QDialogButtonBox*>("ui_disconnectButtonBox")->button(QDialogButtonBox::Ok)->click();
    // Checked straight after the click: Retry leaves the failure page at once and hides the second
    // button again.
    EXPECT_NE("ui_disconnectPage", CurrentName(widget));
    EXPECT_FALSE(Failure(widget).secondaryShown);
    ASSERT_TRUE(WaitUntil([&] { return CurrentName(widget) == "ui_loginPage"; }));
  }
  // One page request for the first load plus one for each row's Retry.
  EXPECT_EQ(1 + static_cast<int>(sizeof rows / sizeof rows[0]), static_cast<int>(PageRequests().size()));
}

TEST_F(LoginWidgetOAuthTest, OnlyTheSignInPagesOwnCookieIsACode) {
  const std::string foreign = Listener("foreign", "127.0.0.2", true);
  // The sign-in page itself, on HTTPS, loads pictures whose replies set the
  // code cookie: one from another host, one over plain HTTP on the sign-in
  // host (which would match its path).
  const std::string query = "?client_id=brellow-locker-test";
  // Both images request kPagePath with the client id: one on the foreign host and one over plain
  // HTTP on the sign-in host.
  NextPage("<html><body><img src=\"" + foreign + kPagePath + query + "\"><img src=\"" + Locker().HttpUrl() +
           kPagePath + query + "\"><p>Sign in</p></body></html>");
  Codes codes;
  LoginWidgetOAuth widget(nullptr);
  QSignalSpy loaded(&widget, &LoginWidgetOAuth::loadComplete);
  ASSERT_TRUE(WaitUntil([&] { return loaded.count() > 0; }));
  // Three requests in all: the page and its two images.
  ASSERT_TRUE(WaitUntil([&] { return PageRequests().size() == 3; })) << PageRequests().size();
  Settle(1000);
  EXPECT_TRUE(codes.codes.empty());
  EXPECT_EQ("ui_loginPage", CurrentName(&widget));

  // What reaches the widget otherwise: only the sign-in page's own cookie,
  // over HTTPS, of ASCII text, is a code.
  const QUrl page(QString::fromStdString(Url(kPagePath)));
  // Builds an oauth_code cookie with the given value, domain and path.
  auto cookie = [&](const QByteArray& value, const QString& domain, const QString& path) {
    QNetworkCookie made("oauth_code", value);
    made.setDomain(domain);
    made.setPath(path);
    return made;
  };
  const QString host = page.host();
  struct Row {
    const char* name;
    QUrl url;
    QNetworkCookie cookie;
    bool submitted;
  } rows[] = {
      {"the page's own", page, cookie("4/good", host, kPagePath), true},
      {"foreign host", QUrl(QString::fromStdString(foreign + kPagePath)), cookie("4/a", "127.0.0.2", kPagePath),
       false},
      {"plain http page", QUrl(QString::fromStdString(Locker().HttpUrl() + kPagePath)), cookie("4/b", host, kPagePath),
       false},
      {"other path", QUrl(QString::fromStdString(Url("/other"))), cookie("4/c", host, "/other"), false},
      {"path of another page", page, cookie("4/d", host, "/o"), false},
      {"domain cookie", page, cookie("4/e", "." + host, kPagePath), false},
      {"not ASCII", page, cookie("caf\xc3\xa9", host, kPagePath), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    codes.codes.clear();
    // Hands the address and cookie list to the widget directly, without the view.
    widget.onNavigateComplete(row.url, {row.cookie});
    EXPECT_EQ(row.submitted ? 1u : 0u, codes.codes.size());
  }
  // Two codes on the page: both go.
  codes.codes.clear();
  // Every matching cookie is emitted, in list order.
  widget.onNavigateComplete(page, {cookie("4/x", host, kPagePath), cookie("4/y", host, kPagePath)});
  EXPECT_EQ((std::vector<std::string>{"4/x", "4/y"}), codes.codes);
}

}  // namespace
