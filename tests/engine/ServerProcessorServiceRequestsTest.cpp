#include "Core/PeerMain.h"
#include "Core/ServerProcessor.h"
#include "Core/download/DownloadFileClient.h"
#include "Core/upload/ServerProcessorUploadState.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"
#include "tests/engine/TransferStop.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The download queue looks again every few seconds while tracks are
// listed: the wait moves the engine's clock along instead of sleeping
// through it.
bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QelMonotonicClock::AdvanceForTests(500);
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The user interface's requests that reach the service, sent as the shell
// sends them, to the whole engine tree against the local test service.
class ServerProcessorServiceRequestsTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    _music =
        EngineTestConfig::Get().ScratchFolder() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(_music);
    fs::remove(TheConfig->_databaseFolder.GetBytes() + std::string("/ServerDatabase.db"));
    TheConfig->SetMusicFilesSharing(1);
    TheConfig->SetMachineIdentifier(QelUtf8String("machine-7"));
    TheConfig->SetDownloadPath(QelUtf8String(_music.c_str()));
    TheConfig->SetDownloadAllIncrementalServerToken(0);
    TheConfig->SetDownloadMusic(false);
    TheConfig->SetExportMusic(false);
    QelMonotonicClock::DriveForTests();
    StartServer();
  }

  void TearDown() override { StopServer(); }

  void StartServer() {
    ServerProcessor::Timing quiet;
    quiet.firstStatusCheckMs = quiet.statusCheckIntervalMs = quiet.deleteAfterUploadIntervalMs = 3600000;
    _server.reset(new ServerProcessor(quiet));
    ASSERT_TRUE(_server->Initialize());
    ASSERT_TRUE(_server->Startup());
  }

  void StopServer() {
    if (!_server) return;
    _server->Shutdown();
    _server->WaitShutdownCompletion();
    _server.reset();
  }

  // The audio of a new track of the service.
  std::string AddTrack(const std::string& title, int number, size_t size, bool purchased = false) {
    std::string audio;
    AddServedTrack(EngineTestConfig::Get().ScratchFolder(), title, number, purchased, size, &audio);
    return audio;
  }

  // What the options dialog does to start downloading everything.
  void StartDownload() { PeerRequestDownload(false, false, QelUtf8String(_music.c_str())); }

  // The decoded listing requests and the song ids asked for a download
  // location, since the test started.
  std::vector<Json::Value> ListingRequests() {
    std::vector<Json::Value> found;
    for (const Json::Value& request : Requests())
      if (request["path"].asString() == "/music/exportids") found.push_back(request["message"]);
    return found;
  }
  std::vector<std::string> DownloadedSongIds() {
    std::vector<std::string> found;
    for (const Json::Value& request : Requests()) {
      if (request["path"].asString() != "/music/export") continue;
      const std::string query = request["query"].asString();
      const size_t start = query.find("songid=") + 7;
      found.push_back(query.substr(start, query.find('&', start) - start));
    }
    return found;
  }

  int64_t QueuedDownloads() {
    sqlite3* db = nullptr;
    sqlite3_open((TheConfig->_databaseFolder.GetBytes() + std::string("/ServerDatabase.db")).c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "select count(*) from FILESTODOWNLOAD", -1, &statement, nullptr);
    int64_t count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
  }

  // The client-state requests this machine sent; a slow start (under a
  // sanitizer) can let the test service see others before the test's own.
  std::vector<Json::Value> ClientStateRequests() {
    std::vector<Json::Value> found;
    for (const Json::Value& request : Requests())
      if (request["path"].asString() == "/upzk/clientstate" &&
          request["message"]["uploader_id"].asString() == "machine-7")
        found.push_back(request);
    return found;
  }

  std::string _music;
  std::unique_ptr<ServerProcessor> _server;
};

TEST_F(ServerProcessorServiceRequestsTest, StartDownloadFetchesEveryListedTrack) {
  std::string first = AddTrack("First", 1, 20000);
  std::string second = AddTrack("Second", 2, 20000);
  StartDownload();
  ASSERT_TRUE(WaitUntil([] { return !TheConfig->GetDownloadMusic(); }));
  EXPECT_TRUE(ReadFile(_music + "/Artist/Album/01 First.mp3") == first);
  EXPECT_TRUE(ReadFile(_music + "/Artist/Album/02 Second.mp3") == second);
  EXPECT_FALSE(TheConfig->GetExportMusic());
}

// A cancel during a transfer stops it, forgets the listed tracks and leaves
// download processors that start the next download from scratch.
TEST_F(ServerProcessorServiceRequestsTest, CancelStopsTheTransferAndForgetsTheQueue) {
  TransferStop abortedTransfer;
  AddRule(R"({"path": "/music/file", "rate": 50000})");
  std::string slow = AddTrack("Slow", 3, 400000);
  std::string waiting = AddTrack("Waiting", 4, 20000);
  StartDownload();
  const std::string temporary = DownloadFileClient::TemporaryFolder().GetBytes();
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary, error))
      if (entry.file_size(error) > 0) return true;
    return false;
  }));

  PeerCancelDownload();
  // The cancel has run once the server processor gets to what comes next.
  std::promise<void> cancelled;
  _server->QueueCallable(new FunctionCallable([&] { cancelled.set_value(); }));
  ASSERT_EQ(cancelled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(QueuedDownloads(), 0);
  EXPECT_TRUE(fs::is_empty(temporary)) << "the transfer stopped with its processor";
  EXPECT_FALSE(TheConfig->GetDownloadMusic());
  EXPECT_FALSE(TheConfig->GetExportMusic());
  EXPECT_FALSE(fs::exists(_music + "/Artist/Album/03 Slow.mp3"));

  // The next download lists the service again and gets everything.
  Locker().Control("rules", Json::Value(), "DELETE");
  StartDownload();
  ASSERT_TRUE(WaitUntil([] { return !TheConfig->GetDownloadMusic(); }));
  EXPECT_TRUE(ReadFile(_music + "/Artist/Album/03 Slow.mp3") == slow);
  EXPECT_TRUE(ReadFile(_music + "/Artist/Album/04 Waiting.mp3") == waiting);
}

// A stop in the middle of a listing leaves it marked as running; the next
// start lists that kind again from the checkpoint the listing started from,
// and every track is downloaded once.
TEST_F(ServerProcessorServiceRequestsTest, AListingCutShortListsAgainAtTheNextStart) {
  TransferStop abortedPage;
  ExpectedErrors failedPage("Failed with code 2");
  Settings(R"({"export_page_size": 2})");
  // A purchase an earlier listing fetched: the checkpoint lies after it.
  AddTrack("Earlier", 10, 20000, true);
  int64_t checkpoint = -1;
  const Json::Value state = Locker().Control("state");
  for (const Json::Value& track : state["tracks"])
    if (track["title"].asString() == "Earlier") checkpoint = track["updated"].asInt64();
  ASSERT_GE(checkpoint, 0);
  std::map<std::string, std::string> served;
  for (int i = 1; i <= 5; ++i) {
    const std::string title = "Cut " + std::to_string(i);
    served["1" + std::to_string(i) + " " + title + ".mp3"] = AddTrack(title, 10 + i, 20000, true);
  }
  // The first page goes through; the second hangs until the stop.
  AddRule(R"({"path": "/music/exportids", "times": 1})");
  AddRule(R"({"path": "/music/exportids", "delay": 60, "times": 1})");

  // The user asks for the purchases since their checkpoint.
  TheConfig->SetDownloadPurchasedIncrementalServerToken(checkpoint);
  PeerRequestDownload(true, true, QelUtf8String(_music.c_str()));
  const std::string album = _music + "/Artist/Album";
  auto filesInAlbum = [&] {
    std::error_code error;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(album, error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_TRUE(WaitUntil([&] { return ListingRequests().size() == 2 && filesInAlbum().size() == 2; }));
  StopServer();
  ASSERT_TRUE(TheConfig->GetExportMusic());
  ASSERT_TRUE(TheConfig->GetDownloadMusic());
  ASSERT_GT(TheConfig->GetDownloadPurchasedIncrementalServerToken(), checkpoint) << "the first page moved it on";

  TraceCapture capture;
  StartServer();
  ASSERT_TRUE(WaitUntil([] { return !TheConfig->GetDownloadMusic(); }));
  EXPECT_EQ(capture.Count("The track listing was cut short: it starts again (purchases since their checkpoint)"), 1u);
  EXPECT_FALSE(TheConfig->GetExportMusic());

  std::vector<Json::Value> listing = ListingRequests();
  ASSERT_EQ(listing.size(), 5u) << "two pages cut, three again";
  EXPECT_EQ(listing[2]["continuation_token"].asString(), "") << "from the first page";
  for (size_t i = 2; i < listing.size(); ++i) {
    EXPECT_EQ(listing[i]["updated_min"].asInt64(), checkpoint + 1) << i;
    EXPECT_EQ(listing[i]["export_type"].asString(), "PURCHASED_AND_PROMOTIONAL") << i;
  }

  std::vector<std::string> names;
  for (const auto& file : served) {
    names.push_back(file.first);
    EXPECT_TRUE(ReadFile(album + "/" + file.first) == file.second) << file.first;
  }
  EXPECT_EQ(filesInAlbum(), names) << "no track twice, none missing, nothing before the checkpoint";
  std::vector<std::string> songIds = DownloadedSongIds();
  EXPECT_EQ(songIds.size(), 5u);
  EXPECT_EQ(std::set<std::string>(songIds.begin(), songIds.end()).size(), 5u);
  EXPECT_EQ(QueuedDownloads(), 0);
}

// The client state asks for purchases after the stored marker.
TEST_F(ServerProcessorServiceRequestsTest, ClientStateRequestAsksSinceTheStoredMarker) {
  const int64_t markers[] = {0, 41, int64_t(1) << 40};
  for (size_t i = 0; i < 3; ++i) {
    TheConfig->SetDownloadPurchasedIncrementalServerToken(markers[i]);
    PeerSignals::requestClientState.Emit();
    // The reply is taken before the next request, or the test's end, stops it.
    ASSERT_TRUE(WaitUntil(
        [&] { return ClientStateRequests().size() == i + 1 && _server->GetUploadState()->TasksInProgress() == 0; }));
  }
  std::vector<Json::Value> requests = ClientStateRequests();
  for (size_t i = 0; i < requests.size(); ++i) {
    const Json::Value& message = requests[i]["message"];
    EXPECT_EQ(message["get_purchased_tracks_since"].asInt64(), markers[i] + 1);
    EXPECT_EQ(message["uploader_id"].asString(), "machine-7");
    EXPECT_EQ(requests[i]["query"].asString(), "version=1");
  }
}

}  // namespace
