#ifndef BRELLOW_APP_SHELL_BUBBLEWINDOW_H
#define BRELLOW_APP_SHELL_BUBBLEWINDOW_H

#include <QLabel>

#include <memory>

namespace Ui {
class BubbleWindow;
}

// The program's own notification balloon: a frameless window shaped like its
// background picture, whose pointer sits over the tray icon, with the logo
// and a short rich-text message. It hangs below an icon in the upper half of
// the screen and stands above one in the lower half. Built hidden; a left
// click closes it and reports `clicked`; it deletes itself once closed.
class BubbleWindow : public QLabel {
  Q_OBJECT

 public:
  // `trayGeometry` is the tray icon's rectangle in screen coordinates;
  // `html` is rich text and must hold no unescaped outside text.
  BubbleWindow(QWidget* parent, const QRect& trayGeometry, const QString& html);
  ~BubbleWindow() override;

  // Places the balloon and its pointer for the icon at `trayGeometry`; the
  // balloon follows an icon that the tray embeds or moves while it shows.
  void placeAt(const QRect& trayGeometry);

  // The balloon's pointer lies this far from the picture's left edge: in
  // the picture for an icon in the left half, and in the one for the right
  // half.
  static const int kPointerLeft = 42;
  static const int kPointerRight = 309;
  // The gap between the icon and the balloon.
  static const int kGap = 5;
  // The pointer's shape in both pictures: its base on the balloon's top
  // edge, this far either side of its tip, and its height above that edge.
  static const int kPointerHalfWidth = 11;
  static const int kPointerHeight = 16;
  static const int kCornerRadius = 10;

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The picture with its pointer moved from column `from` to `to`.
  static QPixmap movePointer(const QPixmap& picture, int from, int to);

  std::unique_ptr<Ui::BubbleWindow> _form;
  // The form's margins for a balloon that hangs below its icon.
  QMargins _margins;
};

#endif
