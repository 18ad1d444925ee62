/*
 * Binds a status to the form. Each poll calls update() on the status, copies its progress, main
 * text and details into the bar and the two labels, sets visibility, arms the next poll and
 * signals the result. Link clicks in either label pass straight out as openStatusLink.
 */
#include "app/ui/StatusWidget.h"

#include "app/ui/Status.h"
#include "ui_StatusWidget.h"

#include <QtGlobal>

StatusWidget::StatusWidget(QWidget* parent) : QWidget(parent), _ui(new Ui::StatusWidget) {
  _ui->setupUi(this);
  connect(_ui->ui_statusLabel, &QLabel::linkActivated, this, &StatusWidget::openStatusLink);
  connect(_ui->ui_bottomStatusLabel, &QLabel::linkActivated, this, &StatusWidget::openStatusLink);
  _ui->ui_statusProgressBar->setTextVisible(false);
  _ui->ui_statusProgressBar->reset();
  _ui->ui_statusProgressBar->setMaximum(100);
  _ui->ui_statusProgressBar->setValue(0);
}

StatusWidget::~StatusWidget() = default;

void StatusWidget::setStatus(Status* status) {
  // Resetting with the pointer already held would destroy the status that is still in use.
  if (status != _status.get()) _status.reset(status);
  updateStatus();
}

void StatusWidget::updateStatus() {
  if (!_status) return;
  _status->update();
  const bool progressVisible = _status->isProgressVisible();

  QProgressBar* bar = _ui->ui_statusProgressBar;
  const int progress = _status->getProgress();
  // A 0..0 range turns the bar into Qt's busy indicator.
  if (progress == -1) {
    bar->setRange(0, 0);
  } else {
    bar->setRange(0, 100);
    // The bar ignores a value outside its range and would keep showing the
    // previous one.
    bar->setValue(qBound(0, progress, 100));
  }

  // Both texts wrap to the bottom label's font and width.
  const QFont font = _ui->ui_bottomStatusLabel->font();
  const int width = _ui->ui_bottomStatusLabel->width();
  _ui->ui_statusLabel->setText(_status->getStatusText(font, width));
  _ui->ui_bottomStatusLabel->setText(_status->getDetailsHtml(font, width));
  bar->setVisible(progressVisible);
  setVisible(_status->shouldShow());

  // Parented to the widget: the chain ends with it.
  QTimer::singleShot(_status->getUpdateIntervalMs(), this, &StatusWidget::updateStatus);
  emit statusUpdated(*_status);
}
