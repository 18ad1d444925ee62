/*
 * Lets the location dialog accept only after the location widget has stored the choice.
 */
#include "app/dialogs/LocationAcceptFilter.h"

#include "app/dialogs/DownloadLocationWidget.h"

#include <QDialog>

LocationAcceptFilter::LocationAcceptFilter(QObject* parent, DownloadLocationWidget* widget)
    : QObject(parent), _widget(widget) {}

void LocationAcceptFilter::tryAccept() {
  // save has already warned the user, so the dialog stays open.
  if (!_widget->save(false)) return;
  auto* dialog = qobject_cast<QDialog*>(parent());
  if (dialog != nullptr) dialog->accept();
}
