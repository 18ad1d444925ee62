/*
 * Runs the sample requests processor end to end over a real file database that has scanned copies
 * of three media fixtures, against the local service. SendAndAnswer posts the tracks' metadata the
 * way uploads do, queues one SampleUploadRequest per challenge in the reply and waits until none
 * is in progress. The tests then check the service's record of each answer, and read each track's
 * upload status straight from the SQLite file. TakeUnanswered reports whether a challenge under a
 * given number ended without an answer. SetUp starts the file server before the processor built on
 * it, and TearDown stops them in the reverse order.
 */
#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/WyreformHttpClient.h"
#include "Core/upload/SampleUploadRequest.h"
#include "Core/upload/ServerProcessorUploadSampleRequests.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "messages/upload.pb.h"
#include "tests/engine/ScannedFixtureLibrary.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>

#include <map>
#include <memory>
#include <string>
#include <vector>

using wireless_pellis_zephrin::SignedChallengeInfo;
using wireless_pellis_zephrin::UploadMetadataRequest;
using wireless_pellis_zephrin::UploadResponse;

namespace {

// The sample requests over a real file database that scanned copies of the
// media fixtures, against the local service.
class SampleRequestsServiceTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    // Scans the three fixtures into a fresh library and database inside the temporary folder and
    // starts the file server.
    ASSERT_NO_FATAL_FAILURE(StartScannedFixtureLibrary(_folder.File("Music"), _folder.File("db"),
                                                       {"tone.mp3", "tone.flac", "aac-tagged.m4a"}, _fileServer));
    // The processor is given the file server's pointer, so it must be stopped before the file
    // server.
    _samples.reset(new ServerProcessorUploadSampleRequests(_fileServer.get()));
    ASSERT_TRUE(_samples->Initialize());
    ASSERT_TRUE(_samples->Startup());
  }

  void TearDown() override {
    // Shuts down and waits for the processor first, then the file server; a pointer is null if
    // SetUp failed before creating it.
    for (Processor* processor : {static_cast<Processor*>(_samples.get()), static_cast<Processor*>(_fileServer.get())}) {
      if (processor == nullptr) continue;
      processor->Shutdown();
      processor->WaitShutdownCompletion();
    }
    _samples.reset();
    _fileServer.reset();
    // Clears the shared folders so the temporary music folder does not stay configured for later
    // tests.
    TheConfig->SetSharedMusicFolders(QelFilePathList());
  }

  LocalFileDatabase& Database() { return *_fileServer->GetDatabase(); }

  // Content hash by file name.
  std::map<std::string, std::string> Hashes() {
    std::map<std::string, std::string> hashes;
    sqlite3* db = nullptr;
    sqlite3_open((_folder.File("db") + "/ServerDatabase.db").c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "select DisplayName, MD5Hash from XFILES where IsFolder = 0", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
      hashes[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return hashes;
  }

  // Sends the tracks' metadata as the upload requests would and answers
  // every challenge of the reply through the sample requests.
  void SendAndAnswer(const std::vector<std::string>& hashes) {
    UploadMetadataRequest request;
    request.set_uploader_id("machine-1");
    for (const std::string& hash : hashes) {
      XFile file;
      ASSERT_TRUE(Database().ReadXFileByMD5(hash, file));
      FileDatabase::ReadTrackFromXFile(file, *request.add_track());
    }
    // SerializePartialToArray does not insist that every required field is set.
    std::string bytes(static_cast<size_t>(request.ByteSize()), '\0');
    ASSERT_TRUE(request.SerializePartialToArray(&bytes[0], static_cast<int>(bytes.size())));
    WyreformHttpClient client(nullptr, Url("/upzk/metadata").c_str(), BandwidthManager::kUnmanaged);
    ASSERT_EQ(HTTPCLIENT_OK, client.send_wyreform(bytes.data(), static_cast<int>(bytes.size()), false));
    UploadResponse reply;
    ASSERT_TRUE(reply.ParseFromString(client.get_response_body()));
    // The service must send one challenge per track sent.
    ASSERT_EQ(reply.metadata_response().signed_challenge_info_size(), static_cast<int>(hashes.size()));
    for (const SignedChallengeInfo& challenge : reply.metadata_response().signed_challenge_info())
      ASSERT_TRUE(_samples->QueueTask(new SampleUploadRequest(challenge, 1), true, false));
    // Waits until the queue has drained before the test checks any result.
    ASSERT_TRUE(WaitFor([this] { return _samples->TasksInProgress() == 0; }));
  }

  int Status(const std::string& hash) {
    XFile file;
    EXPECT_TRUE(Database().ReadXFileByMD5(hash, file));
    sqlite3* db = nullptr;
    sqlite3_open((_folder.File("db") + "/ServerDatabase.db").c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "select MusicUploadStatus from XFILES where Id = ?", -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, file.id);
    // -100 marks a record with no row in the table.
    int status = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -100;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return status;
  }

  TempFolder _folder;
  std::unique_ptr<FileServer> _fileServer;
  std::unique_ptr<ServerProcessorUploadSampleRequests> _samples;
};

TEST_F(SampleRequestsServiceTest, TheServiceAcceptsEveryContentHashAnswer) {
  std::map<std::string, std::string> hashes = Hashes();
  ASSERT_EQ(hashes.size(), 3u);
  Json::Value verdicts(Json::objectValue);
  std::vector<std::string> clientIds;
  for (const auto& entry : hashes) {
    XFile file;
    ASSERT_TRUE(Database().ReadXFileByMD5(entry.second, file));
    Json::Value handed;
    handed["client_id"] = entry.second;
    // Gives the service each copy's path and audio range, so it can compute the same hash over the
    // same bytes.
    handed["path"] = _folder.File("Music/" + entry.first);
    handed["offset"] = static_cast<Json::UInt64>(file.Music().start);
    handed["length"] = static_cast<Json::UInt64>(file.Music().length);
    Locker().Control("files", handed);
    verdicts[entry.second] = ParseJson(R"({"challenge": "hash", "start_millis": 0, "duration_millis": 10000,
                                           "seed_hex": "00ff10", "then": "match", "otherwise": "permanent"})");
    clientIds.push_back(entry.second);
  }
  Locker().Control("verdicts", verdicts);

  SendAndAnswer(clientIds);
  Json::Value challenges = Locker().Control("state")["challenges"];
  ASSERT_EQ(challenges.size(), 3u);
  for (const Json::Value& challenge : challenges) EXPECT_EQ(challenge["result"].asString(), "correct") << challenge;
  for (const auto& entry : hashes) EXPECT_EQ(Status(entry.second), XFILE_MATCHED) << entry.first;
  // Nothing is left unanswered under key 1.
  EXPECT_FALSE(_samples->TakeUnanswered(1));
}

TEST_F(SampleRequestsServiceTest, AnMd5ChallengeGoesOutUnanswered) {
  ExpectedErrors md5("EnhancedChallenge: invalid hash algorithm 2");
  std::string hash = Hashes()["tone.mp3"];
  Json::Value verdicts;
  verdicts[hash] = ParseJson(R"({"challenge": "md5", "start_millis": 0, "duration_millis": 10000,
                                 "then": "match", "otherwise": "upload"})");
  Locker().Control("verdicts", verdicts);
  TraceCapture capture;
  SendAndAnswer({hash});
  EXPECT_EQ(capture.Count("EnhancedChallenge: invalid hash algorithm 2"), 1u);
  Json::Value challenges = Locker().Control("state")["challenges"];
  ASSERT_EQ(challenges.size(), 1u);
  EXPECT_EQ(challenges[0]["result"].asString(), "unanswered");
  // The service asked for the audio instead.
  EXPECT_EQ(Status(hash), XFILE_READY_TO_UPLOAD);
  EXPECT_EQ(capture.Count("upload requested for Client Id " + hash), 1u);
}

// A challenge whose sample request never got through keeps its revision
// pending; one for a track the database does not know does not.
TEST_F(SampleRequestsServiceTest, AChallengeUnansweredForAPassingCauseIsRemembered) {
  ExpectedErrors unanswered(
      {"Servers returned error 404", "Failed with code 2", "ended unanswered", "failed to readXFile"});
  std::string hash = Hashes()["tone.mp3"];
  Json::Value verdicts;
  verdicts[hash] = ParseJson(R"({"challenge": "hash", "start_millis": 0, "duration_millis": 10000})");
  Locker().Control("verdicts", verdicts);
  // Every sample request is refused with 404, so the answer never reaches the service.
  AddRule(R"({"path": "/upzk/sample", "status": 404})");
  TraceCapture capture;
  SendAndAnswer({hash});
  EXPECT_TRUE(_samples->TakeUnanswered(1));
  // Taking the pending challenge removes it, so a second call finds nothing.
  EXPECT_FALSE(_samples->TakeUnanswered(1)) << "taken once";

  SignedChallengeInfo unknown;
  // A client id that matches no record in the database.
  unknown.mutable_challenge_info()->set_client_track_id("no-such-track");
  ASSERT_TRUE(_samples->QueueTask(new SampleUploadRequest(unknown, 2), true, false));
  ASSERT_TRUE(WaitFor([this] { return _samples->TasksInProgress() == 0; }));
  // A challenge that failed because its track is unknown is not kept for another try.
  EXPECT_FALSE(_samples->TakeUnanswered(2));
  EXPECT_EQ(capture.Count("failed to readXFile"), 1u);
}

}  // namespace
