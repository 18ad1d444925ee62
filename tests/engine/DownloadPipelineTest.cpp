#include "Core/download/DownloadFileClient.h"
#include "Core/download/DownloadProcessor.h"
#include "Core/download/ExportTrackIdsProcessor.h"
#include "Core/download/ExportTrackIdsRequest.h"
#include "Core/download/PersistentDownloadQueueProcessor.h"
#include "Core/download/PersistentDownloadQueueRequest.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/records/FailureReportParameters.h"
#include "app/records/XFileTypes.h"
#include "tests/media/Id3TestBuilder.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/IoCounts.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Md5Base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  unsigned char text[64];
  int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(written) - 2);
}

bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The download side as the server processor sets it up, over a file
// database of the test's own, against the local test service.
class DownloadPipelineTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    _root = EngineTestConfig::Get().ScratchFolder() + "/" + name;
    fs::remove_all(_root);
    fs::create_directories(_root + "/db");
    _music = _root + "/music";
    TheConfig->SetMachineIdentifier(QelUtf8String("machine-2"));
    TheConfig->SetDownloadPath(QelUtf8String(_music.c_str()));
    TheConfig->SetDownloadAllIncrementalServerToken(0);
    TheConfig->SetDownloadPurchasedIncrementalServerToken(0);
    TheConfig->SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, 1, 500);
    TheConfig->SetOverrideConfigInt("ExponentialRetryMaxSeconds", 3300, 3300, 500);
    TheConfig->SetOverrideConfigInt("TransferStallSeconds", 60, 60, 500);
    TheConfig->SetDownloadListingFailed(false);
    _fileServer.reset(new FileServer(QelFilePath((_root + "/db").c_str()), 3600, 32));
    ASSERT_TRUE(_fileServer->Initialize());
    StartProcessors();
  }

  void TearDown() override { StopProcessors(); }

  void StartProcessors(int pageAttempts = ExportTrackIdsProcessor::kPageAttempts) {
    _export.reset(new ExportTrackIdsProcessor(*_fileServer, pageAttempts));
    _download.reset(new DownloadProcessor(*_fileServer));
    _queue.reset(new PersistentDownloadQueueProcessor(*_download, *_fileServer, 1));
    ASSERT_TRUE(_export->Startup());
    ASSERT_TRUE(_download->Startup());
    ASSERT_TRUE(_queue->Startup());
  }

  void StopProcessors() {
    for (ProcessorWithTaskQueue* processor : {static_cast<ProcessorWithTaskQueue*>(_queue.get()),
                                              static_cast<ProcessorWithTaskQueue*>(_download.get()),
                                              static_cast<ProcessorWithTaskQueue*>(_export.get())}) {
      if (processor != nullptr) processor->Shutdown();
    }
    for (ProcessorWithTaskQueue* processor : {static_cast<ProcessorWithTaskQueue*>(_queue.get()),
                                              static_cast<ProcessorWithTaskQueue*>(_download.get()),
                                              static_cast<ProcessorWithTaskQueue*>(_export.get())}) {
      if (processor != nullptr) processor->WaitShutdownCompletion();
    }
    _queue.reset();
    _download.reset();
    _export.reset();
  }

  // A track in the service's locker; its bytes start with a small tag.
  std::string AddTrack(const std::string& title, int number, bool purchased, size_t size = 20000) {
    return AddServedTrack(_root, title, number, purchased, size, &_served[title]);
  }

  // Starts a listing and the queue, as the user's download does.
  void StartDownload(bool purchasesOnly, bool incremental) {
    TheConfig->SetExportMusic(true);
    TheConfig->SetDownloadMusic(true);
    _export->QueueTask(new ExportTrackIdsRequest(purchasesOnly, incremental), true, false);
    _queue->QueueTask(new PersistentDownloadQueueRequest(), true, false);
  }

  bool WaitUntilDownloadingEnds() {
    return WaitFor([&] { return !TheConfig->GetDownloadMusic() && _queue->TasksInProgress() == 0; });
  }

  // The decoded messages of the listing requests.
  std::vector<Json::Value> ListingRequests() {
    std::vector<Json::Value> found;
    for (const Json::Value& request : Requests()) {
      if (request["path"].asString() != "/music/exportids") continue;
      const Json::Value& message = request["message"];
      found.push_back(message.isString() ? ParseJson(message.asString()) : message);
    }
    return found;
  }

  LocalFileDatabase& Database() { return *_fileServer->GetDatabase(); }

  // How many failed downloads of `description` with `code` the failure
  // report lists.
  size_t ReportedDownloadFailures(const std::string& description, int code) {
    StatusSignals::FailureReportParameters report;
    report.statusLabels[code] = QelUtf8String("label");
    Database().PrepareFailureReportInFile(&report);
    return std::count_if(report.downloadFailures.begin(), report.downloadFailures.end(),
                         [&](const FailureReportEntry& entry) { return description == entry.text.GetBytes(); });
  }

  // The names of the files in a track folder, sorted.
  static std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Starts downloading a slow track with the service `rule`, stops the
  // download side once `reached`, then lets a new one finish the track: the
  // stop leaves no file behind and logs only what a stopped transfer logs.
  void StopThenFinish(const std::string& rule, const std::function<bool()>& reached) {
    ExpectedErrors stopped({"curl_easy_perform failed with", "failed with result"});
    AddRule(rule);
    AddTrack("Slow", 3, false, 400000);
    StartDownload(false, false);
    const std::string temporary = DownloadFileClient::TemporaryFolder().GetBytes();
    ASSERT_TRUE(WaitFor(reached));
    StopProcessors();
    // The first transfer makes the folder: a stop before it leaves none.
    EXPECT_TRUE(!fs::exists(temporary) || fs::is_empty(temporary));
    EXPECT_FALSE(fs::exists(_music + "/Artist"));

    Locker().Control("rules", Json::Value(), "DELETE");
    StartProcessors();
    TheConfig->SetDownloadMusic(true);
    _queue->QueueTask(new PersistentDownloadQueueRequest(), true, false);
    ASSERT_TRUE(WaitUntilDownloadingEnds());
    EXPECT_EQ(ReadFile(_music + "/Artist/Album/03 Slow.mp3"), _served["Slow"]);
    EXPECT_EQ(fs::directory_iterator(_music + "/Artist/Album")->path().filename(), "03 Slow.mp3");
    EXPECT_TRUE(fs::is_empty(temporary));
  }

  std::string _root;
  std::string _music;
  std::map<std::string, std::string> _served;
  std::unique_ptr<FileServer> _fileServer;
  std::unique_ptr<ExportTrackIdsProcessor> _export;
  std::unique_ptr<DownloadProcessor> _download;
  std::unique_ptr<PersistentDownloadQueueProcessor> _queue;
};

TEST_F(DownloadPipelineTest, ListedPagesBecomeFilesAndEachKindKeepsItsMarker) {
  Settings(R"({"export_page_size": 2})");
  for (int i = 1; i <= 5; ++i) AddTrack("Song " + std::to_string(i), i, i <= 2);
  StartDownload(false, false);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  EXPECT_FALSE(TheConfig->GetExportMusic());

  std::vector<Json::Value> pages = ListingRequests();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(pages[0].isMember("continuation_token")) << "present, empty, on the first page";
  EXPECT_EQ(pages[0]["continuation_token"].asString(), "");
  EXPECT_EQ(pages[1]["continuation_token"].asString(), "2");
  EXPECT_EQ(pages[0]["updated_min"].asInt64(), 0);
  EXPECT_EQ(pages[0]["export_type"].asString(), "ALL");
  EXPECT_EQ(pages[0]["client_id"].asString(), "vexa:machine-2");

  for (const auto& served : _served) {
    std::string number = served.first.substr(5);
    std::string file = _music + "/Artist/Album/0" + number + " " + served.first + ".mp3";
    EXPECT_EQ(ReadFile(file), served.second) << file;
    EXPECT_TRUE(Database().IsAlreadyDownloaded(Md5Base64(served.second.substr(15)))) << file;
  }
  EXPECT_TRUE(fs::is_empty(DownloadFileClient::TemporaryFolder().GetBytes()));
  EXPECT_EQ(TheConfig->GetMusicFilesDownloaded(), 5);
  EXPECT_TRUE(Database().IsDoneWithDownloads());
  EXPECT_EQ(TheConfig->GetMusicTotalFilesToDownload(), 0) << "the finished queue is emptied";
  const int64_t allMarker = TheConfig->GetDownloadAllIncrementalServerToken();
  EXPECT_GT(allMarker, 0);

  // An incremental listing of purchases asks after its own marker; nothing
  // newer stops downloading.
  TheConfig->SetDownloadPurchasedIncrementalServerToken(1500);
  TraceCapture capture;
  StartDownload(true, true);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  pages = ListingRequests();
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[3]["updated_min"].asInt64(), 1501);
  EXPECT_EQ(pages[3]["export_type"].asString(), "PURCHASED_AND_PROMOTIONAL");
  EXPECT_EQ(capture.Count("Server returned 304 - Nothing modified"), 1u);
  EXPECT_FALSE(TheConfig->GetExportMusic());
  EXPECT_EQ(TheConfig->GetDownloadPurchasedIncrementalServerToken(), 1500);
  EXPECT_EQ(TheConfig->GetDownloadAllIncrementalServerToken(), allMarker);
}

// The pages of one incremental listing all ask after the marker it started
// from: the marker a page stores would make the next pages look unchanged.
TEST_F(DownloadPipelineTest, EveryPageOfAnIncrementalListingAsksAfterTheSameMarker) {
  Settings(R"({"export_page_size": 2})");
  for (int i = 1; i <= 5; ++i) AddTrack("Bought " + std::to_string(i), i, true);
  StartDownload(true, true);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  std::vector<Json::Value> pages = ListingRequests();
  ASSERT_EQ(pages.size(), 3u);
  for (const Json::Value& page : pages) EXPECT_EQ(page["updated_min"].asInt64(), 1);
  EXPECT_EQ(TheConfig->GetMusicFilesDownloaded(), 5);
  EXPECT_GT(TheConfig->GetDownloadPurchasedIncrementalServerToken(), 0);
}

// A refused location puts the track back for another try, which says so.
TEST_F(DownloadPipelineTest, ARefusedTrackIsTriedAgain) {
  ExpectedErrors refused("using invalid account");
  AddRule(R"({"path": "/music/export", "status": 403, "times": 1})");
  AddTrack("Again", 7, false);
  TraceCapture capture;
  StartDownload(false, false);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  EXPECT_EQ(ReadFile(_music + "/Artist/Album/07 Again.mp3"), _served["Again"]);
  EXPECT_EQ(capture.Count("Waiting 1 seconds until retrying"), 1u);
  std::vector<std::string> queries;
  for (const Json::Value& request : Requests())
    if (request["path"].asString() == "/music/export") queries.push_back(request["query"].asString());
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].substr(queries[0].size() - 10), "&version=2");
  EXPECT_EQ(queries[1].substr(queries[1].size() - 16), "&version=2&retry");
  EXPECT_EQ(_download->RetryDelaySeconds(), 1) << "back to the start after a success";
}

// Stopping the download side during a transfer leaves no file behind; the
// next download side finishes the track.
TEST_F(DownloadPipelineTest, AStopDuringATransferLeavesNothingAndTheNextRunFinishes) {
  const std::string temporary = DownloadFileClient::TemporaryFolder().GetBytes();
  StopThenFinish(R"({"path": "/music/file", "rate": 100000})", [&] {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary, error))
      if (entry.file_size(error) > 0) return true;
    return false;
  });
}

// A stop while the service holds the request for the download location is
// no failed operation: the track is tried again by the next download side.
TEST_F(DownloadPipelineTest, AStopWhileTheLocationIsAskedForIsNoFailure) {
  StopThenFinish(R"({"path": "/music/export", "delay": 60})", [&] {
    for (const Json::Value& request : Requests())
      if (request["path"].asString() == "/music/export") return true;
    return false;
  });
}

// Replies the listing cannot go on from end it and fail the download: the
// markers stay, the failure report lists the listing, and the download ends
// as failed once what was listed is done; a listing that ends well does not.
TEST_F(DownloadPipelineTest, ListingRepliesThatEndTheListing) {
  ExpectedErrors ends({"Failed to parse response", "The export ids request", "Failed with code 2",
                       "Servers returned error 404", "Failed operation", "Failed to download song id=x"});
  const char* listing = ExportTrackIdsProcessor::kListingDescription;
  struct Case {
    const char* name;
    std::string rule;
    const char* logged;
    int64_t marker;
    const char* reported;
    int code;
  } cases[] = {
      {"not a message", R"({"path": "/music/exportids", "status": 200, "body": "garbage"})",
       "Failed to parse response", 77, listing, XFILE_DOWNLOAD_PARSE_ERROR},
      {"status not OK", R"({"path": "/music/exportids", "status": 200, "body_hex": "0802"})",
       "The export ids request was refused with status 2", 77, listing, XFILE_DOWNLOAD_BAD_RESPONSE},
      {"a refusal", R"({"path": "/music/exportids", "status": 404})", "The export ids request failed", 77, listing,
       XFILE_DOWNLOAD_NO_RESPONSE},
      // Status OK; one entry "x", titled "t", of 2^40 bytes, and no marker.
      {"a track of 2^40 bytes",
       R"({"path": "/music/exportids", "status": 200, "body_hex": "0801120d0a017812017438808080808020"})",
       "Failed to download song id=x", 0, "00 t.mp3", XFILE_DOWNLOAD_NO_RESPONSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Locker().Control("rules", Json::Value(), "DELETE");
    AddRule(c.rule);
    TheConfig->SetDownloadAllIncrementalServerToken(77);
    const size_t reportedBefore = ReportedDownloadFailures(c.reported, c.code);
    TraceCapture capture;
    StartDownload(false, true);
    ASSERT_TRUE(WaitUntilDownloadingEnds());
    EXPECT_EQ(capture.Count(c.logged), 1u);
    EXPECT_FALSE(TheConfig->GetExportMusic());
    EXPECT_EQ(TheConfig->GetDownloadAllIncrementalServerToken(), c.marker);
    EXPECT_EQ(ReportedDownloadFailures(c.reported, c.code), reportedBefore + 1);
    const bool listingFailed = c.marker != 0;
    EXPECT_EQ(TheConfig->GetDownloadListingFailed(), listingFailed);
    EXPECT_EQ(capture.Count("The download failed: its listing did not finish"), listingFailed ? 1u : 0u);
    EXPECT_EQ(capture.Count("Finished with the download"), listingFailed ? 0u : 1u);
  }
}

// A listing page the service holds unanswered, or answers with a failure
// that may pass, is asked for again after the usual back-off, and the
// download finishes.
TEST_F(DownloadPipelineTest, ListingPagesThatMayPassAreAskedForAgain) {
  ExpectedErrors again({"curl_easy_perform failed with", "failed with result 1"});
  TheConfig->SetOverrideConfigInt("TransferStallSeconds", 60, 2, 500);
  AddTrack("Listed", 5, false);
  const std::string rules[] = {
      R"({"path": "/music/exportids", "times": 1, "status": 200, "body": "x", "stall_reply_after": 0})",
      R"({"path": "/music/exportids", "times": 1, "status": 500})",
      R"({"path": "/music/exportids", "times": 1, "drop": true})",
  };
  for (const std::string& rule : rules) {
    SCOPED_TRACE(rule);
    fs::remove_all(_music);
    AddRule(rule);
    TraceCapture capture;
    StartDownload(false, false);
    ASSERT_TRUE(WaitUntilDownloadingEnds());
    EXPECT_EQ(capture.Count("Retrying call to"), 1u);
    EXPECT_EQ(capture.Count("Finished with the download"), 1u);
    EXPECT_FALSE(TheConfig->GetDownloadListingFailed());
    EXPECT_EQ(ReadFile(_music + "/Artist/Album/05 Listed.mp3"), _served["Listed"]);
  }
  EXPECT_EQ(ReportedDownloadFailures(ExportTrackIdsProcessor::kListingDescription, XFILE_DOWNLOAD_NO_RESPONSE), 0u);
  EXPECT_EQ(ListingRequests().size(), 6u);
}

// A listing page that keeps failing in a way that may pass, answered with
// a 500 or never answered, is asked for a bounded number of times; then
// the listing ends as failed, as for a refusal, and the user sees it. A
// page never answered fails only once the transfer has stalled for a few
// seconds: one attempt shows it.
TEST_F(DownloadPipelineTest, AListingPageThatKeepsFailingEndsTheListing) {
  ExpectedErrors failing({"Giving up on", "The export ids request failed", "Failed with code 1",
                          "curl_easy_perform failed with", "failed with result 1"});
  TheConfig->SetOverrideConfigInt("TransferStallSeconds", 60, 1, 500);
  const struct {
    std::string rule;
    int attempts;
  } cases[] = {
      {R"({"path": "/music/exportids", "status": 500})", 2},
      {R"({"path": "/music/exportids", "delay": 600})", 1},
  };
  size_t listed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    StopProcessors();
    StartProcessors(c.attempts);
    Locker().Control("rules", Json::Value(), "DELETE");
    AddRule(c.rule);
    TheConfig->SetDownloadAllIncrementalServerToken(77);
    const size_t reportedBefore =
        ReportedDownloadFailures(ExportTrackIdsProcessor::kListingDescription, XFILE_DOWNLOAD_NO_RESPONSE);
    TraceCapture capture;
    StartDownload(false, true);
    ASSERT_TRUE(WaitUntilDownloadingEnds());
    listed += c.attempts;
    EXPECT_EQ(ListingRequests().size(), listed);
    EXPECT_EQ(capture.Count("Retrying call to"), static_cast<size_t>(c.attempts - 1));
    EXPECT_EQ(capture.Count("Giving up on"), 1u);
    EXPECT_TRUE(TheConfig->GetDownloadListingFailed());
    EXPECT_TRUE(TheConfig->GetCommunicationProblems());
    EXPECT_EQ(TheConfig->GetDownloadAllIncrementalServerToken(), 77);
    EXPECT_EQ(ReportedDownloadFailures(ExportTrackIdsProcessor::kListingDescription, XFILE_DOWNLOAD_NO_RESPONSE),
              reportedBefore + 1);
    EXPECT_EQ(capture.Count("The download failed: its listing did not finish"), 1u);
  }
}

// A listing that fails after its first page puts the marker back where it
// started: the marker of that page already covered the pages never got.
// What the first page listed is still downloaded.
TEST_F(DownloadPipelineTest, AListingFailedHalfWayLeavesTheMarkerWhereItStarted) {
  ExpectedErrors failed({"The export ids request failed", "Failed with code 2", "Servers returned error 404",
                         "failed with result 2"});
  Settings(R"({"export_page_size": 1})");
  AddTrack("First", 1, false);
  AddTrack("Second", 2, false);
  TheConfig->SetDownloadAllIncrementalServerToken(0);
  AddRule(R"({"path": "/music/exportids", "times": 1, "delay": 0})");
  AddRule(R"({"path": "/music/exportids", "status": 404})");
  StartDownload(false, true);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  EXPECT_EQ(ListingRequests().size(), 2u);
  EXPECT_EQ(TheConfig->GetDownloadAllIncrementalServerToken(), 0);
  EXPECT_TRUE(TheConfig->GetDownloadListingFailed());
  EXPECT_EQ(FilesIn(_music + "/Artist/Album"), (std::vector<std::string>{"01 First.mp3"}));

  // The next listing asks after the same marker, and clears the failure.
  Locker().Control("rules", Json::Value(), "DELETE");
  StartDownload(false, true);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  std::vector<Json::Value> pages = ListingRequests();
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[2]["updated_min"].asInt64(), 1);
  EXPECT_FALSE(TheConfig->GetDownloadListingFailed());
  EXPECT_EQ(FilesIn(_music + "/Artist/Album"), (std::vector<std::string>{"01 First.mp3", "02 Second.mp3"}));
}

// Tracks that share a name are stored as "name.mp3", "name(1).mp3", ...;
// the library downloaded again into the same folder finds each under the
// name it got and stores none again, and one removed meanwhile comes back
// under the first free name.
TEST_F(DownloadPipelineTest, TracksOfOneNameDownloadedAgainAreNotStoredAgain) {
  std::set<std::string> same;
  for (size_t i = 0; i < 3; ++i) {
    const std::string folder = _root + "/same-" + std::to_string(i);
    fs::create_directories(folder);
    std::string audio;
    AddServedTrack(folder, "Same", 4, false, 20000 + i, &audio);
    same.insert(audio);
  }
  AddTrack("Own", 5, false);
  const std::string album = _music + "/Artist/Album/";
  const std::vector<std::string> names = {"04 Same(1).mp3", "04 Same(2).mp3", "04 Same.mp3", "05 Own.mp3"};
  StartDownload(false, false);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  ASSERT_EQ(FilesIn(album), names);
  std::map<std::string, std::string> stored;
  for (const std::string& name : names) stored[name] = ReadFile(album + name);
  EXPECT_EQ((std::set<std::string>{stored["04 Same.mp3"], stored["04 Same(1).mp3"], stored["04 Same(2).mp3"]}), same);

  // Every track is in place; then the one removed is not.
  for (size_t inPlace : {4u, 3u}) {
    SCOPED_TRACE(inPlace);
    if (inPlace == 3) fs::remove(album + "04 Same.mp3");
    TraceCapture capture;
    StartDownload(false, false);
    ASSERT_TRUE(WaitUntilDownloadingEnds());
    EXPECT_EQ(capture.Count("is already in place"), inPlace);
    EXPECT_EQ(TheConfig->GetMusicFilesDownloaded(), 4);
    ASSERT_EQ(FilesIn(album), names);
    for (const std::string& name : names) EXPECT_EQ(ReadFile(album + name), stored[name]) << name;
  }
}

// Many tracks of one name and one size that differ only in their last
// bytes: finding whether each is in its folder already reads every file
// there at most once a run, not once for every track compared with it.
// The first run stores each (and reads back none it stored); the next run,
// which has not seen the files, reads each once, then the one matching a
// track again to be sure.
TEST_F(DownloadPipelineTest, TracksOfOneNameAndSizeAreReadOnceARun) {
  const size_t kTracks = 36;
  const size_t kSize = 64 * 1024;
  std::set<std::string> served;
  for (size_t i = 0; i < kTracks; ++i) {
    std::string bytes(kSize, 'm');
    mediatest::StampFrameHeaders(bytes);
    bytes[kSize - 2] = static_cast<char>('a' + i / 26);
    bytes[kSize - 1] = static_cast<char>('a' + i % 26);
    const std::string path = _root + "/many-" + std::to_string(i) + ".mp3";
    std::ofstream(path, std::ios::binary) << bytes;
    served.insert(bytes);
    Json::Value track(Json::objectValue);
    track["title"] = "Many";
    track["artist"] = "Artist";
    track["album"] = "Album";
    track["track_number"] = 6;
    track["audio_path"] = path;
    Locker().Control("tracks", track);
  }
  const std::string album = _music + "/Artist/Album/";
  const uint64_t perRun = kTracks * kSize;

  uint64_t before = IoCounts::ProcessBytesRead();
  StartDownload(false, false);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  const uint64_t firstRun = IoCounts::ProcessBytesRead() - before;
  std::set<std::string> stored;
  for (const std::string& name : FilesIn(album)) stored.insert(ReadFile(album + name));
  EXPECT_EQ(stored, served);
  EXPECT_LT(firstRun, 3 * perRun) << "the transfers, and each file read back once for its identity";

  StopProcessors();
  StartProcessors();
  TraceCapture capture;
  before = IoCounts::ProcessBytesRead();
  StartDownload(false, false);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  const uint64_t nextRun = IoCounts::ProcessBytesRead() - before;
  EXPECT_EQ(capture.Count("is already in place"), kTracks);
  EXPECT_EQ(FilesIn(album).size(), kTracks);
  EXPECT_LT(nextRun, 6 * perRun) << "the transfers and their identities, each file once, each match twice";
}

// A store track is recorded under its identifier and under the hash of its
// audio: its copy is known as downloaded whether or not a tagger has dropped
// the frame that holds the identifier.
TEST_F(DownloadPipelineTest, AStoreTrackIsKnownByItsIdentifierAndByItsAudio) {
  std::map<std::string, std::string> audio;
  int number = 0;
  for (const char* owner : {"Korvane/StoreId", "Korvane/PromoId"}) {
    const std::string identifier = std::string("id-") + owner;
    std::string frames(20000, '\0');
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<char>((i * 7 + number) & 0xff);
    mediatest::StampFrameHeaders(frames);
    const id3test::Bytes tag =
        id3test::Tag(3, {id3test::Frame(3, "PRIV", id3test::OwnerContent(owner, id3test::Text(identifier)))});
    const std::string path = _root + "/store-" + std::to_string(++number) + ".mp3";
    std::ofstream(path, std::ios::binary) << std::string(tag.begin(), tag.end()) + frames;
    Json::Value track(Json::objectValue);
    track["title"] = "Store";
    track["artist"] = "Artist";
    track["album"] = "Album";
    track["track_number"] = number;
    track["audio_path"] = path;
    Locker().Control("tracks", track);
    audio[identifier] = frames;
  }
  StartDownload(false, false);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  EXPECT_EQ(TheConfig->GetMusicFilesDownloaded(), 2);
  for (const auto& track : audio) {
    EXPECT_TRUE(Database().IsAlreadyDownloaded(track.first));
    EXPECT_TRUE(Database().IsAlreadyDownloaded(Md5Base64(track.second))) << "the copy of " << track.first;
  }
}

TEST_F(DownloadPipelineTest, TracksThatCannotBeStored) {
  ExpectedErrors unstorable({"Missing song title: songId=", "is no absolute path: downloads stop"});
  AddTrack("", 1, false);
  AddTrack("Kept", 2, false);
  TraceCapture capture;
  StartDownload(false, false);
  ASSERT_TRUE(WaitUntilDownloadingEnds());
  EXPECT_EQ(capture.Count("Missing song title: songId="), 1u);
  EXPECT_EQ(TheConfig->GetMusicFilesFailedToDownload(), 1);
  EXPECT_EQ(TheConfig->GetMusicFilesDownloaded(), 1);

  // A download folder that is no absolute path stops the queue.
  for (const char* folder : {"", "music"}) {
    TheConfig->SetDownloadPath(QelUtf8String(folder));
    TraceCapture stop;
    AddTrack(std::string("Late ") + folder, 9, false);
    StartDownload(false, false);
    ASSERT_TRUE(WaitFor([&] { return _queue->TasksInProgress() == 0 && !TheConfig->GetExportMusic(); }));
    EXPECT_EQ(stop.Count("is no absolute path: downloads stop"), 1u) << folder;
    EXPECT_FALSE(fs::exists("music"));
  }
}

}  // namespace
