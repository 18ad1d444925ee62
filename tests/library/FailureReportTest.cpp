/*
 * Tests the failure report that the library database builds from its SCANFAILURES, XFILES and
 * FILESALREADYDOWNLOADED tables. The fixture opens the database and fills label maps for scan
 * error reasons and upload statuses. Each test then seeds rows, calls PrepareFailureReportInFile
 * once, and compares three things: the text file it writes, the summary strings, and the entry
 * vectors in the record. ReadReport and Entries turn the file and the vectors into single strings,
 * so each check is one comparison. Reasons or statuses that have no label never show up, so the
 * labels must be set before the call.
 */
#include "app/records/FailureReportParameters.h"
#include "tests/library/LibraryFixture.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class FailureReportTest : public LibraryFixture {
 protected:
  // Open runs first so that the tables exist before any test adds rows. Only three reasons and
  // three statuses get labels. The reason-9 row in the first test therefore has none, and it is
  // missing from the file, the summaries and the entries.
  FailureReportTest() {
    Open();
    _report.reasonLabels[ERROR_REASON_DRM] = QelUtf8String("Protected");
    _report.reasonLabels[ERROR_REASON_NO_MUSIC] = QelUtf8String("No music");
    _report.reasonLabels[ERROR_REASON_INVALID_MP3] = QelUtf8String("Invalid MP3");
    _report.statusLabels[XFILE_UPLOAD_ERROR] = QelUtf8String("Upload failed");
    _report.statusLabels[XFILE_TOO_LARGE] = QelUtf8String("Too large");
    _report.statusLabels[XFILE_DOWNLOAD_SOURCE_OPEN_ERROR] = QelUtf8String("Download failed");
  }

  // Every test that expects a file points reportPath here and reads it back through ReadReport.
  std::string ReportPath() const { return _folder.File("FailureReport.txt"); }
  // Reads the whole report into one string, so an empty file compares equal to "".
  std::string ReadReport() {
    std::ifstream in(ReportPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Flattens entries to "text|code|time;" each, in vector order. For example, one previous-batch
  // failure gives "Old/old.mp3|4|0;".
  static std::string Entries(const std::vector<FailureReportEntry>& entries) {
    std::string text;
    for (const FailureReportEntry& entry : entries)
      text += std::string(entry.text.GetBytes()) + "|" + std::to_string(entry.code) + "|" +
              std::to_string(entry.time) + ";";
    return text;
  }
  // Hash and handle are wrapped in quotes as SQL text literals, so any extra value in `more` must
  // already be an SQL literal too: quoted for text, bare for numbers. These four keys overwrite
  // same-named entries in `more`.
  void AddFailure(const std::string& hash, const std::string& handle, int status, int revision,
                  std::map<std::string, std::string> more = {}) {
    more["MD5Hash"] = "'" + hash + "'";
    more["FileHandle"] = "'" + handle + "'";
    more["MusicUploadStatus"] = std::to_string(status);
    more["RevisionAdded"] = std::to_string(revision);
    AddRow(more);
  }

  // Carries the labels and reportPath into the call and receives every summary and entry list
  // back.
  StatusSignals::FailureReportParameters _report;
};

// The batch revision of 5 splits upload failures: rows added at revision 5 or later form the last
// upload, and the revision-4 row goes to the previous uploads.
TEST_F(FailureReportTest, BlocksPerLabelAndTheCurrentBatchSplitFromEarlierOnes) {
  _config.SetCurrentBatchRevision(5);
  // Both reason-0 rows are listed whatever their Persistent value. The reason-9 row has no label
  // and is dropped.
  Exec("insert into SCANFAILURES (FilePath, ErrorReason, Persistent) values ('/music/drm.m4p', 0, 0), "
       "('/music/drm2.m4p', 0, 1), ('/music/empty.mp3', 1, 0), ('/music/unlabelled', 9, 0)");
  // Two copies of one track fail once; a file deleted after its upload still
  // counts, one deleted otherwise or a folder does not.
  AddFailure("a-dup", "Artist/dup.mp3", 4, 5, {{"MusicUploadStatusLastModified", "'2020-01-02 03:04:05'"}});
  // Same hash as the row above: only the first handle, Artist/dup.mp3, is listed, and it is
  // counted once.
  AddFailure("a-dup", "Copy/dup.mp3", 4, 6, {{"MusicUploadStatusLastModified", "'2020-01-02 03:04:05'"}});
  AddFailure("b-other", "Artist/other.mp3", 4, 7);
  AddFailure("c-kept", "Artist/kept.mp3", 4, 5, {{"RevisionDeleted", "6"}, {"DeleteAfterUpload", "1"}});
  AddFailure("d-gone", "Artist/gone.mp3", 4, 5, {{"RevisionDeleted", "6"}});
  AddFailure("e-folder", "Artist", 4, 5, {{"IsFolder", "1"}});
  // A status-10 row is listed under "Too large". The status-1 row below appears nowhere.
  AddFailure("f-large", "Live/large.flac", 10, 5);
  AddFailure("g-matched", "Artist/fine.mp3", 1, 5);
  // The batch before the current one.
  AddFailure("h-old", "Old/old.mp3", 4, 4);
  // The two rows with result 1036 are listed by description under "Download failed". The row with
  // result 1024 is not listed.
  Exec("insert into FILESALREADYDOWNLOADED (md5hash, description, result) values ('', 'Artist - Song', 1036), "
       "('', 'Other - Tune', 1036), ('stored', 'Stored - Track', 1024)");
  // Rows last changed at a known time, or before the file kept such times
  // (the 0 of the upgrade that added the column); the trigger would stamp
  // every update with the present.
  Exec("drop trigger update_last_modified_time");
  Exec("update XFILES set RowLastModified = 0");
  // other.mp3 has no status time, so its entry falls back to this row time, which reads back as
  // 1609459200.
  Exec("update XFILES set RowLastModified = '2021-01-01 00:00:00' where MD5Hash = 'b-other'");

  _report.reportPath = QelFilePath(ReportPath().c_str());
  // The call appends its counts after this existing text instead of replacing it.
  _report.lastUploadSummary = QelUtf8String("Scanned: 12\n");
  Db().PrepareFailureReportInFile(&_report);

  // The block order is scan failures by label, then last-upload failures by status, then the
  // previous batch, then downloads. Each block is its label, one path per line and a blank line.
  EXPECT_EQ(ReadReport(),
            "Protected:\n/music/drm.m4p\n/music/drm2.m4p\n\n"
            "No music:\n/music/empty.mp3\n\n"
            "Upload failed:\nArtist/dup.mp3\nArtist/other.mp3\nArtist/kept.mp3\n\n"
            "Too large:\nLive/large.flac\n\n"
            "Upload failed:\nOld/old.mp3\n\n"
            "Download failed:\nArtist - Song\nOther - Tune\n\n");
  // "Upload failed: 3" counts dup.mp3 once, other.mp3 and kept.mp3. The previous batch has its own
  // summary.
  EXPECT_EQ(std::string(_report.lastUploadSummary.GetBytes()),
            "Scanned: 12\nProtected: 2\nNo music: 1\nUpload failed: 3\nToo large: 1\n");
  EXPECT_EQ(std::string(_report.previousUploadsSummary.GetBytes()), "Upload failed: 1\n");
  EXPECT_EQ(std::string(_report.downloadSummary.GetBytes()), "Download failed: 2\n");

  // Scan entries carry the reason code and a time of 0.
  EXPECT_EQ(Entries(_report.scanFailures), "/music/drm.m4p|0|0;/music/drm2.m4p|0|0;/music/empty.mp3|1|0;");
  // The time of the status change, else of the row's change, else none.
  EXPECT_EQ(Entries(_report.lastUploadFailures),
            "Artist/dup.mp3|4|1577934245;Artist/other.mp3|4|1609459200;Artist/kept.mp3|4|0;Live/large.flac|10|0;");
  // Rows without any stamped time keep 0 as their time.
  EXPECT_EQ(Entries(_report.previousUploadFailures), "Old/old.mp3|4|0;");
  EXPECT_EQ(Entries(_report.downloadFailures), "Artist - Song|1036|0;Other - Tune|1036|0;");
}

// With no failures anywhere the report file is still rewritten, while the summaries are not
// touched.
TEST_F(FailureReportTest, NoFailuresWriteAnEmptyFileAndChangeNothing) {
  _report.reportPath = QelFilePath(ReportPath().c_str());
  _report.downloadSummary = QelUtf8String("untouched");
  // Earlier content in the file shows that the report truncates it rather than appending.
  std::ofstream(ReportPath()) << "an earlier report";
  Db().PrepareFailureReportInFile(&_report);
  EXPECT_EQ(ReadReport(), "");
  EXPECT_EQ(std::string(_report.lastUploadSummary.GetBytes()), "");
  // A summary string with nothing to report keeps whatever it held before the call.
  EXPECT_EQ(std::string(_report.downloadSummary.GetBytes()), "untouched");
  EXPECT_TRUE(_report.scanFailures.empty());
  EXPECT_TRUE(_report.lastUploadFailures.empty());
  EXPECT_TRUE(_report.previousUploadFailures.empty());
  EXPECT_TRUE(_report.downloadFailures.empty());
}

// Without a file, or with one that cannot be opened, the record is filled
// all the same.
TEST_F(FailureReportTest, TheRecordIsFilledWithoutAFile) {
  ExpectedErrors expected("Major ERROR: could not open file");
  Exec("insert into SCANFAILURES (FilePath, ErrorReason) values ('/music/drm.m4p', 0)");
  AddFailure("large", "large.flac", 10, 1, {{"MusicUploadStatusLastModified", "'2020-01-02 03:04:05'"}});
  // A directory at this path makes opening it as a file fail, which the call logs as an error with
  // code 21.
  std::string folderInTheWay = _folder.File("folder");
  mkdir(folderInTheWay.c_str(), 0700);

  // First pass uses an empty path, where no open is tried. Second pass uses the directory, where
  // the open fails.
  for (const std::string& path : {std::string(), folderInTheWay}) {
    // A fresh record for each pass keeps the first pass's output from leaking into the second's
    // checks.
    StatusSignals::FailureReportParameters report;
    report.reasonLabels = _report.reasonLabels;
    report.statusLabels = _report.statusLabels;
    report.reportPath = QelFilePath(path.c_str());
    TraceCapture capture;
    Db().PrepareFailureReportInFile(&report);
    EXPECT_EQ(capture.Count("Major ERROR: could not open file " + folderInTheWay + " with error: 21"),
              path.empty() ? 0u : 1u);
    // The summary starts empty in the fresh record, so it holds only the counts, scan reasons
    // first. They are filled even though nothing was written.
    EXPECT_EQ(std::string(report.lastUploadSummary.GetBytes()), "Protected: 1\nToo large: 1\n") << path;
    // The entry time 1577934245 comes from the row's status-change column.
    EXPECT_EQ(Entries(report.lastUploadFailures), "large.flac|10|1577934245;") << path;
  }
  struct stat info;
  // The empty path wrote nothing at ReportPath either.
  EXPECT_NE(stat(ReportPath().c_str(), &info), 0) << "no file without a path";
}

TEST_F(FailureReportTest, APathThatIsNoUtf8GivesAnEmptyEntry) {
  ExpectedErrors expected({"Invalid UTF-8 string <", "Assertion failure <(look_ahead_len > 0)"});
  // The cast stores raw bytes as TEXT, bytes that do not form valid UTF-8.
  Exec("insert into SCANFAILURES (FilePath, ErrorReason) values (cast(x'2f6d757369632fff2e6d7033' as text), 1)");
  _report.reportPath = QelFilePath(ReportPath().c_str());
  TraceCapture capture;
  Db().PrepareFailureReportInFile(&_report);
  // The bad path is reported once while converting it for the entry.
  EXPECT_EQ(capture.Count("Invalid UTF-8 string"), 1u);
  // The entry keeps the reason code but its text comes out empty.
  EXPECT_EQ(Entries(_report.scanFailures), "|1|0;");
  EXPECT_EQ(ReadReport(), "No music:\n/music/\xff.mp3\n\n") << "the file keeps the stored bytes";
}

}  // namespace
