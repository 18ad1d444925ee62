#ifndef BRELLOW_APP_DIALOGS_DROPFILEWIDGET_H
#define BRELLOW_APP_DIALOGS_DROPFILEWIDGET_H

#include <QStringList>
#include <QTableView>

// The folder list's view, which takes folders dropped from a file manager.
// Only local folders count; files and other URLs are passed over.
class DropFileWidget : public QTableView {
  Q_OBJECT

 public:
  explicit DropFileWidget(QWidget* parent);

 signals:
  // Once per dropped folder, with its canonical path.
  void itemDropped(const QString& folder);
  // Once per drop that brought at least one folder, in the drop's order.
  void itemsDropped(const QStringList& folders);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

#endif
