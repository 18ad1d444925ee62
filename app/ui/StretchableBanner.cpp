/*
 * Loads the logo into the form's label and paints the background by hand: a vertical gradient over
 * the whole widget and a one-pixel line along its bottom row.
 */
#include "app/ui/StretchableBanner.h"

#include "ui_StretchableBanner.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

StretchableBanner::StretchableBanner(QWidget* parent) : QWidget(parent), _form(new Ui::StretchableBanner()) {
  _form->setupUi(this);
  _form->ui_leftLogo->setPixmap(QPixmap(QStringLiteral(":/img/SetupBitmapLeftLogo.png")));
}

StretchableBanner::~StretchableBanner() {}

// A quiet band that sets the logo off from the page below it.
void StretchableBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient band(0, 0, 0, height());
  band.setColorAt(0, QColor(0xf7, 0xf9, 0xfc));
  band.setColorAt(1, QColor(0xe9, 0xef, 0xf6));
  painter.fillRect(rect(), band);
  painter.setPen(QColor(0xd3, 0xdb, 0xe6));
  // height() - 1 is the last row inside the widget.
  painter.drawLine(0, height() - 1, width(), height() - 1);
}
