/*
 * Builds the upload page from its form, fills its label with the upload education HTML once, and
 * forwards the start button's click as startUploadClicked.
 */
#include "app/dialogs/UploadEducationWidget.h"

#include "app/ui/UploadStatus.h"
#include "ui_UploadEducationWidget.h"

UploadEducationWidget::UploadEducationWidget(QWidget* parent)
    : QWidget(parent), _ui(new Ui::UploadEducationWidget) {
  _ui->setupUi(this);
  _ui->ui_educationLabel->setText(UploadStatus::getUploadEducationHtml());
  connect(_ui->ui_startButton, &QPushButton::clicked, this, &UploadEducationWidget::startUploadClicked);
}

UploadEducationWidget::~UploadEducationWidget() = default;
