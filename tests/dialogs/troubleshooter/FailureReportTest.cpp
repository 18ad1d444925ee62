/*
 * Runs the whole troubleshooting check list through TroubleshootingRun and keeps only the results
 * of the transfer-failure check, while a FakeReportReceiver answers the check's request with a
 * scripted record. The tests cover the labels and report path in the request, the texts and
 * two-column tables the check builds from each part of the record, the case where the receiver
 * never answers, and when the shared record is destroyed. The record is held by the check, by the
 * receiver and by any table models, and the tests count its destructor traces to see that only the
 * last holder destroys it.
 */
#include "Core/AccountManager/AccountSession.h"
#include "app/config/ConfigManager.h"
#include "app/dialogs/FailureReportTableModel.h"
#include "app/dialogs/TroubleshootingTool.h"
#include "app/records/FailureReportParameters.h"
#include "app/records/FailureReportReferences.h"
#include "tests/dialogs/troubleshooter/TroubleshootingRun.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Wraps a C string so the scripted records can be filled in one call.
QelUtf8String Utf8(const char* text) { return QelUtf8String(text); }

// An invalid QVariant, such as a header or role the model does not answer, gives an empty string
// here.
std::string Text(const QVariant& value) { return value.toString().toStdString(); }

// The transfer-failure check against a stand-in for the engine.
class FailureReportTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    _session.Startup();
    // The connectivity probe gets a 200 answer, so the checks before the upload check end the same
    // way in every run.
    AddRule(R"({"path": "/probe", "status": 200})");
    TheConfig->SetOverrideConfigString("ConnectivityTestUrl", "", Locker().HttpUrl() + "/probe", 500);
    TheConfig->SetMusicFilesSharing(1);
  }

  // The results of the transfer-failure check of one run.
  std::vector<CheckResult> Failures(int waitMs = 5000) {
    TroubleshootingTool::Timing timing;
    // The wall clock and the build time are fixed to the same second, so no result depends on
    // today's date.
    timing.wallClock = [] { return int64_t(1700000000); };
    timing.buildTime = 1700000000;
    // This is how long the check waits for the record to be posted as done; NoAnswerInTime uses
    // 300 and 0 to force a timeout.
    timing.failureReportWaitMs = waitMs;
    // Resetting destroys the previous run, and with it the table models parented to it, which can
    // release that run's hold on its record.
    _run.reset(new TroubleshootingRun(&_session, timing));
    std::vector<CheckResult> results;
    bool afterUpload = false;
    // The order of the three steps matters: the stop test comes before the push and the push
    // before the flag is set, so neither the upload result nor "Server not paused" is kept.
    for (const CheckResult& result : _run->Wait()) {
      if (result.reportText == "Server not paused") break;
      if (afterUpload) results.push_back(result);
      if (result.reportText == "Automatic upload." || result.reportText == "Manual uploads.") afterUpload = true;
    }
    return results;
  }

  AccountSession _session;
  // The run is kept as a member so that the table models it owns outlive Failures and the tests
  // can still read them.
  std::unique_ptr<TroubleshootingRun> _run;
};

// The labels the check asks the engine to report by.
TEST_F(FailureReportTest, TheRequestNamesItsFileAndLabels) {
  QelFilePath requested;
  std::map<int, QelUtf8String> statuses, reasons;
  FakeReportReceiver engine([&](StatusSignals::FailureReportParameters& record) {
    requested = record.reportPath;
    statuses = record.statusLabels;
    reasons = record.reasonLabels;
  });
  std::vector<CheckResult> results = Failures();
  // A record the receiver leaves empty gives one success result (type 0) with no table.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].type, 0);
  EXPECT_EQ(results[0].userText.toStdString(), "No transfer failures found.");
  EXPECT_EQ(results[0].reportText.toStdString(), "No transfer failures found");

  // The report file goes into the configuration's trace folder.
  EXPECT_EQ(std::string(requested.GetBytes()), std::string(TheConfig->_traceFolder.GetBytes()) + "/FailureReport.txt");
  std::vector<int> codes;
  // std::map iterates in ascending key order, so the codes arrive sorted and can be compared as
  // one list.
  for (const auto& status : statuses) codes.push_back(status.first);
  EXPECT_EQ(codes, (std::vector<int>{3,    4,    6,    8,    9,    10,   11,   12,   13,   14,
                                     15,   16,   27,   28,   29,   1027, 1028, 1029, 1030, 1031,
                                     1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041}));
  EXPECT_STREQ(statuses[4].GetBytes(), "Error uploading file");
  EXPECT_STREQ(statuses[14].GetBytes(), "Song was purchased with another Korvane Quilm account");
  EXPECT_STREQ(statuses[1041].GetBytes(), "No response from the server for download.");
  codes.clear();
  for (const auto& reason : reasons) codes.push_back(reason.first);
  // Reason code 7 is not among the labels sent.
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10}));
  EXPECT_STREQ(reasons[2].GetBytes(), "Unsupported format");
}

// Each part of the report is a failure with a table: earlier uploads, the
// last upload (its scan failures first), downloads.
TEST_F(FailureReportTest, EveryPartGetsATable) {
  FakeReportReceiver engine([](StatusSignals::FailureReportParameters& record) {
    record.previousUploadsSummary = Utf8("Error identifying file: 1\n");
    record.previousUploadFailures.emplace_back(Utf8("/music/old/x.mp3"), 3, 1600000000);
    record.lastUploadSummary = Utf8("Unsupported format: 3\nError uploading file: 2\n");
    for (const char* path : {"/music/a/b.mp3", "/music/a/c.wav", "/music/d.wav"})
      record.scanFailures.emplace_back(Utf8(path), 2, 0);
    record.lastUploadFailures.emplace_back(Utf8("/music/e.mp3"), 4, 1700000000);
    // Status 99 has no label, so its status cell is expected to be empty, and its name carries
    // markup.
    record.lastUploadFailures.emplace_back(Utf8("/music/<i>f.mp3"), 99, 1700000000);
    // The markup in this summary is escaped in userText and left as written in reportText.
    record.downloadSummary = Utf8("<b>Odd</b> & label: 1\n");
    record.downloadFailures.emplace_back(Utf8("Artist - Title"), 1038, 0);
  });
  std::vector<CheckResult> results = Failures();
  ASSERT_EQ(results.size(), 3u);
  // Each part is reported as a failure (type 2). The check runs on its own thread, but each model
  // must live on the main thread so the dialog can use it.
  for (const CheckResult& result : results) {
    EXPECT_EQ(result.type, 2);
    ASSERT_NE(result.model, nullptr);
    EXPECT_EQ(result.model->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(result.model->columnCount(), 2);
    EXPECT_EQ(Text(result.model->headerData(0, Qt::Horizontal)), "Name");
    EXPECT_EQ(Text(result.model->headerData(1, Qt::Horizontal)), "Status");
    EXPECT_FALSE(result.model->headerData(0, Qt::Vertical).isValid());
  }
  // In userText each newline of the summary becomes <br/>; reportText keeps the summary as it was
  // given.
  EXPECT_EQ(results[0].userText.toStdString(),
            "Some transfer failures were found during previous uploads:<br/>Error identifying file: 1<br/>");
  EXPECT_EQ(results[0].reportText.toStdString(), "Errors during previous transfers: Error identifying file: 1\n");
  EXPECT_EQ(results[1].userText.toStdString(),
            "Some upload failures were found during last upload:<br/>Unsupported format: 3<br/>Error uploading file: "
            "2<br/>");
  EXPECT_EQ(results[1].reportText.toStdString(),
            "Errors during last upload: Unsupported format: 3\nError uploading file: 2\n");
  EXPECT_EQ(results[2].userText.toStdString(),
            "Some download failures were found during last upload:<br/>&lt;b&gt;Odd&lt;/b&gt; &amp; label: 1<br/>");
  EXPECT_EQ(results[2].reportText.toStdString(), "Errors during last download: <b>Odd</b> & label: 1\n");

  QAbstractTableModel& previous = *results[0].model;
  ASSERT_EQ(previous.rowCount(), 1);
  // The name column shows only the last path component; the full path is in the tooltip.
  EXPECT_EQ(Text(previous.data(previous.index(0, 0))), "x.mp3");
  EXPECT_EQ(Text(previous.data(previous.index(0, 1))), "Error identifying file");

  QAbstractTableModel& last = *results[1].model;
  // Five rows: the three scan failures first, labelled by reason code 2, then the two last-upload
  // failures, labelled by status code.
  ASSERT_EQ(last.rowCount(), 5);
  const char* const names[] = {"b.mp3", "c.wav", "d.wav", "e.mp3", "<i>f.mp3"};
  const char* const labels[] = {"Unsupported format", "Unsupported format", "Unsupported format",
                                "Error uploading file", ""};
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(Text(last.data(last.index(row, 0))), names[row]);
    EXPECT_EQ(Text(last.data(last.index(row, 1))), labels[row]);
  }
  EXPECT_EQ(Text(last.data(last.index(0, 0), Qt::ToolTipRole)), "/music/a/b.mp3");
  // A path with markup gets an escaped tooltip wrapped in a pre-formatted paragraph, while a plain
  // path is given as it is.
  EXPECT_EQ(Text(last.data(last.index(4, 0), Qt::ToolTipRole)), "<p style='white-space:pre'>/music/&lt;i&gt;f.mp3</p>");
  EXPECT_FALSE(last.data(last.index(0, 1), Qt::ToolTipRole).isValid());
  EXPECT_FALSE(last.data(last.index(0, 0), Qt::DecorationRole).isValid());
  // Row 5 is one past the end, so data there is invalid.
  EXPECT_FALSE(last.data(last.index(5, 0)).isValid());

  QAbstractTableModel& downloads = *results[2].model;
  ASSERT_EQ(downloads.rowCount(), 1);
  // A download's name has no slash, so it is shown whole.
  EXPECT_EQ(Text(downloads.data(downloads.index(0, 0))), "Artist - Title");
  EXPECT_EQ(Text(downloads.data(downloads.index(0, 1))), "No response from the server for download.");
}

// Only downloads failed: one table, of downloads.
TEST_F(FailureReportTest, OnlyDownloads) {
  FakeReportReceiver engine([](StatusSignals::FailureReportParameters& record) {
    record.downloadSummary = Utf8("Error opening download file.: 2\n");
    record.downloadFailures.emplace_back(Utf8("One"), 1028, 0);
    record.downloadFailures.emplace_back(Utf8("Two"), 1028, 0);
  });
  std::vector<CheckResult> results = Failures();
  // Empty summaries for earlier uploads and for the last upload give no result, so only the
  // downloads table comes.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].reportText.toStdString(), "Errors during last download: Error opening download file.: 2\n");
  ASSERT_NE(results[0].model, nullptr);
  EXPECT_EQ(results[0].model->rowCount(), 2);
}

// An engine that does not answer in time; the record still goes once,
// whichever holder lets go last.
TEST_F(FailureReportTest, NoAnswerInTime) {
  ExpectedErrors timedOut("Timed out while looking for transfer failures");
  TraceCapture capture;
  {
    // The receiver keeps the share but never posts the record as done, so the 300 ms wait runs
    // out.
    FakeReportReceiver busyEngine(nullptr, false);
    std::vector<CheckResult> results = Failures(300);
    ASSERT_EQ(results.size(), 1u);
    // A timeout is a warning (type 1), not a failure.
    EXPECT_EQ(results[0].type, 1);
    EXPECT_EQ(results[0].userText.toStdString(), "Timed out while looking for transfer failures.");
    EXPECT_EQ(results[0].reportText.toStdString(), "Timed out while looking for transfer failures.");
    // The record still exists because the receiver's share is alive until the end of this scope.
    EXPECT_EQ(capture.Count("~FailureReportParameters()"), 0u) << "the engine still holds it";
  }
  EXPECT_EQ(capture.Count("~FailureReportParameters()"), 1u);

  // No engine at all.
  std::vector<CheckResult> results = Failures(0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].type, 1);
  EXPECT_EQ(capture.Count("~FailureReportParameters()"), 2u);
}

// The tables hold the record after the check has let it go, and so does an
// engine that answers late; the last of them destroys it.
TEST_F(FailureReportTest, TheLastHolderDestroysTheRecord) {
  TraceCapture capture;
  // Both orders of release are tried. The check itself has already let go once Failures returns,
  // so only the tables and the receiver are left holding the record.
  for (bool tablesFirst : {true, false}) {
    SCOPED_TRACE(tablesFirst ? "tables let go first" : "the engine lets go first");
    // Each round counts only its own record's destructor.
    capture.Clear();
    FakeReportReceiver engine([](StatusSignals::FailureReportParameters& record) {
      record.lastUploadSummary = Utf8("Error uploading file: 1\n");
      record.lastUploadFailures.emplace_back(Utf8("/m/a.mp3"), 4, 1);
      record.downloadSummary = Utf8("Error opening download file.: 1\n");
      record.downloadFailures.emplace_back(Utf8("One"), 1028, 0);
    });
    ASSERT_EQ(Failures().size(), 2u);
    EXPECT_EQ(capture.Count("~FailureReportParameters()"), 0u);
    if (tablesFirst) {
      _run.reset();
      EXPECT_EQ(capture.Count("~FailureReportParameters()"), 0u);
      engine.Release();
    } else {
      engine.Release();
      EXPECT_EQ(capture.Count("~FailureReportParameters()"), 0u);
      _run.reset();
    }
    EXPECT_EQ(capture.Count("~FailureReportParameters()"), 1u);
  }
}

// A table of a kind that does not exist is empty.
TEST(FailureReportTableModelTest, AnUnknownKindIsEmpty) {
  // Kind 3 makes the model hit an assertion, which is declared as expected so it does not fail the
  // test.
  ExpectedErrors assertion("Assertion failure <false>");
  auto* record = new StatusSignals::FailureReportParameters();
  record->downloadFailures.emplace_back(QelUtf8String("One"), 1028, 0);
  {
    // The model is scoped so that it is destroyed before the test releases its own reference to
    // the record.
    FailureReportTableModel model(record, 3);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
  }
  FailureReportReferences::Release(record);
}

}  // namespace
