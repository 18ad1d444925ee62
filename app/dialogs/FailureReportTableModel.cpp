/*
 * A table model over a failure-report record, showing one of three kinds of failure. rowCount and
 * data read the record through _params and map rows the same way: for the last upload, scan
 * failures take the first rows and upload failures follow. Column 0 shows a file name, with the
 * full path as its tooltip, and column 1 shows the label looked up from the failure's code.
 */
#include "app/dialogs/FailureReportTableModel.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/records/FailureReportParameters.h"

#include <QFileInfo>
#include <QTextDocument>

namespace {

QString FromUtf8(const QelUtf8String& text) {
  // The byte count is passed, so the text need not end in a zero.
  return QString::fromUtf8(text.GetBytes(), static_cast<int>(text.GetSizeInBytes()));
}

}  // namespace

FailureReportTableModel::FailureReportTableModel(StatusSignals::FailureReportParameters* record, int kind)
    : _params(record), _kind(kind) {}

// The share goes with the member.
FailureReportTableModel::~FailureReportTableModel() = default;

int FailureReportTableModel::rowCount(const QModelIndex&) const {
  const StatusSignals::FailureReportParameters* record = _params.Get();
  // A share with no record gives an empty table.
  if (record == nullptr) return 0;
  switch (_kind) {
    // For example, 3 scan failures and 2 upload failures give 5 rows.
    case LAST_UPLOAD: return static_cast<int>(record->scanFailures.size() + record->lastUploadFailures.size());
    case PREVIOUS_UPLOADS: return static_cast<int>(record->previousUploadFailures.size());
    case DOWNLOADS: return static_cast<int>(record->downloadFailures.size());
    // An unknown kind shows an empty table after the assertion.
    default: QEL_ASSERT(false); return 0;
  }
}

int FailureReportTableModel::columnCount(const QModelIndex&) const { return 2; }

QVariant FailureReportTableModel::data(const QModelIndex& index, int role) const {
  const StatusSignals::FailureReportParameters* record = _params.Get();
  if (record == nullptr || !index.isValid() || index.row() < 0) return QVariant();
  const size_t row = static_cast<size_t>(index.row());
  const FailureReportEntry* entry = nullptr;
  bool scanFailure = false;
  switch (_kind) {
    case LAST_UPLOAD:
      if (row < record->scanFailures.size()) {
        entry = &record->scanFailures[row];
        scanFailure = true;
      } else if (row - record->scanFailures.size() < record->lastUploadFailures.size()) {
        entry = &record->lastUploadFailures[row - record->scanFailures.size()];
      }
      break;
    case PREVIOUS_UPLOADS:
      if (row < record->previousUploadFailures.size()) entry = &record->previousUploadFailures[row];
      break;
    case DOWNLOADS:
      if (row < record->downloadFailures.size()) entry = &record->downloadFailures[row];
      break;
    default: QEL_ASSERT(false); return QVariant();
  }
  if (entry == nullptr) return QVariant();
  if (index.column() == 0) {
    const QString text = FromUtf8(entry->text);
    // The cell shows only the last path component, while the tooltip carries the full path.
    if (role == Qt::DisplayRole) return QFileInfo(text).fileName();
    // A tool tip that looks like markup is shown as markup: such a path is
    // handed over escaped, in a paragraph that does not wrap.
    if (role == Qt::ToolTipRole)
      return Qt::mightBeRichText(text) ? "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>" : text;
    return QVariant();
  }
  if (index.column() == 1 && role == Qt::DisplayRole) {
    // Scan failures are labelled from reasonLabels and all others from statusLabels, both keyed by
    // the entry's code.
    const std::map<int, QelUtf8String>& labels = scanFailure ? record->reasonLabels : record->statusLabels;
    auto label = labels.find(entry->code);
    // An unknown code gives an empty cell.
    return label == labels.end() ? QString() : FromUtf8(label->second);
  }
  return QVariant();
}

QVariant FailureReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  // The second tr argument is a disambiguation note for translators.
  if (section == 0) return tr("Name", "Header in a table which shows failed files.  This column shows the file name");
  if (section == 1)
    return tr("Status", "Header in a table which shows failed files.  This column shows the file status");
  return QVariant();
}
