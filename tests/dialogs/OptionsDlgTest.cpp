/*
 * Tests OptionsDlg, the tabbed settings dialog, by opening it on a requested tab over a
 * configuration set in SetUp, then finding its child widgets by object name and checking which
 * pages appear, what they show, and what Apply, Cancel, links and buttons store in TheConfig or
 * emit. The fixture resets every configuration value the tests read before each test, so one
 * test's Apply does not leak into the next. Engine reports are collected by the fixture's recorder
 * and read with Take(). Steps expected to log errors or assertions are wrapped in ExpectedErrors
 * scopes. The About test replaces the desktop's URL handlers and the crash report callback, and
 * clears both at its end.
 */
#include "app/dialogs/AboutDlg.h"
#include "app/dialogs/DownloadWidget.h"
#include "app/dialogs/OptionsDlg.h"
#include "app/dialogs/UploadEducationWidget.h"
#include "app/ui/AppUtils.h"
#include "tests/dialogs/DialogTestSupport.h"
#include "tests/dialogs/EngineSignalRecorder.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/ui/StatusTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

class OptionsDlgTest : public ::testing::Test {
 protected:
  // Source 0 is the one shown as "Folders", INT_MAX shows as "Fastest possible", filtering
  // podcasts out leaves the podcast box unticked, and manual sync off leaves automatic upload
  // ticked; the tests below rely on each of these starting values.
  void SetUp() override {
    StartEngineForStatus();
    QApplication::setApplicationDisplayName("Brellow");
    TheConfig->SetMusicFilesSharing(0);
    TheConfig->SetSharedMusicFolders({});
    TheConfig->SetManualSync(false);
    TheConfig->SetFilterOutPodcasts(true);
    TheConfig->SetUserAllowedBandwidthKbps(INT_MAX);
    // The folders page starts browsing there.
    QDir().mkpath(QDir::homePath() + "/Music");
  }

  // The raw int is cast to TabName so that cases can also request values that are not pages, such
  // as 77; the tests expect the dialog to be visible as soon as it is constructed.
  static std::unique_ptr<OptionsDlg> Open(int tab) {
    return std::unique_ptr<OptionsDlg>(new OptionsDlg(static_cast<OptionsDlg::TabName>(tab)));
  }
  static QTabWidget* Tabs(OptionsDlg& dialog) { return dialog.findChild<QTabWidget*>("ui_tabWidget"); }
  // Lists the pages by object name in tab order, which is compared against the folders and none
  // layouts below.
  static std::vector<std::string> Pages(OptionsDlg& dialog) {
    std::vector<std::string> pages;
    for (int i = 0; i < Tabs(dialog)->count(); ++i) pages.push_back(Tabs(dialog)->widget(i)->objectName().toStdString());
    return pages;
  }
  static std::string Current(OptionsDlg& dialog) { return Tabs(dialog)->currentWidget()->objectName().toStdString(); }
  // Only Apply and Cancel are used; both come from the dialog's ui_buttonBox.
  static QAbstractButton* Button(OptionsDlg& dialog, QDialogButtonBox::StandardButton which) {
    return dialog.findChild<QDialogButtonBox*>("ui_buttonBox")->button(which);
  }
  static QComboBox* Bandwidth(OptionsDlg& dialog) { return dialog.findChild<QComboBox*>("ui_bandwidthDropDown"); }
  static QCheckBox* Podcasts(OptionsDlg& dialog) { return dialog.findChild<QCheckBox*>("ui_includePodcasts"); }

  // Records what the dialog sends to the engine as text such as "podcasts:0"; tests read it with
  // Take().
  EngineSignalRecorder _engine;
};

// The music source decides the pages and the advanced tab's lines; the
// initial tab is the requested one when it is there, else the first.
TEST_F(OptionsDlgTest, TabsFollowTheMusicSource) {
  // With a known source the upload page leads; with source 1, -1 or any unknown value the
  // education page takes its place.
  const std::vector<std::string> folders = {"ui_uploadTab", "ui_downloadTab", "ui_advancedTab", "ui_aboutTab"};
  const std::vector<std::string> none = {"ui_uploadEducationTab", "ui_downloadTab", "ui_advancedTab", "ui_aboutTab"};
  // Each case gives the stored source, the requested tab, the expected pages and current page, the
  // advanced tab's location line (nullptr when hidden) and whether the podcast box shows. For
  // example {2, 103} shows the iTunes line with the podcast box and lands on ui_aboutTab, while
  // {0, 77} falls back to the first page, ui_uploadTab.
  const struct {
    int source;
    int tab;
    std::vector<std::string> pages;
    std::string current;
    const char* line;
    bool podcasts;
  } cases[] = {
      {0, 104, folders, "ui_uploadTab", "Location of my music collection: Folders - <a href=\"#\">Change</a>", false},
      {4, 105, folders, "ui_downloadTab", "Location of my music collection: Folders - <a href=\"#\">Change</a>", false},
      {2, 103, folders, "ui_aboutTab", "Location of my music collection: iTunes - <a href=\"#\">Change</a>", true},
      {3, 102, folders, "ui_advancedTab",
       "Location of my music collection: Windows Media Player - <a href=\"#\">Change</a>", false},
      {1, 100, none, "ui_uploadEducationTab", nullptr, false},
      {-1, 101, none, "ui_uploadEducationTab", nullptr, false},
      {0, 101, folders, "ui_uploadTab", "Location of my music collection: Folders - <a href=\"#\">Change</a>", false},
      {0, 77, folders, "ui_uploadTab", "Location of my music collection: Folders - <a href=\"#\">Change</a>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " " + std::to_string(c.tab));
    // The upload tab knows no page for a source never chosen.
    std::unique_ptr<ExpectedErrors> unchosen;
    // The guard is declared before Open so that the logs count as expected; resetting it each
    // iteration ends the previous case's guard and leaves the other sources without one.
    if (c.source == -1) unchosen.reset(new ExpectedErrors({"Unknown music sharing type", "Assertion failure <false>"}));
    TheConfig->SetMusicFilesSharing(c.source);
    auto dialog = Open(c.tab);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Pages(*dialog), c.pages);
    EXPECT_EQ(Current(*dialog), c.current);
    auto* line = dialog->findChild<QLabel*>("ui_whereKeepMusicText");
    // The line is hidden exactly when the case expects none.
    EXPECT_EQ(line->isHidden(), c.line == nullptr);
    if (c.line != nullptr) {
      EXPECT_EQ(line->text().toStdString(), c.line);
    }
    EXPECT_EQ(Podcasts(*dialog)->isHidden(), !c.podcasts);
    // SetUp filters podcasts out, so the box is never ticked, even for the one source that shows
    // it.
    EXPECT_FALSE(Podcasts(*dialog)->isChecked());
    EXPECT_EQ(dialog->windowTitle(), "Brellow");
  }

  // An out-of-range source such as 9 is reported the same way as -1 and also gets the education
  // page.
  ExpectedErrors expected({"Unknown music sharing type", "Assertion failure <false>"});
  TheConfig->SetMusicFilesSharing(9);
  auto dialog = Open(100);
  EXPECT_EQ(Pages(*dialog), none);
}

// The stored rate picks the fastest choice it allows; a rate below every
// choice keeps the slowest, not "no limit".
TEST_F(OptionsDlgTest, BandwidthChoiceFollowsTheStoredRate) {
  // Each case gives the stored rate, the choice shown and the rate Apply writes back. For example,
  // 700 sits between 512 and 1024, so "512 kbps (Medium)" is shown and Apply stores 512 rather
  // than 700; 100 and 0 fall below every choice and still get 128; -5 shows "Fastest possible" and
  // Apply stores INT_MAX.
  const struct {
    int stored;
    const char* shown;
    int applied;
  } cases[] = {
      {INT_MAX, "Fastest possible", INT_MAX}, {700, "512 kbps (Medium)", 512}, {1024, "1024 kbps (Fast)", 1024},
      {128, "128 kbps (Slowest)", 128},       {100, "128 kbps (Slowest)", 128}, {0, "128 kbps (Slowest)", 128},
      {-5, "Fastest possible", INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TheConfig->SetUserAllowedBandwidthKbps(c.stored);
    auto dialog = Open(102);
    EXPECT_EQ(Bandwidth(*dialog)->currentText().toStdString(), c.shown);
    // Apply replaces the stored rate with the choice's rate and leaves the dialog open.
    Button(*dialog, QDialogButtonBox::Apply)->click();
    EXPECT_EQ(TheConfig->GetUserAllowedBandwidthKbps(), c.applied);
    EXPECT_TRUE(dialog->isVisible());
  }
  // A bandwidth change alone sends nothing to the engine.
  EXPECT_TRUE(_engine.Take().empty());
}

// Apply stores what changed: the podcast choice goes to the engine once
// per change, an automatic-upload change restarts the engine and closes
// the dialog; Cancel stores nothing.
TEST_F(OptionsDlgTest, ApplyStoresAndReports) {
  // Source 2 is the only one that shows the podcast box.
  TheConfig->SetMusicFilesSharing(2);
  {
    auto dialog = Open(102);
    QSignalSpy restarts(dialog.get(), &OptionsDlg::restartPeer);
    // Ticking the box means podcasts are included, so Apply clears FilterOutPodcasts and reports
    // "podcasts:0". The second Apply, with nothing changed, sends nothing and triggers no restart.
    Podcasts(*dialog)->setChecked(true);
    Button(*dialog, QDialogButtonBox::Apply)->click();
    EXPECT_FALSE(TheConfig->GetFilterOutPodcasts());
    EXPECT_EQ(_engine.Take(), std::vector<std::string>({"podcasts:0"}));
    Button(*dialog, QDialogButtonBox::Apply)->click();
    EXPECT_TRUE(_engine.Take().empty());
    EXPECT_EQ(restarts.size(), 0);
    EXPECT_TRUE(dialog->isVisible());
  }
  {
    auto dialog = Open(102);
    // The first block's Apply is still stored, so podcasts are already included here. Cancel drops
    // the podcast, bandwidth and automatic-upload edits, emits finished once and hides the dialog.
    Podcasts(*dialog)->setChecked(false);
    Bandwidth(*dialog)->setCurrentIndex(3);
    dialog->findChild<QCheckBox*>("ui_autoUploadCheckbox")->setChecked(false);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    Button(*dialog, QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(TheConfig->GetFilterOutPodcasts());
    EXPECT_EQ(TheConfig->GetUserAllowedBandwidthKbps(), INT_MAX);
    EXPECT_FALSE(TheConfig->GetManualSync());
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(dialog->isVisible());
  }
  {
    auto dialog = Open(102);
    QSignalSpy restarts(dialog.get(), &OptionsDlg::restartPeer);
    // Unticking automatic upload stores manual sync, emits restartPeer once with false, and
    // accepts and closes the dialog in the same click.
    dialog->findChild<QCheckBox*>("ui_autoUploadCheckbox")->setChecked(false);
    Button(*dialog, QDialogButtonBox::Apply)->click();
    EXPECT_TRUE(TheConfig->GetManualSync());
    ASSERT_EQ(restarts.size(), 1);
    EXPECT_FALSE(restarts[0][0].toBool());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
  }
}

// The links and buttons that report to the main window.
TEST_F(OptionsDlgTest, ReportsToTheMainWindow) {
  {
    auto dialog = Open(102);
    QSignalSpy rerun(dialog.get(), &OptionsDlg::rerunUploadSetupWizard);
    // The signal is emitted directly with the "#" href that the line's Change link carries,
    // because source 0 from SetUp shows the line.
    emit dialog->findChild<QLabel*>("ui_whereKeepMusicText")->linkActivated("#");
    EXPECT_EQ(rerun.size(), 1);
    EXPECT_TRUE(dialog->isVisible());

    QSignalSpy player(dialog.get(), &OptionsDlg::showZephrin);
    dialog->findChild<QPushButton*>("ui_zephrinButton")->click();
    EXPECT_EQ(player.size(), 1);

    QSignalSpy downloads(dialog.get(), &OptionsDlg::startDownload);
    emit dialog->findChild<DownloadWidget*>("ui_downloadTab")->startDownload(true, true);
    EXPECT_EQ(downloads.size(), 1);

    // visibleAtSignOut ends up false only if the dialog was already hidden and showLogin was true
    // when signOut fired.
    bool visibleAtSignOut = true;
    QObject::connect(dialog.get(), &OptionsDlg::signOut,
                     [&](bool showLogin) { visibleAtSignOut = dialog->isVisible() || !showLogin; });
    dialog->findChild<QPushButton*>("ui_signOutButton")->click();
    EXPECT_FALSE(visibleAtSignOut);
  }
  // Source 1 brings up the education page, whose start button is forwarded as
  // rerunUploadSetupWizard.
  TheConfig->SetMusicFilesSharing(1);
  auto dialog = Open(100);
  QSignalSpy rerun(dialog.get(), &OptionsDlg::rerunUploadSetupWizard);
  emit dialog->findChild<UploadEducationWidget*>("ui_uploadEducationTab")->startUploadClicked();
  EXPECT_EQ(rerun.size(), 1);
}

// Opens URLs for the test instead of the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Each URL passed to open, as text and in order.
  std::vector<std::string> urls;
 public slots:
  // QDesktopServices calls this slot by its name "open", so it has to stay a slot with this
  // signature.
  void open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }
};

// The About page's version, its links matched exactly, and the crash
// report only on its own tab.
TEST_F(OptionsDlgTest, AboutPage) {
  UrlRecorder opened;
  // With these handlers in place, every file, http or https URL the dialog opens is recorded here
  // instead of launching a program.
  for (const char* scheme : {"file", "http", "https"}) QDesktopServices::setUrlHandler(scheme, &opened, "open");
  int requests = 0;
  // ++requests is positive on every call, so each request reports success and increments the
  // count.
  AboutDlg::setCrashReportRequest([&requests] { return ++requests > 0; });

  auto dialog = Open(103);
  auto* about = dialog->findChild<AboutDlg*>("ui_about");
  EXPECT_EQ(about->findChild<QLabel*>("ui_appVersionText")->text(), "Version 1.0.467.4929");
  auto* text = about->findChild<QLabel*>("ui_longText");
  EXPECT_TRUE(text->text().contains("href=\"#thirdparty\""));
  // Link names are compared exactly: a different case, a trailing space or a missing '#' opens
  // nothing.
  for (const char* link : {"#Terms", "#terms ", "terms", "#thirdParty"}) emit text->linkActivated(link);
  EXPECT_TRUE(opened.urls.empty());
  emit text->linkActivated("#thirdparty");
  ASSERT_EQ(opened.urls.size(), 1u);
  // The third-party notice is a local file in the program folder under the engine's root.
  EXPECT_EQ(opened.urls[0], "file://" + EngineProcess::Start().Root() + "/program/thirdparty.html");
  {
    // The test's program folder lists no language for the help pages.
    ExpectedErrors noLanguages("Assertion failure <false>");
    // Terms and privacy open the help URLs that AppUtils builds for 10 and 9, in that order.
    emit text->linkActivated("#terms");
    emit text->linkActivated("#privacy");
    ASSERT_EQ(opened.urls.size(), 3u);
    EXPECT_EQ(opened.urls[1], AppUtils::GetHelpUrl(10).toString().toStdString());
    EXPECT_EQ(opened.urls[2], AppUtils::GetHelpUrl(9).toString().toStdString());
  }

  // keyClick goes to the active window, so the dialog is activated before each Ctrl+Alt+C. On the
  // About tab the shortcut sends a crash report, and the recorded message box reads as
  // title|text|button.
  QApplication::setActiveWindow(dialog.get());
  auto seen = std::make_shared<std::string>();
  AnswerNextMessageBox(seen);
  QTest::keyClick(dialog.get(), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(*seen, "Brellow|Report sent successfully!|OK");

  // On another tab the same shortcut does nothing, so the request count stays at 1.
  Tabs(*dialog)->setCurrentIndex(0);
  QApplication::setActiveWindow(dialog.get());
  QTest::keyClick(dialog.get(), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(requests, 1);

  // A request that returns false produces the failure message instead.
  AboutDlg::setCrashReportRequest([] { return false; });
  Tabs(*dialog)->setCurrentWidget(dialog->findChild<QWidget*>("ui_aboutTab"));
  QApplication::setActiveWindow(dialog.get());
  AnswerNextMessageBox(seen);
  QTest::keyClick(dialog.get(), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(*seen, "Brellow|Report sent unsuccessfully!|OK");
  // The callback and the URL handlers are cleared so that later tests in the process reach the
  // real ones.
  AboutDlg::setCrashReportRequest(nullptr);
  for (const char* scheme : {"file", "http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace

#include "OptionsDlgTest.moc"
