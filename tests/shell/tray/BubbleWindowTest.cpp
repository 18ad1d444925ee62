#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

#include "app/shell/BubbleWindow.h"

namespace {

QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

QImage Picture(const char* name, bool flipped) {
  QImage image = QImage(name).convertToFormat(QImage::Format_ARGB32);
  return flipped ? image.mirrored(false, true) : image;
}

struct Placement {
  const char* where;
  QRect tray;
  const char* picture;
  bool flipped;
  int pointer;
};

// The bubble's pointer sits over the icon's centre; the balloon hangs below
// an icon in the upper half of the screen and stands above one in the lower
// half, 5 pixels from it either way.
TEST(BubbleWindow, PointsAtTheIconFromEitherSideAndFlipsInTheLowerHalf) {
  const QRect a = Available();
  const QPoint centre((a.left() + a.right()) / 2, (a.top() + a.bottom()) / 2);
  const Placement cases[] = {
      {"top right", QRect(a.right() - 100, a.top(), 22, 22), ":/img/BubbleWindowBackgroundLeft.png", false, 309},
      {"bottom left", QRect(a.left() + 60, a.bottom() - 21, 22, 22), ":/img/BubbleWindowBackgroundRight.png", true, 42},
      {"top left", QRect(a.left() + 60, a.top(), 22, 22), ":/img/BubbleWindowBackgroundRight.png", false, 42},
      // A centre on the screen's centre counts as the right and lower half.
      {"centre", QRect(centre.x() - 10, centre.y() - 10, 21, 21), ":/img/BubbleWindowBackgroundLeft.png", true, 309},
  };
  for (const Placement& c : cases) {
    SCOPED_TRACE(c.where);
    BubbleWindow bubble(nullptr, c.tray, "Message");
    const int trayX = (c.tray.left() + c.tray.right()) / 2;
    EXPECT_EQ(Picture(c.picture, c.flipped),
              bubble.pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(QSize(354, 111), bubble.size());
    EXPECT_EQ(trayX - c.pointer, bubble.x());
    QMargins margins = bubble.findChild<QVBoxLayout*>("ui_layout")->contentsMargins();
    if (c.flipped) {
      EXPECT_EQ(c.tray.top() - 5, bubble.geometry().bottom() + 1);
      EXPECT_EQ(28, margins.bottom());
      EXPECT_NE(28, margins.top());
    } else {
      EXPECT_EQ(c.tray.bottom() + 5, bubble.y() - 1);
      EXPECT_EQ(28, margins.top());
    }
    // The transparent corners are not part of the window.
    EXPECT_FALSE(bubble.mask().contains(QPoint(0, c.flipped ? 110 : 0)));
    EXPECT_TRUE(bubble.mask().contains(QPoint(177, 55)));
    EXPECT_TRUE(bubble.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(bubble.windowFlags() & Qt::WindowStaysOnTopHint);
  }
}

// The columns of the pointer's tip row that the balloon covers.
std::vector<int> TipColumns(const BubbleWindow& bubble, bool flipped) {
  QImage image = bubble.pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
  const int row = flipped ? image.height() - 2 : 1;
  std::vector<int> columns;
  for (int x = 0; x < image.width(); ++x) {
    if (qAlpha(image.pixel(x, row)) != 0) columns.push_back(x);
  }
  return columns;
}

// An icon in the very corner would put the balloon partly off the screen:
// it moves onto the screen, and its pointer still meets the icon.
TEST(BubbleWindow, StaysOnTheScreenForAnIconInTheVeryCorner) {
  const QRect a = Available();
  const struct {
    const char* where;
    QRect tray;
    bool flipped;
  } cases[] = {
      {"top right", QRect(a.right() - 23, a.top(), 24, 24), false},
      {"bottom left", QRect(a.left(), a.bottom() - 23, 24, 24), true},
      {"bottom right", QRect(a.right() - 60, a.bottom() - 23, 24, 24), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    BubbleWindow bubble(nullptr, c.tray, "Message");
    EXPECT_TRUE(a.contains(bubble.geometry())) << bubble.geometry().left() << " " << bubble.geometry().right();
    std::vector<int> tip = TipColumns(bubble, c.flipped);
    ASSERT_FALSE(tip.empty());
    EXPECT_LE(tip.back() - tip.front(), 2) << "one pointer";
    EXPECT_GE(bubble.x() + tip.front(), c.tray.left());
    EXPECT_LE(bubble.x() + tip.back(), c.tray.right());
  }
}

TEST(BubbleWindow, PlacedAgainItIsWhereANewOneForThatIconWouldBe) {
  // An icon the tray had not embedded yet, then its real places in either
  // half of the screen and back: nothing of an earlier place is left.
  const QRect early(0, 0, 22, 22);
  const QRect top(Available().right() - 40, Available().top(), 22, 26);
  const QRect bottom(Available().left() + 3, Available().bottom() - 25, 22, 26);
  BubbleWindow moved(nullptr, early, "Message");
  for (const QRect& tray : {bottom, top, bottom}) {
    moved.placeAt(tray);
    BubbleWindow fresh(nullptr, tray, "Message");
    EXPECT_EQ(fresh.geometry(), moved.geometry());
    EXPECT_EQ(fresh.findChild<QLayout*>("ui_layout")->contentsMargins(),
              moved.findChild<QLayout*>("ui_layout")->contentsMargins());
    EXPECT_EQ(fresh.pixmap(Qt::ReturnByValue).toImage(), moved.pixmap(Qt::ReturnByValue).toImage());
  }
}

TEST(BubbleWindow, BreaksGiveWayToWordWrapOnlyWhenTheTextDoesNotFit) {
  const QRect tray(Available().right() - 40, Available().top(), 22, 22);
  BubbleWindow fits(nullptr, tray, "First line.<br/>Second line.");
  fits.show();
  EXPECT_EQ("First line.<br/>Second line.", fits.findChild<QLabel*>("ui_messageLabel")->text());

  const QString longLine = "A message that goes on and on about the state of the uploads and the downloads";
  BubbleWindow crowded(nullptr, tray, longLine + "<br/>" + longLine + "<br/>" + longLine);
  crowded.show();
  EXPECT_EQ(longLine + " " + longLine + " " + longLine, crowded.findChild<QLabel*>("ui_messageLabel")->text());
}

TEST(BubbleWindow, ALeftClickClosesAndReportsARightClickDoesNothing) {
  const QRect tray(Available().right() - 40, Available().top(), 22, 22);
  QPointer<BubbleWindow> bubble = new BubbleWindow(nullptr, tray, "Message");
  QSignalSpy clicked(bubble.data(), &BubbleWindow::clicked);
  bubble->show();
  QTest::mouseClick(bubble.data(), Qt::RightButton, Qt::NoModifier, QPoint(100, 60));
  EXPECT_TRUE(bubble->isVisible());
  EXPECT_EQ(0, clicked.count());
  QTest::mouseClick(bubble.data(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));
  EXPECT_EQ(1, clicked.count());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(bubble.isNull()) << "a closed bubble deletes itself";
}

}  // namespace
