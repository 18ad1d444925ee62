/*
 * Runs one troubleshooting pass in a TroubleshootingTool thread and turns each queued result into
 * an item at the top of a scroll area. The constructor wires the tool's signals with queued
 * connections and starts it. It then sets a wait cursor and disables the FAQ button and the hide
 * boxes. Each result bumps one of three counters and re-applies the hide boxes through hideEvents.
 * When the thread's finished signal arrives, receivedAllEvents adds a closing note if nothing went
 * wrong, re-enables the controls, restores the cursor and logs the text report. The destructor
 * asks a still-running tool to stop and undoes the cursor if the run never finished.
 */
#include "app/dialogs/TroubleshootingToolDlg.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/dialogs/TroubleshootingItemWidget.h"
#include "app/ui/AppUtils.h"
#include "ui_TroubleshootingToolDlg.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const int kTroubleshootingHelpTopic = 4;

// Backgrounds of the success, warning and failure counters; ColourOf hands out the addresses of
// these same objects, so they must stay static for the program's life.
const QColor kSuccessColour(204, 255, 204);
const QColor kWarningColour(253, 249, 159);
const QColor kFailureColour(247, 87, 87);

// Sets the Window brush in all three colour groups so the colour stays when the dialog is inactive
// or the label disabled; autoFillBackground is what makes the widget paint that role at all.
void FillWith(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setBrush(group, QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

TroubleshootingToolDlg::TroubleshootingToolDlg(AccountSession* session, const TroubleshootingTool::Timing& timing)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      _ui(new Ui::TroubleshootingToolDlg),
      _successCount(0),
      _warningCount(0),
      _failureCount(0),
      _cursorSet(false) {
  // The tool would otherwise log a null session and report no sign-in rather than fail here.
  QEL_ASSERT(session);
  _ui->setupUi(this);
  setWindowTitle(QGuiApplication::applicationDisplayName());
  // Results are laid out in a vertical box owned by the scroll area's contents widget.
  _results = new QVBoxLayout(_ui->ui_scrollAreaWidgetContents);
  // Keeps the results at the top of the area while they are few.
  _results->addStretch();

  FillWith(_ui->ui_numberSuccess, kSuccessColour);
  FillWith(_ui->ui_numberWarnings, kWarningColour);
  FillWith(_ui->ui_numberFailures, kFailureColour);

  connect(_ui->ui_viewFaqButton, &QPushButton::clicked, this, &TroubleshootingToolDlg::onViewFaqClicked);
  connect(_ui->ui_hideWarningCheckBox, &QCheckBox::clicked, this, &TroubleshootingToolDlg::hideEvents);
  connect(_ui->ui_hideSuccessCheckBox, &QCheckBox::clicked, this, &TroubleshootingToolDlg::hideEvents);

  _tool = new TroubleshootingTool(session, timing);
  // QOverload picks the four-argument slot out of the two overloads. The connection is queued
  // explicitly because run() emits from the checks thread, and the slot must build widgets on the
  // dialog's thread.
  connect(
      _tool.data(), &TroubleshootingTool::createTroubleshootingEvent, this,
      QOverload<int, const QString&, const QString&, QWidget*>::of(&TroubleshootingToolDlg::createTroubleshootingEvent),
      Qt::QueuedConnection);
  connect(_tool.data(), &TroubleshootingTool::createTroubleshootingTableEvent, this,
          &TroubleshootingToolDlg::createTroubleshootingTableEvent, Qt::QueuedConnection);
  // Queued like the results, so receivedAllEvents is delivered after every result the thread
  // posted before it finished.
  connect(_tool.data(), &QThread::finished, this, &TroubleshootingToolDlg::receivedAllEvents, Qt::QueuedConnection);
  _tool->start(QThread::InheritPriority);

  // The flag records that this dialog pushed an override cursor, so restoreCursor pops it exactly
  // once, whether the run ends or the dialog is deleted first.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  _cursorSet = true;
  // These stay disabled until receivedAllEvents, so the filters and the FAQ only act on a complete
  // run.
  _ui->ui_viewFaqButton->setEnabled(false);
  _ui->ui_hideSuccessCheckBox->setEnabled(false);
  _ui->ui_hideWarningCheckBox->setEnabled(false);
  AppUtils::ShowAndPositionInCenter(this);
}

TroubleshootingToolDlg::~TroubleshootingToolDlg() {
  // The QPointer is null once the finished thread has deleted itself. Otherwise RequestStop
  // guarantees the thread leaves the session alone after this dialog is gone.
  if (_tool) _tool->RequestStop();
  restoreCursor();
}

// INFO and HIDDEN, and any unknown number, have no colour and get null.
const QColor* TroubleshootingToolDlg::ColourOf(int type) {
  switch (type) {
    case TroubleshootingTool::SUCCESS: return &kSuccessColour;
    case TroubleshootingTool::WARNING: return &kWarningColour;
    case TroubleshootingTool::FAILURE: return &kFailureColour;
    default: return nullptr;
  }
}

void TroubleshootingToolDlg::createTroubleshootingEvent(int type, const QString& userText, const QString& reportText,
                                                        QWidget* widget) {
  // Only these three kinds are counted; INFO results, such as the closing note, appear without
  // changing any counter.
  if (type == TroubleshootingTool::SUCCESS) ++_successCount;
  if (type == TroubleshootingTool::WARNING) ++_warningCount;
  if (type == TroubleshootingTool::FAILURE) ++_failureCount;
  auto* item = new TroubleshootingItemWidget(this, static_cast<TroubleshootingTool::TroubleshootingType>(type),
                                             userText, reportText, widget);
  // Index 0 puts the newest result above the older ones and keeps the stretch added in the
  // constructor last, below all items.
  _results->insertWidget(0, item);
  // Re-applied on every arrival so a new success or warning respects boxes that are already
  // ticked, and the counters show the new total.
  hideEvents();
}

// The form receivedAllEvents uses for its notes, which carry no extra widget.
void TroubleshootingToolDlg::createTroubleshootingEvent(int type, const QString& userText, const QString& reportText) {
  createTroubleshootingEvent(type, userText, reportText, nullptr);
}

void TroubleshootingToolDlg::createTroubleshootingTableEvent(int type, const QString& userText,
                                                             const QString& reportText, QAbstractTableModel* model) {
  auto* view = new QTableView();
  view->setModel(model);
  // Reparenting to the view hands the model to the dialog's widget tree, so it is deleted with the
  // view; the tool's QPointer then sees it adopted. This works only because the tool moved the
  // model to this thread first.
  if (model != nullptr) model->setParent(view);
  view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Every column stretches except the last, which fits its contents; the check skips a model with
  // no columns, where the last index would be -1.
  if (model != nullptr && model->columnCount() > 0)
    view->horizontalHeader()->setSectionResizeMode(model->columnCount() - 1, QHeaderView::ResizeToContents);
  createTroubleshootingEvent(type, userText, reportText, view);
}

// Only items whose object name is "TroubleshootingItemWidget" are found; those titled "Success" or
// "Warning" follow their box, and every other item keeps its visibility.
void TroubleshootingToolDlg::hideEvents() {
  const bool hideSuccess = _ui->ui_hideSuccessCheckBox->isChecked();
  const bool hideWarnings = _ui->ui_hideWarningCheckBox->isChecked();
  for (QWidget* item :
       _ui->ui_scrollAreaWidgetContents->findChildren<TroubleshootingItemWidget*>("TroubleshootingItemWidget")) {
    if (item->windowTitle() == "Success") item->setVisible(!hideSuccess);
    if (item->windowTitle() == "Warning") item->setVisible(!hideWarnings);
  }

  // Zero, one and more take separate translated strings. For example, 0 gives "No successful
  // tests", 1 gives "1 successful test" and 3 gives "3 successful tests".
  if (_successCount == 0)
    _ui->ui_numberSuccess->setText(tr("No successful tests", "This indicates that no diagnostic test was succesful"));
  else if (_successCount == 1)
    _ui->ui_numberSuccess->setText(tr("1 successful test", "This indicates that 1 diagnostic test was succesful"));
  else
    _ui->ui_numberSuccess->setText(tr("%1 successful tests",
                                      "This indicates the number of troubleshooting tests which succeeded (this is "
                                      "always > 1)")
                                       .arg(_successCount));
  if (_warningCount == 0)
    _ui->ui_numberWarnings->setText(tr("No warnings", "This indicates that no diagnostic test has a warning"));
  else if (_warningCount == 1)
    _ui->ui_numberWarnings->setText(tr("1 warning", "This indicates that 1 diagnostic test has a warning"));
  else
    _ui->ui_numberWarnings->setText(
        tr("%1 warnings", "This indicates the number of troubleshooting tests which had warnings (this is always > 1)")
            .arg(_warningCount));
  if (_failureCount == 0)
    _ui->ui_numberFailures->setText(tr("No failures", "This indicates that no diagnostic test has an error"));
  else if (_failureCount == 1)
    _ui->ui_numberFailures->setText(tr("1 failure", "This indicates that 1 diagnostic test has an error"));
  else
    _ui->ui_numberFailures->setText(
        tr("%1 failures", "This indicates the number of troubleshooting tests which had errors (this is always > 1)")
            .arg(_failureCount));
  _ui->ui_troubleshootingScrollArea->show();
}

void TroubleshootingToolDlg::receivedAllEvents() {
  _ui->ui_label->setText(
      tr("The Troubleshooting tool has completed basic diagnostic tests.  Results are shown in 3 areas: successful "
         "(in green), warnings (in yellow) and critical errors (in red).",
         "This explains the results of the troubleshooter report"));
  // The note is only added when there are no warnings or failures: "all passed" if at least one
  // success came in, otherwise a message that no test ran.
  if (_failureCount == 0 && _warningCount == 0) {
    if (_successCount > 0) {
      const QString text =
          tr("The basic diagnostic tests have all passed.", "This explains to the user that no issues were found");
      createTroubleshootingEvent(TroubleshootingTool::INFO, text, text);
    } else {
      createTroubleshootingEvent(TroubleshootingTool::INFO,
                                 tr("None of the diagnostic tests were run on your system.",
                                    "This message appears in the diagnostic/troubleshooting tool when no tests where "
                                    "run"),
                                 "No test run on the user system");
    }
  }
  _ui->ui_viewFaqButton->setEnabled(true);
  _ui->ui_hideSuccessCheckBox->setEnabled(true);
  _ui->ui_hideWarningCheckBox->setEnabled(true);
  // Logged after the closing note is added, so the logged report includes it.
  restoreCursor();

  QString report;
  appendTextReport(report);
  const QByteArray text = report.toUtf8();
  // The report is passed as an argument to "%s" rather than as the format itself, so any % in
  // result text is printed as is.
  QEL_TRACE(QEL_TRACE_INFO, "%s", text.constData());
}

void TroubleshootingToolDlg::onViewFaqClicked() { AppUtils::OpenHelpTopic(kTroubleshootingHelpTopic); }

void TroubleshootingToolDlg::onLinkClicked(const QString& url) { AppUtils::OpenUrl(QUrl(url, QUrl::TolerantMode)); }

void TroubleshootingToolDlg::appendTextReport(QString& text) {
  // Runs of 47 characters frame the report and separate its entries.
  const QString separator = "\n" + QString(47, '=') + "\n";
  const QString divider = "\n" + QString(47, '-') + "\n";
  text += separator + "Troubleshooting Tool output" + separator;
  // findChildren ignores visibility, so results hidden by the boxes are still written. Each entry
  // is the item's title, a colon, and its status tip.
  for (QWidget* item :
       _ui->ui_scrollAreaWidgetContents->findChildren<TroubleshootingItemWidget*>("TroubleshootingItemWidget"))
    text += item->windowTitle() + ": " + item->statusTip() + divider;
  text += separator + "End Troubleshooting Tool output" + separator;
}

void TroubleshootingToolDlg::restoreCursor() {
  // Restoring twice would take away a cursor that someone else set.
  if (!_cursorSet) return;
  // Cleared before restoring, so a second call from the destructor does nothing.
  _cursorSet = false;
  QApplication::restoreOverrideCursor();
}
