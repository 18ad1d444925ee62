/*
 * By default, a page holds no choice that closing would lose.
 */
#include "app/dialogs/OptionsAddMoreWidget.h"

OptionsAddMoreWidget::OptionsAddMoreWidget(QWidget* parent) : QWidget(parent) {}

bool OptionsAddMoreWidget::hasUnappliedChanges() { return false; }
