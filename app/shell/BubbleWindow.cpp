#include "app/shell/BubbleWindow.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTransform>

#include "ui_BubbleWindow.h"

BubbleWindow::BubbleWindow(QWidget* parent, const QRect& trayGeometry, const QString& html)
    : QLabel(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), _form(new Ui::BubbleWindow) {
  _form->setupUi(this);
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_MacAlwaysShowToolWindow);

  _form->ui_messageLabel->setText(html);
  _form->ui_iconPixmap->setPixmap(QPixmap(":/logo/Icon48x48x32bits.png"));
  setWindowTitle(QGuiApplication::applicationDisplayName());
  _margins = _form->ui_layout->contentsMargins();
  placeAt(trayGeometry);
}

BubbleWindow::~BubbleWindow() = default;

void BubbleWindow::placeAt(const QRect& trayGeometry) {
  // QRect's right() and bottom() are the inclusive edges.
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  const int trayX = (trayGeometry.left() + trayGeometry.right()) / 2;
  const int trayY = (trayGeometry.top() + trayGeometry.bottom()) / 2;
  const int availableX = (available.left() + available.right()) / 2;
  const int availableY = (available.top() + available.bottom()) / 2;

  QPixmap picture;
  int left;
  if (trayX < availableX) {
    picture.load(":/img/BubbleWindowBackgroundRight.png");
    left = trayX - kPointerLeft;
  } else {
    picture.load(":/img/BubbleWindowBackgroundLeft.png");
    left = trayX - kPointerRight;
  }
  // A balloon that would reach past the screen's edge (an icon in the very
  // corner) moves onto the screen, and its pointer with it stays over the
  // icon.
  const int shift = qMax(available.left() - left, 0) - qMax(left + picture.width() - 1 - available.right(), 0);
  if (shift != 0) {
    const int from = trayX - left;
    left += shift;
    picture = movePointer(picture, from, trayX - left);
  }
  int top;
  if (trayY < availableY) {
    _form->ui_layout->setContentsMargins(_margins);
    top = trayGeometry.bottom() + 1 + kGap;
  } else {
    // Standing above the icon, the picture is upside down: so are the
    // margins that keep the text off its pointer.
    _form->ui_layout->setContentsMargins(_margins.left(), _margins.bottom(), _margins.right(), _margins.top());
    picture = picture.transformed(QTransform::fromScale(1, -1));
    top = trayGeometry.top() - kGap - picture.height();
  }
  setPixmap(picture);
  setMask(picture.mask());
  setGeometry(left, top, picture.width(), picture.height());
}

QPixmap BubbleWindow::movePointer(const QPixmap& picture, int from, int to) {
  // Columns either side of the tip that the pointer takes, and the rows
  // above the balloon's top edge line.
  const int half = kPointerHalfWidth + 1;
  const int width = 2 * half + 1;
  const int height = kPointerHeight + 2;
  // Clear of the rounded corners.
  to = qBound(kCornerRadius + half, to, picture.width() - 1 - kCornerRadius - half);
  QPixmap moved = picture;
  QPainter painter(&moved);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // The straight top edge from the balloon's middle covers the old pointer.
  painter.drawPixmap(from - half, 0, picture, picture.width() / 2 - half, 0, width, height);
  painter.drawPixmap(to - half, 0, picture, from - half, 0, width, height);
  return moved;
}

void BubbleWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  close();
  event->accept();
  emit clicked();
}

void BubbleWindow::showEvent(QShowEvent* event) {
  QLabel* label = _form->ui_messageLabel;
  if (label->heightForWidth(label->width()) > label->height()) {
    label->setText(label->text().replace("<br/>", " "));
  }
  QLabel::showEvent(event);
}
