#ifndef BRELLOW_APP_DIALOGS_FAILUREREPORTTABLEMODEL_H
#define BRELLOW_APP_DIALOGS_FAILUREREPORTTABLEMODEL_H

#include "app/records/FailureReportShare.h"

#include <QAbstractTableModel>

// One table of the failure report: the failed files of the last upload
// (scan failures first), of earlier uploads, or of downloads, each with its
// file name and the label of its failure. Holds a reference to the record,
// which the engine no longer writes once it has posted it as done, so the
// view reads it without a lock.
class FailureReportTableModel : public QAbstractTableModel {
 public:
  enum Kind { LAST_UPLOAD = 0, PREVIOUS_UPLOADS = 1, DOWNLOADS = 2 };

  FailureReportTableModel(StatusSignals::FailureReportParameters* record, int kind);
  ~FailureReportTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  StatusSignals::FailureReportShare _params;
  int _kind;
};

#endif
