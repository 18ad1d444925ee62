/*
 * A table view that accepts every drag, then reports only the dropped items that are existing
 * local folders, by canonical path: one signal per folder and one for the whole drop.
 */
#include "app/dialogs/DropFileWidget.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

DropFileWidget::DropFileWidget(QWidget* parent) : QTableView(parent) {}

// Every drag is accepted so that the drop arrives; dropEvent does the filtering.
void DropFileWidget::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void DropFileWidget::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void DropFileWidget::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void DropFileWidget::dropEvent(QDropEvent* event) {
  QStringList folders;
  const QMimeData* data = event->mimeData();
  if (data != nullptr && data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      // A remote address would make the scan wait on the network, or reach
      // a place the user never meant to share.
      if (!url.isLocalFile()) continue;
      // canonicalFilePath is empty for a path that does not exist, and it resolves links, so two
      // links to one folder give the same path.
      const QString canonical = QFileInfo(url.toLocalFile()).canonicalFilePath();
      if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) continue;
      emit itemDropped(canonical);
      folders.append(canonical);
    }
  }
  if (!folders.isEmpty()) emit itemsDropped(folders);
  // The drop is accepted even when no folder came through.
  event->acceptProposedAction();
}
