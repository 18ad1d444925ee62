// Scan passes over real folders: which files become rows, how the changes
// are cut into revisions, and what the walk does with what it cannot read.
// The tests call the scan step themselves; the change monitor runs on its
// own thread as in the program.

#include "app/records/FailureReportParameters.h"
#include "tests/library/ScanFixture.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/ExpectedErrors.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <ftw.h>
#include <thread>

namespace {

using scantest::MakeFolder;
using scantest::SetModified;
using scantest::Settled;
using scantest::WriteBytes;
using scantest::WriteTrack;

int RemoveTree(const std::string& path) {
  return nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
              FTW_DEPTH | FTW_PHYS);
}

// Takes from the calling thread the capabilities that let root read any
// folder, so that a folder without permissions cannot be read even by the
// root user the tests run as in CI. Threads hold their own capabilities:
// the rest of the process keeps them.
class WithoutReadOverride {
 public:
  WithoutReadOverride() {
    _header.version = _LINUX_CAPABILITY_VERSION_3;
    _header.pid = 0;
    if (syscall(SYS_capget, &_header, _saved) != 0) return;
    __user_cap_data_struct lowered[2] = {_saved[0], _saved[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    _lowered = syscall(SYS_capset, &_header, lowered) == 0;
  }
  ~WithoutReadOverride() {
    if (_lowered) syscall(SYS_capset, &_header, _saved);
  }

 private:
  __user_cap_header_struct _header{};
  __user_cap_data_struct _saved[2]{};
  bool _lowered = false;
};

class ScanPassTest : public ScanFixture {};

TEST_F(ScanPassTest, NewFilesComeInRevisionsOf32AndOnlyTheFirstOfAPassStartsABatch) {
  // The first scan: the root folder and 69 files are 70 new rows.
  for (int i = 0; i < 69; ++i) ASSERT_TRUE(WriteTrack(InRoot("first-" + std::to_string(i) + ".mp3"), i));
  OpenScanning();
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(RevisionsAfter(0), "32|0,32|0,6|0");
  int afterFirst = CurrentRevision();
  EXPECT_EQ(_revisions.Closed(), (std::vector<int>{afterFirst - 2, afterFirst - 1, afterFirst}));
  EXPECT_EQ(_revisions.AutoSync(), (std::vector<int>{afterFirst - 2}));
  EXPECT_EQ(LiveFiles(), 69);
  EXPECT_TRUE(_config.GetFirstScanComplete());

  // 70 files added to a root the library knows: each is looked up first.
  _revisions.Clear();
  MakeFolder(InRoot("Album"));
  for (int i = 0; i < 69; ++i) ASSERT_TRUE(WriteTrack(InRoot("Album/second-" + std::to_string(i) + ".mp3"), 100 + i));
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(RevisionsAfter(afterFirst), "32|0,32|0,6|0");
  EXPECT_EQ(_revisions.Closed().size(), 3u);
  EXPECT_EQ(_revisions.AutoSync(), (std::vector<int>{afterFirst + 1}));
  EXPECT_EQ(QueryText("select DisplayPath from XFILES where FileHandle = 'Album/second-0.mp3'"), "Music|Album");
  EXPECT_EQ(QueryInt("select count(*) from XFILES where RevisionAdded > " + std::to_string(afterFirst) +
                     " and MusicUploadSelected = 1"),
            69) << "the folder row is selected as well";

  // Under manual sync no batch starts by itself, and new files of a known
  // root wait for the user's selection; so does their folder.
  _config.SetManualSync(true);
  _revisions.Clear();
  int afterSecond = CurrentRevision();
  MakeFolder(InRoot("Later"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteTrack(InRoot("Later/late-" + std::to_string(i) + ".mp3"), 200 + i));
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(RevisionsAfter(afterSecond), "4|0");
  EXPECT_EQ(_revisions.Closed(), (std::vector<int>{afterSecond + 1}));
  EXPECT_TRUE(_revisions.AutoSync().empty());
  EXPECT_EQ(QueryInt("select count(*) from XFILES where FileHandle like 'Later%' and MusicUploadSelected = 0"), 4);
  EXPECT_EQ(_revisions.Unselected(), (std::vector<int>{3})) << "each successful pass tells the selection counts";
}

TEST_F(ScanPassTest, UnchangedFilesKeepTheirRowsAndChangedOnesAreReplaced) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteTrack(InRoot(std::to_string(i) + ".mp3"), i));
  OpenScanning();
  ASSERT_TRUE(RunPass());
  int revision = CurrentRevision();
  _revisions.Clear();

  Nudge(Root());
  ASSERT_TRUE(RunPass());
  EXPECT_TRUE(LastPassSucceeded());
  EXPECT_EQ(CurrentRevision(), revision) << "an unchanged pass closes nothing";
  EXPECT_TRUE(_revisions.Closed().empty());

  // A new modification time: the old row goes, the file comes back as a
  // new row, both in one revision.
  int64_t oldId = QueryInt("select Id from XFILES where FileHandle = '1.mp3'");
  ASSERT_TRUE(SetModified(InRoot("1.mp3"), Settled() - 100));
  Nudge(Root());
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(RevisionsAfter(revision), "1|1");
  EXPECT_GT(QueryInt("select Id from XFILES where FileHandle = '1.mp3'"), oldId);
  EXPECT_EQ(QueryRows("select XFileId, RevisionDeleted, MediaType from XFILEDELETIONS"),
            std::to_string(oldId) + "|" + std::to_string(revision + 1) + "|1");

  // A file that could not be opened last time is read again every pass.
  revision = CurrentRevision();
  Exec("update XFILES set MusicUploadStatus = 26 where FileHandle = '2.mp3'");
  Nudge(Root());
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(RevisionsAfter(revision), "1|1");
  EXPECT_EQ(QueryInt("select MusicUploadStatus from XFILES where FileHandle = '2.mp3'"), 0);
}

// A rescan settles unchanged files from the rows of their folder. Folders
// whose names extend one another ("Album", "Album 2", "Album0") and files
// of the same name in different folders must each find their own row,
// whether the walk meets a folder's files before or after its subfolders.
TEST_F(ScanPassTest, OnlyAPassThatChangedRowsRecountsTheUploadCounters) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteTrack(InRoot(std::to_string(i) + ".mp3"), i));
  OpenScanning();
  ASSERT_TRUE(RunPass());
  ASSERT_EQ(_config.GetMusicFilesUploaded(), 0);
  // A write the kept counters do not follow: only a recount shows it.
  Exec("update XFILES set MusicUploadStatus = 2 where FileHandle in ('0.mp3', '1.mp3')");

  Nudge(Root());
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(_config.GetMusicFilesUploaded(), 0) << "an unchanged pass counts nothing again";

  // A new file: the pass recounts, and the recount finds the kept counters
  // short (an error in builds with assertions, a warning in the others).
  ExpectedErrors expected("kept upload counters");
  ASSERT_TRUE(WriteTrack(InRoot("3.mp3"), 3));
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(_config.GetMusicFilesUploaded(), 2);
  EXPECT_EQ(_trace.Count("kept upload counters 0 uploaded, 0 failed; a recount gives 2 and 0"), 1u);

  // A removed file: its row leaves the counts, which the pass does not
  // take for a write the counters missed.
  ASSERT_EQ(remove(InRoot("0.mp3").c_str()), 0);
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(_config.GetMusicFilesUploaded(), 1);
  EXPECT_EQ(_trace.Count("kept upload counters"), 1u);
}

TEST_F(ScanPassTest, ARescanFindsEachFileItsOwnRowInNestedAndLookAlikeFolders) {
  const std::vector<std::string> folders = {"Album", "Album/Disc 2", "Album/Disc 2/Extra", "Album 2", "Album0"};
  const std::vector<std::string> files = {"top.mp3",           "1.mp3",
                                          "Album/1.mp3",       "Album/2.mp3",
                                          "Album/Disc 2/1.mp3", "Album/Disc 2/2.mp3",
                                          "Album/Disc 2/Extra/1.mp3", "Album 2/1.mp3",
                                          "Album 2/2.mp3",     "Album0/1.mp3"};
  for (const std::string& folder : folders) ASSERT_TRUE(MakeFolder(InRoot(folder)));
  for (size_t i = 0; i < files.size(); ++i) ASSERT_TRUE(WriteTrack(InRoot(files[i]), static_cast<uint32_t>(i)));
  OpenScanning();
  ASSERT_TRUE(RunPass());
  const int revision = CurrentRevision();
  auto liveId = [&](const std::string& file) {
    return QueryInt("select Id from XFILES where RevisionDeleted is null and FileHandle = '" + file + "'");
  };
  auto everyRow = [&] { return QueryRows("select FileHandle, Id from XFILES where RevisionDeleted is null order by 1"); };
  std::map<std::string, int64_t> before;
  for (const std::string& file : files) before[file] = liveId(file);
  const std::string firstRows = everyRow();

  // Nothing changed: every row stays as it is.
  Nudge(Root());
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(CurrentRevision(), revision);
  EXPECT_EQ(everyRow(), firstRows);

  // Changed files in every folder of the tree, one removed, two new.
  const std::set<std::string> changed = {"1.mp3", "Album/2.mp3", "Album/Disc 2/Extra/1.mp3", "Album 2/1.mp3"};
  for (const std::string& file : changed) ASSERT_TRUE(SetModified(InRoot(file), Settled() - 100));
  ASSERT_EQ(unlink(InRoot("Album/Disc 2/2.mp3").c_str()), 0);
  ASSERT_TRUE(WriteTrack(InRoot("Album/Disc 2/new.mp3"), 100));
  ASSERT_TRUE(WriteTrack(InRoot("new.mp3"), 101));
  Nudge(Root());
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(RevisionsAfter(revision), "6|4,0|1") << "the root's revision, then the file not met";
  for (const std::string& file : files) {
    if (file == "Album/Disc 2/2.mp3")
      EXPECT_EQ(liveId(file), 0) << file << " is gone";
    else if (changed.count(file) != 0)
      EXPECT_GT(liveId(file), before[file]) << file << " comes back as a new row";
    else
      EXPECT_EQ(liveId(file), before[file]) << file << " keeps its row";
  }
  EXPECT_GT(liveId("new.mp3"), 0);
  EXPECT_GT(liveId("Album/Disc 2/new.mp3"), 0);
}

TEST_F(ScanPassTest, AFileOfMoreThan4GiBIsStoredWholeAndParsedOnlyOnce) {
  // A signed FLAC stretched to 5 GB with a hole, which takes no disk.
  const uint64_t kSize = 5000000000ull;
  std::string path = InRoot("long.flac");
  ASSERT_TRUE(WriteBytes(path, mediatest::ReadFile(mediatest::FixturePath("tone.flac"))));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kSize)), 0);
  ASSERT_TRUE(SetModified(path, Settled()));
  OpenScanning();
  ASSERT_TRUE(RunPass());
  int64_t id = QueryInt("select Id from XFILES where FileHandle = 'long.flac'");
  ASSERT_GT(id, 0);
  EXPECT_EQ(QueryText("select Size from XFILES where Id = " + std::to_string(id)), std::to_string(kSize));
  int revision = CurrentRevision();

  // Unchanged: the row is kept as it is, so the file is not read again.
  Nudge(Root());
  ASSERT_TRUE(RunPass());
  EXPECT_TRUE(LastPassSucceeded());
  EXPECT_EQ(CurrentRevision(), revision);
  EXPECT_EQ(QueryInt("select Id from XFILES where FileHandle = 'long.flac' and RevisionDeleted is null"), id);
}

TEST_F(ScanPassTest, RemovedFilesAreMarkedInRevisionsOf32AndAReturningFileIsRevived) {
  MakeFolder(InRoot("Gone"));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(WriteTrack(InRoot("Gone/" + std::to_string(i) + ".mp3"), i));
  OpenScanning();
  ASSERT_TRUE(RunPass());
  int revision = CurrentRevision();
  int64_t keptId = QueryInt("select Id from XFILES where FileHandle = 'Gone/7.mp3'");
  int keptAddedIn = static_cast<int>(QueryInt("select RevisionAdded from XFILES where Id = " + std::to_string(keptId)));
  int64_t additionsBefore = QueryInt("select Additions from REVISIONS where Revision = " + std::to_string(keptAddedIn));
  std::vector<uint8_t> keptBytes = scantest::TaggedMp3("Track 7", 7);

  _revisions.Clear();
  for (int i = 0; i < 40; ++i) ASSERT_EQ(unlink(InRoot("Gone/" + std::to_string(i) + ".mp3").c_str()), 0);
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(RevisionsAfter(revision), "0|32,0|8");
  EXPECT_EQ(_revisions.Closed(), (std::vector<int>{revision + 1, revision + 2}));
  EXPECT_EQ(QueryInt("select count(*) from XFILEDELETIONS where MediaType = 1"), 40);
  EXPECT_EQ(QueryInt("select count(*) from XFILES where RevisionDeleted is not null"), 40) << "rows stay, marked";
  EXPECT_EQ(QueryInt("select count(*) from XFILES where FileHandle = 'Gone'"), 1) << "a folder row goes only with "
                                                                                      "its root";

  // The file comes back as it was.
  revision = CurrentRevision();
  Exec("update XFILES set MusicUploadStatus = 16 where Id = " + std::to_string(keptId));
  ASSERT_TRUE(WriteBytes(InRoot("Gone/7.mp3"), keptBytes));
  time_t stored = static_cast<time_t>(QueryInt("select DateModified from XFILES where Id = " + std::to_string(keptId)));
  ASSERT_TRUE(SetModified(InRoot("Gone/7.mp3"), stored));
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(RevisionsAfter(revision), "1|0");
  EXPECT_EQ(QueryInt("select count(*) from XFILES where Id = " + std::to_string(keptId)), 0);
  EXPECT_EQ(QueryRows("select RevisionAdded, RevisionDeleted, MusicUploadStatus from XFILES where FileHandle = "
                      "'Gone/7.mp3'"),
            std::to_string(revision + 1) + "|NULL|0");
  EXPECT_GT(QueryInt("select Id from XFILES where FileHandle = 'Gone/7.mp3'"), QueryInt("select max(XFileId) from "
                                                                                       "XFILEDELETIONS"));
  EXPECT_EQ(QueryInt("select Additions from REVISIONS where Revision = " + std::to_string(keptAddedIn)),
            additionsBefore - 1);
}

TEST_F(ScanPassTest, TheWalkPassesOverWhatHoldsNoMusicAndComesBackForRecentFiles) {
  ASSERT_TRUE(WriteTrack(InRoot("kept.mp3"), 1));
  ASSERT_TRUE(WriteBytes(InRoot("tiny.mp3"), std::vector<uint8_t>(127, 0xFF)));
  ASSERT_TRUE(WriteTrack(InRoot(".hidden.mp3"), 2));
  MakeFolder(InRoot(".cache"));
  ASSERT_TRUE(WriteTrack(InRoot(".cache/inside.mp3"), 3));
  ASSERT_TRUE(WriteBytes(InRoot("notes.txt"), std::vector<uint8_t>(4000, 'x')));
  ASSERT_TRUE(WriteBytes(InRoot("dot."), std::vector<uint8_t>(4000, 'x')));
  ASSERT_EQ(mkfifo(InRoot("pipe.mp3").c_str(), 0600), 0);
  time_t now = time(nullptr);
  ASSERT_TRUE(WriteTrack(InRoot("recent.mp3"), 4, now - 30));
  ASSERT_TRUE(WriteTrack(InRoot("future.mp3"), 5, now + 30));

  OpenScanning();
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(QueryRows("select FileHandle from XFILES where IsFolder = 0"), "kept.mp3");
  EXPECT_EQ(_trace.Count("hidden file <.hidden.mp3> skipped"), 1u);
  EXPECT_EQ(_trace.Count("hidden file <.cache> skipped"), 1u);
  EXPECT_EQ(_trace.Count("hidden file <.>"), 0u);
  EXPECT_EQ(_trace.Count("unsupported file type"), 2u);
  EXPECT_EQ(_trace.Count("not a regular file"), 1u);
  EXPECT_EQ(_trace.Count("as too recent"), 2u);
  EXPECT_EQ(Db().GetDeferredRescanTime(), now + 30) << "the newest skipped time";

  // Five minutes after the newest skipped file a pass runs by itself, and
  // the files have settled by then.
  ScanClock::SetOffsetForTests(331);
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(QueryRows("select FileHandle from XFILES where IsFolder = 0 order by FileHandle"),
            "future.mp3,kept.mp3,recent.mp3");
  EXPECT_EQ(Db().GetDeferredRescanTime(), 0);
}

// Files the scan cannot take are scan failures with a reason, and so reach
// the failure report: names that are not UTF-8 (they can be neither stored
// nor sent; file or folder, shown with the stray bytes escaped) and a
// chained Ogg file whose second link has another format.
TEST_F(ScanPassTest, RefusedFilesReachTheFailureReport) {
  ASSERT_TRUE(WriteTrack(InRoot("kept.mp3"), 1));
  ASSERT_TRUE(WriteTrack(InRoot("latin\xe9.mp3"), 2));
  ASSERT_TRUE(WriteTrack(InRoot("high\xff.mp3"), 3));
  ASSERT_TRUE(WriteBytes(InRoot("notes\xe9.txt"), std::vector<uint8_t>(4000, 'x')));
  MakeFolder(InRoot("Caf\xe9"));
  ASSERT_TRUE(WriteTrack(InRoot("Caf\xe9/inside.mp3"), 4));
  const std::string chained = InRoot("chained.ogg");
  ASSERT_TRUE(WriteBytes(chained, mediatest::ReadFile(mediatest::FixturePath("chained-mixed.ogg"))));
  ASSERT_TRUE(SetModified(chained, Settled()));

  OpenScanning();
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(QueryRows("select FileHandle from XFILES where IsFolder = 0"), "kept.mp3");
  const std::string root = Root();
  EXPECT_EQ(QueryRows("select FilePath || ':' || ErrorReason from SCANFAILURES order by FilePath"),
            root + "/Caf\\xE9:9," + root + "/chained.ogg:2," + root + "/high\\xFF.mp3:9," + root +
                "/latin\\xE9.mp3:9");
  EXPECT_EQ(_trace.Count("skipped: its name is not valid UTF-8"), 3u);
  EXPECT_EQ(_trace.Count("refused: its link 2 has another format"), 1u);
  EXPECT_EQ(_config.GetScanFailureCount(), 4);

  StatusSignals::FailureReportParameters report;
  report.reasonLabels[ERROR_REASON_UNSUPPORTED_FORMAT] = QelUtf8String("Unsupported format");
  report.reasonLabels[ERROR_REASON_OPEN_FAILED] = QelUtf8String("Couldn't open file.");
  const std::string reportPath = _folder.File("FailureReport.txt");
  report.reportPath = QelFilePath(reportPath.c_str());
  Db().PrepareFailureReportInFile(&report);
  std::set<std::string> entries;
  for (const FailureReportEntry& entry : report.scanFailures) entries.insert(entry.text.GetBytes());
  EXPECT_EQ(entries, (std::set<std::string>{root + "/Caf\\xE9", root + "/chained.ogg", root + "/high\\xFF.mp3",
                                            root + "/latin\\xE9.mp3"}));
  const std::vector<uint8_t> bytes = mediatest::ReadFile(reportPath);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("Unsupported format:\n" + root + "/chained.ogg\n\nCouldn't open file.:\n"), 0u) << text;
  for (const char* name : {"/latin\\xE9.mp3\n", "/high\\xFF.mp3\n", "/Caf\\xE9\n"})
    EXPECT_NE(text.find("\n" + root + name), std::string::npos) << name;
}

// Tracks downloaded from the user's own library into a music folder are
// refused as already downloaded, every pass, and are counted neither as
// tracks of the batch nor as songs that could not be uploaded: after a
// complete upload the failed count is that of the refused files the
// troubleshooter lists.
TEST_F(ScanPassTest, TracksDownloadedIntoAMusicFolderAreNoFailedUploads) {
  ExpectedErrors expected("MP3 error. Not tag found");
  const int kTracks = 60;
  MakeFolder(InRoot("Album"));
  for (int i = 0; i < kTracks; ++i) ASSERT_TRUE(WriteTrack(InRoot("Album/" + std::to_string(i) + ".mp3"), i));
  std::vector<uint8_t> noise(5000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < 4; ++i) {
    const std::string broken = InRoot("broken" + std::to_string(i) + ".mp3");
    ASSERT_TRUE(WriteBytes(broken, noise));
    ASSERT_TRUE(SetModified(broken, Settled()));
  }
  OpenScanning();
  ASSERT_TRUE(RunPass());
  Exec("update XFILES set MusicUploadStatus = 2 where IsFolder = 0");
  Db().RecountStatusCounters();

  // The download stores each track beside the originals under a name of
  // its own, and records the hash of what it stored.
  MakeFolder(InRoot("Downloads"));
  for (int i = 0; i < kTracks; ++i) {
    const std::string name = std::to_string(i) + ".mp3";
    const std::string hash = QueryText("select MD5Hash from XFILES where FileHandle = 'Album/" + name + "'");
    ASSERT_FALSE(hash.empty());
    ASSERT_TRUE(Db().AddDownloadedSong(hash, "Artist - Track " + std::to_string(i), XFILE_DOWNLOADED));
    ASSERT_TRUE(WriteTrack(InRoot("Downloads/" + name), i));
  }
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Nudge(Root());
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(LiveFiles(), kTracks);
    EXPECT_EQ(QueryRows("select ErrorReason, count(*) from SCANFAILURES group by ErrorReason"), "4|4,7|60");
    EXPECT_EQ(_config.GetMusicFilesUploaded(), kTracks);
    EXPECT_EQ(_config.GetMusicEstimationStatus(), kTracks);
    EXPECT_EQ(_config.GetMusicFilesWithErrors() + _config.GetScanFailureCount(), 4);
  }

  // The troubleshooter labels every reason but that of a download.
  StatusSignals::FailureReportParameters report;
  for (int reason = ERROR_REASON_DRM; reason <= ERROR_REASON_CRASH_PARSE; ++reason)
    if (reason != ERROR_REASON_ALREADY_DOWNLOADED) report.reasonLabels[reason] = QelUtf8String("refused");
  Db().PrepareFailureReportInFile(&report);
  EXPECT_EQ(report.scanFailures.size() + report.lastUploadFailures.size(), 4u);
}

TEST_F(ScanPassTest, TracksPurgedForTheTrackLimitComeBackAsNewRows) {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(WriteTrack(InRoot(std::to_string(i) + ".mp3"), i));
  OpenScanning();
  ASSERT_TRUE(RunPass());
  Exec("update XFILES set MusicUploadStatus = 6 where FileHandle = '1.mp3'");
  int64_t purgedId = QueryInt("select Id from XFILES where FileHandle = '1.mp3'");

  _config.SetOverrideConfigInt("NewRetryOverlimitTracksGeneration", 0, 1, 100);
  Db().ClearOverlimitTracksIfNeeded();
  EXPECT_EQ(LiveFiles(), 1);
  // The file's modification time is long past, so the rescan it asks for
  // is due at the next root check, with nothing changed on disk.
  size_t passes = PassCount();
  ScanClock::SetOffsetForTests(2);
  Db().Scan();
  EXPECT_EQ(PassCount(), passes + 1);
  EXPECT_EQ(QueryRows("select FileHandle, MusicUploadStatus from XFILES where IsFolder = 0 order by FileHandle"),
            "0.mp3|0,1.mp3|0");
  EXPECT_GT(QueryInt("select Id from XFILES where FileHandle = '1.mp3'"), purgedId);
}

// The music folders a database starts with are logged one a record,
// indented by a TAB that the log writes as it is, as it does a TAB in a
// folder's name.
TEST_F(ScanPassTest, MusicFoldersAreLoggedEachIndentedByATab) {
  const std::string tabbed = _folder.File("Tab\tbed");
  MakeFolder(tabbed);
  SetRoots({Root(), tabbed});
  OpenScanning();
  EXPECT_EQ(_trace.Count("Config music folders: 2 folders:"), 1u);
  std::vector<std::string> indented;
  for (const TraceCapture::Record& record : _trace.Records())
    if (record.message.rfind('\t', 0) == 0) indented.push_back(record.message);
  EXPECT_EQ(indented, (std::vector<std::string>{"\t" + Root(), "\t" + tabbed}));
}

TEST_F(ScanPassTest, MusicFoldersThatAreNotAbsolutePathsAreRefusedOnce) {
  ExpectedErrors refused("ignored: not an absolute path");
  ASSERT_TRUE(WriteTrack(InRoot("kept.mp3"), 1));
  SetRoots({Root(), "", "Music"});
  OpenScanning(30);
  ASSERT_TRUE(RunPass());
  EXPECT_TRUE(LastPassSucceeded());
  EXPECT_EQ(QueryRows("select Directory from ROOTS"), Root());
  EXPECT_EQ(LiveFiles(), 1);

  // Nothing changed: the next root checks find nothing to add, so no pass
  // runs, and the refusals are not logged again.
  size_t passes = PassCount();
  for (time_t later : {6, 12}) {
    ScanClock::SetOffsetForTests(later);
    Db().Scan();
  }
  EXPECT_EQ(PassCount(), passes);
  EXPECT_EQ(_trace.Count("Music folder <> ignored: not an absolute path"), 1u);
  EXPECT_EQ(_trace.Count("Music folder <Music> ignored: not an absolute path"), 1u);
}

TEST_F(ScanPassTest, RefusedAndCrashingFilesStayOutOfTheTable) {
  ExpectedErrors expected("MP3 error. Not tag found");
  OpenScanning();
  ASSERT_TRUE(RunPass());
  std::vector<uint8_t> noise(5000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(WriteBytes(InRoot("broken.mp3"), noise));
  ASSERT_TRUE(SetModified(InRoot("broken.mp3"), Settled()));
  ASSERT_TRUE(WriteTrack(InRoot("crasher.mp3"), 1));
  Exec("insert into PROCESSINGATTEMPTS (Md5Hash, AbsolutePath, Type, Attempts) values ('x', '" +
       InRoot("crasher.mp3") + "', 0, 3)");

  for (int pass = 0; pass < 2; ++pass) {
    Nudge(Root());
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(LiveFiles(), 0);
    EXPECT_EQ(QueryRows("select FilePath, ErrorReason, Persistent from SCANFAILURES"), InRoot("broken.mp3") + "|4|0")
        << "kept in every pass";
  }
  EXPECT_EQ(_trace.Count("Skipping " + InRoot("crasher.mp3") + " as it has previously crashed"), 2u);
}

// A file refused for its bytes (here 5 GB of zeros named as FLAC, with a
// hole that takes no disk) is parsed once: while its size and modification
// time stay, later passes and a restart keep its refusal without reading
// it; a change has it parsed again, and a file gone takes its refusal with
// it. A refusal that an override switch decides (an M4P, refused as
// protected by its name alone) is tried again in every pass.
TEST_F(ScanPassTest, ARefusedFileIsParsedAgainOnlyOnceItChanges) {
  const uint64_t kSize = 5000000000ull;
  const std::string huge = InRoot("huge.flac");
  ASSERT_TRUE(WriteBytes(huge, {}));
  ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(kSize)), 0);
  ASSERT_TRUE(SetModified(huge, Settled()));
  const std::string drm = InRoot("locked.m4p");
  ASSERT_TRUE(WriteBytes(drm, std::vector<uint8_t>(4000, 'x')));
  ASSERT_TRUE(SetModified(drm, Settled()));
  auto parses = [&](const char* parser, const std::string& path) {
    return _trace.Count(std::string("Calling ") + parser + " <" + path + ">");
  };
  auto stored = [&] { return QueryRows("select FilePath, ErrorReason, Size from SCANFAILURES order by FilePath"); };
  const std::string bothRefused = huge + "|1|" + std::to_string(kSize) + "," + drm + "|0|NULL";

  OpenScanning();
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(parses("ParseFLAC", huge), 1u);
  EXPECT_EQ(stored(), bothRefused);
  EXPECT_EQ(_config.GetScanFailureCount(), 2);

  Nudge(Root());
  ASSERT_TRUE(RunPass());
  OpenScanning();
  ASSERT_TRUE(RunPass());
  EXPECT_TRUE(LastPassSucceeded());
  EXPECT_EQ(parses("ParseFLAC", huge), 1u) << "unchanged, in a later pass and after a restart";
  EXPECT_EQ(parses("ParseM4x", drm), 3u);
  EXPECT_EQ(stored(), bothRefused);
  EXPECT_EQ(_config.GetScanFailureCount(), 2);

  const time_t changed = Settled() - 100;
  ASSERT_TRUE(SetModified(huge, changed));
  Nudge(Root());
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(parses("ParseFLAC", huge), 2u);
  EXPECT_EQ(QueryInt("select DateModified from SCANFAILURES where ErrorReason = 1"), changed);

  ASSERT_EQ(unlink(huge.c_str()), 0);
  Nudge(Root());
  ASSERT_TRUE(RunPass());
  EXPECT_EQ(stored(), drm + "|0|NULL");
  EXPECT_EQ(_config.GetScanFailureCount(), 1);
}

TEST_F(ScanPassTest, LinksAreFollowedOnlyInsideTheRootAndEveryFolderIsWalkedOnce) {
  TempFolder outside("/dev/shm");
  ASSERT_TRUE(WriteTrack(outside.File("elsewhere.mp3"), 1));
  MakeFolder(outside.File("Folder"));
  ASSERT_TRUE(WriteTrack(outside.File("Folder/far.mp3"), 2));

  MakeFolder(InRoot("Album"));
  ASSERT_TRUE(WriteTrack(InRoot("Album/song.mp3"), 3));
  ASSERT_EQ(symlink(Root().c_str(), InRoot("loop").c_str()), 0);
  ASSERT_EQ(symlink("..", InRoot("Album/up").c_str()), 0);
  ASSERT_EQ(symlink("Album/song.mp3", InRoot("again.mp3").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("elsewhere.mp3").c_str(), InRoot("out.mp3").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("Folder").c_str(), InRoot("OutFolder").c_str()), 0);
  ASSERT_EQ(symlink(InRoot("missing.mp3").c_str(), InRoot("dangling.mp3").c_str()), 0);

  OpenScanning();
  ASSERT_TRUE(RunPass());
  EXPECT_TRUE(LastPassSucceeded());
  // The link to a file inside is a file of its own, named by its target.
  EXPECT_EQ(QueryRows("select FileHandle, DisplayName from XFILES where IsFolder = 0 order by FileHandle"),
            "Album/song.mp3|song.mp3,again.mp3|song.mp3");
  EXPECT_EQ(QueryRows("select '<' || FileHandle || '>' from XFILES where IsFolder = 1 order by FileHandle"),
            "<>,<Album>");
  EXPECT_EQ(_trace.Count("leads out of the root folder"), 2u);
  EXPECT_EQ(_trace.Count("directory already processed"), 2u) << "the link to the root and the one back up";
  EXPECT_EQ(_trace.Count("calling realpath() on file " + InRoot("dangling.mp3")), 1u);
}

TEST_F(ScanPassTest, ARootThatCannotBeOpenedFailsThePassAndKeepsItsFiles) {
  // The change monitor may see the root go before the pass does.
  ExpectedErrors expected(
      {"Failed to open root folder", "**** Local file scan FAILED after", "opendir() returned error 2"});
  MakeFolder(InRoot("Album"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteTrack(InRoot("Album/" + std::to_string(i) + ".mp3"), i));
  OpenScanning();
  ASSERT_TRUE(RunPass());
  int revision = CurrentRevision();
  std::vector<std::vector<uint8_t>> bytes;
  for (int i = 0; i < 3; ++i) bytes.push_back(scantest::TaggedMp3("Track " + std::to_string(i), i));

  // The folder disappears, as an unplugged drive's does.
  ASSERT_EQ(RemoveTree(Root()), 0);
  ASSERT_TRUE(RunPass());
  EXPECT_FALSE(LastPassSucceeded());
  EXPECT_EQ(_trace.Count("Failed to open root folder <" + Root() + ">"), 1u);
  EXPECT_EQ(CurrentRevision(), revision);
  EXPECT_EQ(LiveFiles(), 3) << "nothing is taken for deleted";

  // Back again, unchanged: the monitor lost the folder, so the pass comes
  // on the timer, and finds nothing to tell.
  MakeFolder(Root());
  MakeFolder(InRoot("Album"));
  for (int i = 0; i < 3; ++i) {
    std::string path = InRoot("Album/" + std::to_string(i) + ".mp3");
    ASSERT_TRUE(WriteBytes(path, bytes[static_cast<size_t>(i)]));
    ASSERT_TRUE(SetModified(path, static_cast<time_t>(QueryInt(
                                      "select DateModified from XFILES where FileHandle = 'Album/" +
                                      std::to_string(i) + ".mp3'"))));
  }
  ScanClock::SetOffsetForTests(2);
  ASSERT_TRUE(RunPass());
  EXPECT_TRUE(LastPassSucceeded());
  EXPECT_EQ(CurrentRevision(), revision);
  EXPECT_EQ(LiveFiles(), 3);
}

TEST_F(ScanPassTest, AFolderThatCannotBeReadKeepsItsFilesAndThePassGoesOn) {
  MakeFolder(InRoot("Locked"));
  MakeFolder(InRoot("Open"));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(WriteTrack(InRoot("Locked/" + std::to_string(i) + ".mp3"), i));
    ASSERT_TRUE(WriteTrack(InRoot("Open/" + std::to_string(i) + ".mp3"), 10 + i));
  }
  OpenScanning();
  ASSERT_TRUE(RunPass());
  int revision = CurrentRevision();

  ASSERT_EQ(unlink(InRoot("Open/1.mp3").c_str()), 0);
  ASSERT_EQ(chmod(InRoot("Locked").c_str(), 0), 0);
  {
    WithoutReadOverride unreadable;
    ASSERT_TRUE(RunPass());
  }
  chmod(InRoot("Locked").c_str(), 0700);
  EXPECT_TRUE(LastPassSucceeded());
  EXPECT_EQ(_trace.Count("Failed to open directory <" + InRoot("Locked") + ">"), 1u);
  EXPECT_EQ(RevisionsAfter(revision), "0|1") << "only the file removed from the readable folder";
  EXPECT_EQ(QueryInt("select count(*) from XFILES where FileHandle like 'Locked/%' and RevisionDeleted is null"), 2);
}

TEST_F(ScanPassTest, FilesVanishingDuringTheWalkAreSkipped) {
  ExpectedErrors vanished({"Unable to open file", "Not tag found", "No content hash for file"});
  const int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(WriteTrack(InRoot(std::to_string(i) + ".mp3"), i));
  OpenScanning();
  std::atomic<bool> walking{true};
  std::thread remover([&] {
    for (int i = kFiles - 1; i >= 0 && walking; --i) unlink(InRoot(std::to_string(i) + ".mp3").c_str());
  });
  bool ran = RunPass();
  walking = false;
  remover.join();
  ASSERT_TRUE(ran);
  EXPECT_TRUE(LastPassSucceeded());

  // Whatever the walk met before the file went is marked by the next pass.
  for (int i = 0; i < kFiles; ++i) unlink(InRoot(std::to_string(i) + ".mp3").c_str());
  Nudge(Root());
  ASSERT_TRUE(RunPass());
  EXPECT_TRUE(LastPassSucceeded());
  EXPECT_EQ(LiveFiles(), 0);
}

}  // namespace
