/*
 * Checks XFile's record rules: the constructor's handling of folders, sizes and file types, and
 * the music record that SetMediaType creates once and Music() returns. It also checks that copies
 * and assignments give each XFile its own music record. Calling Music() before SetMediaType is
 * logged and, on a non-const object, repaired by creating the record. Finally it checks the
 * mapping from XFileErrorReason to FileTransferStatus, with unexpected reasons falling back to
 * XFILE_UPLOAD_ERROR.
 */
#include "app/records/XFile.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

TEST(XFile, FolderIgnoresSizeAndFileGetsUnknownType) {
  // The sixth argument marks a folder, and the seventh sets deleteAfterUpload (see the file case
  // below). For a folder, the given size of 4096 is dropped to 0.
  XFile folder({"Music", "Album"}, "Disc 1", 10, 20, 4096, true, false);
  EXPECT_EQ(folder.size, 0u);
  EXPECT_EQ(folder.fileType, FILETYPE_FOLDER);
  EXPECT_EQ(folder.dateCreated, 10u);
  EXPECT_EQ(folder.dateModified, 20u);

  XFile file({"Music"}, "a.mp3", 1, 2, 1234, false, true);
  EXPECT_EQ(file.size, 1234u);
  EXPECT_EQ(file.fileType, FILETYPE_UNKNOWN);
  EXPECT_TRUE(file.deleteAfterUpload);
  EXPECT_EQ(file.GetMediaType(), MEDIATYPE_NONE);
  EXPECT_EQ(file.id, 0u);

  XFile blank;
  EXPECT_EQ(blank.fileType, FILETYPE_INVALID);

  // Sizes of 4 GiB and more are kept whole.
  XFile large({}, "concert.flac", 1, 2, 5000000000ull, false, false);
  // 5000000000 is above the 32-bit maximum of 4294967295, so the size field must hold at least 64
  // bits.
  EXPECT_EQ(large.size, 5000000000ull);
}

TEST(XFile, SetMediaTypeCreatesOnceAndKeepsExistingMetadata) {
  XFile file;
  // SetMediaType returns true only when it creates a record. MEDIATYPE_NONE creates none, and the
  // new music record starts with 2 channels.
  EXPECT_FALSE(file.SetMediaType(MEDIATYPE_NONE));
  EXPECT_TRUE(file.SetMediaType(MEDIATYPE_MUSIC));
  EXPECT_EQ(file.Music().channels, 2);
  file.Music().name = "Title";
  // A second MEDIATYPE_MUSIC call returns false and leaves the existing record and its name
  // untouched.
  EXPECT_FALSE(file.SetMediaType(MEDIATYPE_MUSIC));
  EXPECT_EQ(file.Music().name, "Title");
  EXPECT_EQ(file.GetMediaType(), MEDIATYPE_MUSIC);
}

TEST(XFile, CopiesOwnTheirMusicRecord) {
  XFile first({"a"}, "b.mp3", 0, 0, 5, false, false);
  first.SetMediaType(MEDIATYPE_MUSIC);
  first.Music().name = "One";

  // Changing the copy's name leaves the original's "One", so copy construction duplicates the
  // record instead of sharing it.
  XFile copy(first);
  copy.Music().name = "Two";
  EXPECT_EQ(first.Music().name, "One");

  XFile assigned;
  assigned.SetMediaType(MEDIATYPE_MUSIC);
  // The target already had a music record of its own. After the assignment, it holds a separate
  // copy of first's record.
  assigned = first;
  assigned.Music().name = "Three";
  EXPECT_EQ(first.Music().name, "One");
  EXPECT_EQ(assigned.displayName, "b.mp3");

  XFile none;
  // Assigning from an XFile without a record leaves the target with no media type.
  assigned = none;
  EXPECT_EQ(assigned.GetMediaType(), MEDIATYPE_NONE);
}

TEST(XFile, MusicWithoutRecordIsReportedAndRepaired) {
  TraceCapture capture;
  ExpectedErrors expected({"SetMediaType() must be called first", "Assertion failure <music>"});
  XFile file;
  const XFile& constFile = file;
  // Through a const reference, Music() cannot create a record. It logs a SERIOUS ERROR and returns
  // an empty record.
  EXPECT_EQ(constFile.Music().name, "");
  EXPECT_EQ(capture.Count("SERIOUS ERROR. SetMediaType() must be called first"), 1u);

  // The non-const call logs a potential coding error and creates the music record. The assertion
  // text has now been captured twice across the two calls without a record.
  file.Music().album = "Album";
  EXPECT_EQ(capture.Count("Assertion failure <music>"), 2u);
  EXPECT_EQ(capture.Count("Potential coding error, SetMediaType() must be called first"), 1u);
  EXPECT_EQ(file.GetMediaType(), MEDIATYPE_MUSIC);
  EXPECT_EQ(file.Music().album, "Album");
}

// Each reason maps to the status of the same name, except ERROR_REASON_OPEN_FAILED, which maps to
// XFILE_OPEN_ERROR.
TEST(XFile, ErrorReasonMapsToTransferStatus) {
  const struct {
    XFileErrorReason reason;
    FileTransferStatus status;
  } cases[] = {
      {ERROR_REASON_DRM, XFILE_DRM},
      {ERROR_REASON_NO_MUSIC, XFILE_NO_MUSIC},
      {ERROR_REASON_UNSUPPORTED_FORMAT, XFILE_UNSUPPORTED_FORMAT},
      {ERROR_REASON_TOO_LARGE, XFILE_TOO_LARGE},
      {ERROR_REASON_INVALID_MP3, XFILE_INVALID_MP3},
      {ERROR_REASON_TEMPORARY_FILE, XFILE_TEMPORARY_FILE},
      {ERROR_REASON_UNSUPPORTED_FLAC, XFILE_UNSUPPORTED_FLAC},
      {ERROR_REASON_ALREADY_DOWNLOADED, XFILE_ALREADY_DOWNLOADED},
      {ERROR_REASON_UNSUPPORTED_ALAC, XFILE_UNSUPPORTED_ALAC},
      {ERROR_REASON_OPEN_FAILED, XFILE_OPEN_ERROR},
  };
  TraceCapture capture;
  for (const auto& c : cases) EXPECT_EQ(XFile::TransferStatusFromErrorReason(c.reason), c.status) << c.reason;
  // This pins the numeric value of one status, so a renumbered enum fails here.
  EXPECT_EQ(XFILE_TOO_LARGE, 10);
  // None of the expected reasons logs anything.
  EXPECT_TRUE(capture.Records().empty());

  ExpectedErrors expected({"Got unexpected errorReason", "Assertion failure <false>"});
  // The crash reason is logged as 10 and ERROR_REASON_NONE as -1. Each falls back to
  // XFILE_UPLOAD_ERROR and adds one assertion.
  EXPECT_EQ(XFile::TransferStatusFromErrorReason(ERROR_REASON_CRASH_PARSE), XFILE_UPLOAD_ERROR);
  EXPECT_EQ(capture.Count("Got unexpected errorReason 10"), 1u);
  EXPECT_EQ(XFile::TransferStatusFromErrorReason(ERROR_REASON_NONE), XFILE_UPLOAD_ERROR);
  EXPECT_EQ(capture.Count("Got unexpected errorReason -1"), 1u);
  EXPECT_EQ(capture.Count("Assertion failure <false>"), 2u);
}
