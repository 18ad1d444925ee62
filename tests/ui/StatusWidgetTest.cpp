/*
 * Checks how StatusWidget drives its two labels and progress bar from a Status: an immediate poll
 * on setStatus, then one timer chain at the status's interval that keeps running while hidden. It
 * also checks that the widget owns and deletes its status, and that link clicks reach the
 * openStatusLink signal rather than the desktop. ScriptedStatus returns whatever fields a test
 * sets and counts its update calls, and BrowserStandIn records any address handed to the desktop.
 * The last tests use a real UploadStatus against TheConfig counters, reset in SetUp.
 */
#include "app/ui/StatusWidget.h"
#include "app/ui/UploadStatus.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/ui/StatusTestSupport.h"

#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

// Stands in for the desktop's browser while it lives: every address the
// program asks it to open is recorded instead.
class BrowserStandIn : public QObject {
  Q_OBJECT

 public:
  // The open slot is registered for each scheme while the object lives. The destructor unregisters
  // them, so the object must outlive the clicks it is meant to catch.
  BrowserStandIn() {
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~BrowserStandIn() override {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }

  // Each address is recorded in its toString form, in the order it was opened.
  QStringList opened;

 public slots:
  void open(const QUrl& url) { opened << url.toString(); }

 private:
  static constexpr const char* kSchemes[] = {"http", "https", "file", ""};
};

namespace {

// A status whose answers the test sets, counting its polls.
class ScriptedStatus : public Status {
 public:
  // A null pointer means no count is kept when the status is destroyed.
  explicit ScriptedStatus(int* destroyed = nullptr) : _destroyed(destroyed) {}
  ~ScriptedStatus() override {
    if (_destroyed != nullptr) ++*_destroyed;
  }

  void update() override { ++updates; }
  // The width is appended so a test can read which width StatusWidget passed: a lower label 283 px
  // wide gives "Working (283)".
  QString getStatusText(const QFont&, int width) const override {
    return statusText + QStringLiteral(" (%1)").arg(width);
  }
  int getProgress() const override { return progress; }
  QString getDetailsHtml(const QFont&, int) const override { return details; }
  int getUpdateIntervalMs() const override { return intervalMs; }
  bool isProgressVisible() const override { return barVisible; }
  bool shouldShow() const override { return shown; }

  // `updates` counts update calls, and the other fields are returned as they are. The 60 s default
  // interval keeps a test from seeing a second poll unless it shortens it.
  int updates = 0;
  QString statusText = "Working";
  QString details;
  int progress = 0;
  int intervalMs = 60000;
  bool barVisible = true;
  bool shown = true;

 private:
  int* _destroyed;
};

class StatusWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngineForStatus(); }

  // Children are found by object name. A missing name gives null, which the tests dereference.
  QLabel* Label(const char* name) { return _widget.findChild<QLabel*>(name); }
  QProgressBar* Bar() { return _widget.findChild<QProgressBar*>("ui_statusProgressBar"); }

  // The widget is built with the fixture, before SetUp runs, and it has no parent.
  StatusWidget _widget{nullptr};
};

// With no status, the form's placeholder texts and the default bar stay as they are, and
// updateStatus emits nothing.
TEST_F(StatusWidgetTest, WithoutAStatusItShowsItsFormAndNeverPolls) {
  QSignalSpy updated(&_widget, &StatusWidget::statusUpdated);
  _widget.updateStatus();
  QTest::qWait(50);
  EXPECT_EQ(Label("ui_statusLabel")->text(), "TextLabel");
  EXPECT_EQ(Label("ui_bottomStatusLabel")->text(), "TextLabel");
  EXPECT_EQ(Bar()->value(), 0);
  EXPECT_EQ(Bar()->maximum(), 100);
  EXPECT_FALSE(Bar()->isTextVisible());
  EXPECT_EQ(_widget.getStatus(), nullptr);
  EXPECT_EQ(updated.count(), 0);
}

TEST_F(StatusWidgetTest, APollShowsTextsBarAndVisibility) {
  auto* status = new ScriptedStatus;
  status->details = "<a href=\"pause\">Pause</a><br>";
  QSignalSpy updated(&_widget, &StatusWidget::statusUpdated);
  _widget.show();
  _widget.setStatus(status);

  // setStatus polls once at once: one update call and one statusUpdated signal.
  EXPECT_EQ(status->updates, 1);
  ASSERT_EQ(updated.count(), 1);
  // The upper text is wrapped to the lower label's width.
  EXPECT_EQ(Label("ui_statusLabel")->text(),
            QStringLiteral("Working (%1)").arg(Label("ui_bottomStatusLabel")->width()));
  EXPECT_EQ(Label("ui_bottomStatusLabel")->text(), status->details);

  // A progress of -1 makes the bar busy (range 0..0, with its value unchecked). Other values are
  // clamped to 0..100: 150 shows 100 and -7 shows 0.
  const struct {
    int progress;
    int minimum;
    int maximum;
    int value;
  } bars[] = {{-1, 0, 0, -1}, {40, 0, 100, 40}, {150, 0, 100, 100}, {-7, 0, 100, 0}, {100, 0, 100, 100}};
  for (const auto& b : bars) {
    SCOPED_TRACE(b.progress);
    status->progress = b.progress;
    _widget.updateStatus();
    EXPECT_EQ(Bar()->minimum(), b.minimum);
    EXPECT_EQ(Bar()->maximum(), b.maximum);
    if (b.value >= 0) {
      EXPECT_EQ(Bar()->value(), b.value);
    }
  }

  // Hiding the bar leaves the widget itself visible.
  status->barVisible = false;
  _widget.updateStatus();
  EXPECT_FALSE(Bar()->isVisible());
  EXPECT_TRUE(_widget.isVisible());
  status->barVisible = true;
  _widget.updateStatus();
  EXPECT_TRUE(Bar()->isVisible());
}

// Polling goes on while hidden, so a hidden widget comes back by itself.
TEST_F(StatusWidgetTest, AHiddenWidgetReappearsByItself) {
  // With shown false, the first poll hides the widget. The 10 ms interval lets the loop see it
  // come back quickly, and the growing update count shows that polling went on while it was
  // hidden.
  auto* status = new ScriptedStatus;
  status->intervalMs = 10;
  status->shown = false;
  _widget.show();
  _widget.setStatus(status);
  EXPECT_FALSE(_widget.isVisible());

  const int before = status->updates;
  status->shown = true;
  EXPECT_TRUE(ProcessEventsUntil([&] { return _widget.isVisible(); }));
  EXPECT_GT(status->updates, before);
}

// Each poll arms exactly one next poll: one setStatus gives one chain.
TEST_F(StatusWidgetTest, PollsFollowTheStatusIntervalInOneChain) {
  // Five polls are the immediate one plus four timer polls, so the lower bound is 4*100*95/100 - 5
  // = 375 ms; two chains would get there in about 200 ms.
  const int interval = 100;
  auto* status = new ScriptedStatus;
  status->intervalMs = interval;
  QElapsedTimer clock;
  clock.start();
  _widget.setStatus(status);
  ASSERT_TRUE(ProcessEventsUntil([&] { return status->updates >= 5; }));
  // Four more polls take four intervals (coarse timers may fire 5 % early);
  // a second chain would take two.
  EXPECT_GE(clock.elapsed(), 4 * interval * 95 / 100 - 5);
}

// The same pointer given twice is kept and polled once per call. A new pointer deletes the old
// one, and setStatus(nullptr) deletes the current one.
TEST_F(StatusWidgetTest, SettingTheSameStatusAgainKeepsItAndPollsOnce) {
  int destroyed = 0;
  auto* status = new ScriptedStatus(&destroyed);
  _widget.setStatus(status);
  _widget.setStatus(status);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(status->updates, 2);

  _widget.setStatus(new ScriptedStatus);
  EXPECT_EQ(destroyed, 1);
  {
    StatusWidget owner(nullptr);
    int ownedDestroyed = 0;
    owner.setStatus(new ScriptedStatus(&ownedDestroyed));
    owner.setStatus(nullptr);
    EXPECT_EQ(ownedDestroyed, 1);
  }
}

// Going out of scope, the widget deletes the status it holds.
TEST_F(StatusWidgetTest, TheWidgetDestroysItsStatus) {
  int destroyed = 0;
  {
    StatusWidget widget(nullptr);
    widget.setStatus(new ScriptedStatus(&destroyed));
  }
  EXPECT_EQ(destroyed, 1);
}

// A click on a link in either label is a command for the owner, never a
// page for the browser.
TEST_F(StatusWidgetTest, LinksGoToTheOwnerAndNeverToTheBrowser) {
  BrowserStandIn browser;
  auto* status = new ScriptedStatus;
  status->statusText = "<a href=\"canceldownload\">Cancel</a>";
  status->details = "<a href=\"pause\">Pause</a>";
  QSignalSpy links(&_widget, &StatusWidget::openStatusLink);
  _widget.resize(300, 120);
  _widget.show();
  _widget.setStatus(status);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&_widget));

  // Both labels must leave openExternalLinks off. The click lands 8 px in from the left, on the
  // line's centre or half a line above the bottom for a bottom-aligned label, which is where the
  // link word sits.
  for (const char* name : {"ui_statusLabel", "ui_bottomStatusLabel"}) {
    QLabel* label = Label(name);
    EXPECT_FALSE(label->openExternalLinks());
    // The link is the label's first word.
    const QRect text = label->contentsRect();
    const int lineHeight = label->fontMetrics().height();
    const int y = (label->alignment() & Qt::AlignBottom) ? text.bottom() - lineHeight / 2 : text.center().y();
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(text.left() + 8, y));
  }
  // The indexing is guarded, so a missing signal fails the count check instead of reading out of
  // range.
  EXPECT_EQ(links.count(), 2);
  if (links.count() == 2) {
    EXPECT_EQ(links[0][0].toString(), "canceldownload");
    EXPECT_EQ(links[1][0].toString(), "pause");
  }
  EXPECT_TRUE(browser.opened.isEmpty()) << browser.opened.join(" ").toStdString();
}

// What a user sees of an upload on the status page.
TEST_F(StatusWidgetTest, AnUploadOnTheStatusPage) {
  // 1,200 of 2,500 gives 48 % by integer division. With files-with-errors at 0, the "2 songs
  // couldn't be uploaded" link comes from the scan failure count.
  TheConfig->SetMusicEstimationStatus(2500);
  TheConfig->SetMusicFilesUploaded(1200);
  TheConfig->SetMusicFilesWithErrors(0);
  TheConfig->SetScanFailureCount(2);
  _widget.resize(400, 120);
  _widget.show();
  _widget.setStatus(new UploadStatus);

  EXPECT_EQ(Label("ui_statusLabel")->text(), "1,200 of 2,500 songs uploaded...");
  EXPECT_EQ(Label("ui_bottomStatusLabel")->text(),
            "<a href=\"troubleshoot\">2 songs couldn't be uploaded</a><br/><a href=\"pause\">Pause</a><br>");
  EXPECT_TRUE(Bar()->isVisible());
  EXPECT_EQ(Bar()->value(), 48);
  EXPECT_TRUE(_widget.isVisible());

  // In the completed state the details are empty and the bar is hidden.
  TheConfig->SetMusicFilesUploaded(2500);
  TheConfig->SetScanFailureCount(0);
  _widget.updateStatus();
  EXPECT_EQ(Label("ui_statusLabel")->text(), "Last upload complete:<br/>2,500 songs");
  EXPECT_EQ(Label("ui_bottomStatusLabel")->text(), "");
  EXPECT_FALSE(Bar()->isVisible());

  // Source 1 makes shouldShow false, so the next poll hides the whole widget.
  TheConfig->SetMusicFilesSharing(1);
  _widget.updateStatus();
  EXPECT_FALSE(_widget.isVisible());
}

// The shared texts of both statuses.
TEST_F(StatusWidgetTest, SongCountsAndThePauseLink) {
  const struct {
    int count;
    bool newSongs;
    const char* text;
  } counts[] = {
      {0, true, "0 new songs"},  {1, true, "1 new song"},  {2, true, "2 new songs"},   {1234, true, "1,234 new songs"},
      {0, false, "0 songs"},     {1, false, "1 song"},     {-1, false, "-1 songs"},   {1234567, false, "1,234,567 songs"},
  };
  // Only a count of 1 takes the singular: -1 reads "-1 songs", and large counts are grouped with
  // commas.
  for (const auto& c : counts) EXPECT_EQ(Status::getSongCountText(c.count, c.newSongs).toStdString(), c.text);

  ScriptedStatus status;
  EXPECT_EQ(status.getPauseUiHtml().toStdString(), "<a href=\"pause\">Pause</a><br>");
  // With only the upload flag paused, each call logs the flag-mismatch error once (two calls, two
  // records) and still shows Resume. Once both flags agree, no error is expected.
  TheConfig->SetUserUploadsPaused(true);
  {
    ExpectedErrors expected("TheConfig->GetUserUploadsPaused() == TheConfig->GetUserDownloadsPaused()");
    EXPECT_EQ(status.getPauseUiHtml().toStdString(), "<a href=\"pause\">Resume</a><br>");
    EXPECT_EQ(status.getPauseUiHtml().toStdString(), "<a href=\"pause\">Resume</a><br>");
    EXPECT_EQ(expected.Seen(), 2u);
  }
  TheConfig->SetUserDownloadsPaused(true);
  EXPECT_EQ(status.getPauseUiHtml().toStdString(), "<a href=\"pause\">Resume</a><br>");
}

}  // namespace

#include "StatusWidgetTest.moc"
