// The transfer-failure check: the engine's failure report, asked for and
// turned into results with tables of the failed files.

#include "app/dialogs/FailureReportTableModel.h"
#include "app/dialogs/TroubleshootingTool.h"

#include "Shared/QelThread/QelMonotonicClock.h"
#include "app/config/ConfigManager.h"
#include "app/records/FailureReportParameters.h"
#include "app/records/FailureReportReferences.h"
#include "app/records/FailureReportShare.h"
#include "app/records/PeerSignals.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// How often a wait for the engine looks whether the run was stopped.
const int kStopPollMs = 100;

// The byte count is cast to int for QString, so a text must stay below the int range.
QString FromUtf8(const QelUtf8String& text) {
  return QString::fromUtf8(text.GetBytes(), static_cast<int>(text.GetSizeInBytes()));
}

// The nested pair matches the brace list that QT_TRANSLATE_NOOP3 expands to, so each table row is
// a code followed directly by the macro.
struct CodeLabel {
  int code;
  struct {
    const char* source;
    const char* comment;
  } label;
};

// The byte array is kept alive in a local until the QelUtf8String has been built from its data.
QelUtf8String ToUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return QelUtf8String(bytes.constData(), bytes.size());
}

}  // namespace

// The strings are only marked for extraction under the "TroubleshootingTool" context; tr() looks
// them up in that same context at run time, so the record carries labels in the user's language.
// Status and reason codes go into separate maps, so a code such as 3 can mean different things in
// each.
void TroubleshootingTool::FillLabels(StatusSignals::FailureReportParameters& record) {
  const CodeLabel statuses[] = {
      {3, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Error identifying file",
                             "Label for files which failed in the identification step")},
      {4, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Error uploading file", "Label for files which failed to upload")},
      {6, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Too many files in account",
                             "Label for files which did not upload because the user had too many files")},
      {8, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Bad response from server",
                             "Label for files that could not be uploaded because of server problems")},
      {9, QT_TRANSLATE_NOOP3(
              "TroubleshootingTool", "Error converting to MP3",
              "Label for files which failed to upload because we could not convert them to MP3 for upload")},
      {10, QT_TRANSLATE_NOOP3("TroubleshootingTool", "File size exceeds server specified maximum",
                              "Label for files which failed to upload because they were too large")},
      {11, QT_TRANSLATE_NOOP3("TroubleshootingTool", "File marked as permanent failure on server.",
                              "Label for files which failed to upload because a previous upload failed")},
      {12, QT_TRANSLATE_NOOP3(
               "TroubleshootingTool", "Error making a streamable version of an M4A file",
               "Label for files which failed to upload because we could not convert them to a streamable M4A format")},
      {13, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Song was purchased with another Korvane Quilm account",
                              "Label for tracks skipped for policy reasons.")},
      {14, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Song was purchased with another Korvane Quilm account",
                              "Label for tracks skipped for policy reasons.")},
      {15, QT_TRANSLATE_NOOP3("TroubleshootingTool", "DRM in file",
                              "Label for files which could not be uploaded because they have DRM")},
      {16, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Song file missing.",
                              "Label for tracks skipped because the file went missing.")},
      {27, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Unable to parse file",
                              "Label for tracks skipped because we crashed while parsing the file.")},
      {28, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Unable to sample file.",
                              "Label for tracks skipped because we crashed while sampling the file.")},
      {29, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Unable to upload file.",
                              "Label for tracks skipped because we crashed while uploading the file.")},
      {1027, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Error creating filename for download file.",
                                "Label for files which failed in the download step")},
      {1028, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Error opening download file.",
                                "Label for files which failed in the download step")},
      {1029, QT_TRANSLATE_NOOP3("TroubleshootingTool", "No result from server for download request",
                                "Label for files which failed in the download step")},
      {1030, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Bad result from server for download request.",
                                "Label for files which failed in the download step")},
      {1031, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Couldn't create output folder for download file.",
                                "Label for files which failed in the download step")},
      {1032, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Couldn't create a unique name for download file.",
                                "Label for files which failed in the download step")},
      {1033, QT_TRANSLATE_NOOP3("TroubleshootingTool",
                                "Couldn't copy the temporary download file to the final download file.",
                                "Label for files which failed in the download step")},
      {1034, QT_TRANSLATE_NOOP3("TroubleshootingTool",
                                "Couldn't split the path for the download file name (whatever the hell that means).",
                                "Label for files which failed in the download step")},
      {1035, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Couldn't make a string for the download file name.",
                                "Label for files which failed in the download step")},
      {1036, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Couldn't open the download source file.",
                                "Label for files which failed in the download step")},
      {1037, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Couldn't open the download destination file.",
                                "Label for files which failed in the download step")},
      {1038, QT_TRANSLATE_NOOP3("TroubleshootingTool", "No response from the server for download.",
                                "Label for files which failed in the download step")},
      {1039, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Bad response from the server for download.",
                                "Label for files which failed in the download step")},
      {1040, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Problem parsing response from the server.",
                                "Label for files which failed in the download step")},
      {1041, QT_TRANSLATE_NOOP3("TroubleshootingTool", "No response from the server for download.",
                                "Label for files which failed in the download step")},
  };
  // Keyed by code, so assigning overwrites; each code appears once in this table.
  for (const CodeLabel& status : statuses)
    record.statusLabels[status.code] = ToUtf8(tr(status.label.source, status.label.comment));
  const CodeLabel reasons[] = {
      {0, QT_TRANSLATE_NOOP3("TroubleshootingTool", "DRM in file",
                             "Label for files which could not be uploaded because they have DRM")},
      {1, QT_TRANSLATE_NOOP3("TroubleshootingTool", "No music in file",
                             "Label for files which do not contain any actual music, despite being a music file.")},
      {2, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Unsupported format",
                             "Label for files types which are not supported, like WAV, AIFF, Apple lossless")},
      {3, QT_TRANSLATE_NOOP3("TroubleshootingTool", "File too large",
                             "Label for files which are too large to be uploaded")},
      {4, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Invalid MP3 formatted file",
                             "Label for files which are invalid MP3 files")},
      {5, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Temporary file", "Label for files which are temporary files")},
      {6, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Only 16-bit and 24-bit mono or stereo FLAC supported",
                             "Label for unsupported FLAC files")},
      {8, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Only 16-bit Apple Lossless files supported",
                             "Label for unsupported ALAC files")},
      {9,
       QT_TRANSLATE_NOOP3("TroubleshootingTool", "Couldn't open file.", "Label for files which couldn't be opened.")},
      {10, QT_TRANSLATE_NOOP3("TroubleshootingTool", "Unable to parse file",
                              "Label for tracks skipped because we crashed while parsing the file.")},
  };
  // Filled the same way as the status labels, into reasonLabels.
  for (const CodeLabel& reason : reasons)
    record.reasonLabels[reason.code] = ToUtf8(tr(reason.label.source, reason.label.comment));
}

void TroubleshootingTool::checkTransferFailures() {
  // The requester's reference; the emission carries the engine's.
  auto* record = new StatusSignals::FailureReportParameters();
  // The engine is only given a report file path when a trace folder is configured; otherwise
  // reportPath keeps its default value.
  if (!TheConfig->_traceFolder.IsEmpty()) {
    QelFilePath reportPath(TheConfig->_traceFolder);
    reportPath.Append(QelUtf8String("FailureReport.txt"));
    record->reportPath = reportPath;
  }
  // Labels are filled before the request goes out, so the record is complete when the engine
  // receives it.
  FillLabels(*record);
  PeerSignals::failureReportRequested.Emit(StatusSignals::FailureReportShare(record));
  // The results are read only if the engine signalled completion in time and the run was not
  // stopped.
  if (waitForReport(*record)) reportTransferFailures(*record);
  // The requester's reference is released on every path, after a report, a time-out or a stop
  // alike.
  FailureReportReferences::Release(record);
}

bool TroubleshootingTool::waitForReport(StatusSignals::FailureReportParameters& record) {
  // The deadline is taken on the monotonic clock, so a wall clock changed during the wait cannot
  // stretch or cut it.
  const int64_t deadline = QelMonotonicClock::NowMs() + _timing.failureReportWaitMs;
  for (;;) {
    if (_stopRequested) return false;
    const int64_t left = deadline - QelMonotonicClock::NowMs();
    // The wait is cut into slices of at most kStopPollMs so a stop request is noticed within about
    // 100 ms. With a 15000 ms budget that is about 150 slices, and the last one waits only what is
    // left, say 40 ms. A zero budget makes one non-blocking take; negative remainders are clamped
    // to zero.
    if (record.done.TimedTake(static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left, kStopPollMs)))))
      return true;
    // The slice just taken was the last one, so the deadline has passed.
    if (left <= kStopPollMs) break;
  }
  // A stopped run ends quietly; the time-out warning is only emitted when nobody asked to stop.
  if (_stopRequested) return false;
  emit createTroubleshootingEvent(
      WARNING,
      tr("Timed out while looking for transfer failures.", "Message appearing in the troubleshooter dialog window."),
      "Timed out while looking for transfer failures.");
  return false;
}

void TroubleshootingTool::reportTransferFailures(StatusSignals::FailureReportParameters& record) {
  // When all three summaries are empty, the report is a single success with no tables.
  if (record.previousUploadsSummary.IsEmpty() && record.lastUploadSummary.IsEmpty() &&
      record.downloadSummary.IsEmpty()) {
    emit createTroubleshootingEvent(
        SUCCESS, tr("No transfer failures found.", "Message appearing in the troubleshooter dialog window."),
        "No transfer failures found");
    return;
  }
  // Each row binds one summary by reference into the record with its translated intro, its plain
  // report prefix and the table kind passed to the model.
  const struct {
    const QelUtf8String& summary;
    QString intro;
    const char* reportPrefix;
    int kind;
  } parts[] = {
      {record.previousUploadsSummary,
       tr("Some transfer failures were found during previous uploads:",
          "Message appearing in the troubleshooter dialog window, followed by a list of what errors and how many "
          "tracks had that error."),
       "Errors during previous transfers: ", FailureReportTableModel::PREVIOUS_UPLOADS},
      {record.lastUploadSummary,
       tr("Some upload failures were found during last upload:",
          "Message appearing in the troubleshooter dialog window, followed by a list of upload errors and how many "
          "tracks had that error."),
       "Errors during last upload: ", FailureReportTableModel::LAST_UPLOAD},
      {record.downloadSummary,
       tr("Some download failures were found during last upload:",
          "Message appearing in the troubleshooter dialog window, followed by a list of download errors and how "
          "many tracks had that error."),
       "Errors during last download: ", FailureReportTableModel::DOWNLOADS},
  };
  // Only non-empty summaries produce a result, so a report can yield one, two or three failure
  // items, each with its own table.
  for (const auto& part : parts) {
    if (part.summary.IsEmpty()) continue;
    const QString summary = FromUtf8(part.summary);
    // The labels may come from a translation: they are text, not markup.
    QString userText = part.intro + "\n" + summary.toHtmlEscaped();
    // Newlines become breaks after escaping, so the inserted <br/> tags survive as markup while
    // the labels stay text.
    userText.replace("\n", "<br/>");
    // The model is given the record's address and the kind that selects which failures it shows.
    auto* model = new FailureReportTableModel(&record, part.kind);
    // The model is created on the checks thread. It is moved to the application's thread so the
    // dialog can reparent it to its table view there.
    model->moveToThread(QCoreApplication::instance()->thread());
    // Tracked through a QPointer so models no dialog adopted can be deleted with the tool, while
    // adopted ones just read as null.
    _models.append(QPointer<QAbstractTableModel>(model));
    // The report text is the plain prefix plus the unescaped summary, with no markup, for the
    // logged text report.
    emit createTroubleshootingTableEvent(FAILURE, userText, part.reportPrefix + summary, model);
  }
}
