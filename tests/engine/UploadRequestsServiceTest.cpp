/*
 * Drives the upload request processor against the local test service, together with the real
 * sample, state and music upload processors over a real file database. Start builds the file
 * server and the four processors in dependency order, and Stop tears them down in reverse. Upload
 * queues one revision and waits until no request task is left. The tests steer the service with
 * rules and verdicts, and edit and read ServerDatabase.db through connections of their own. They
 * check stored statuses, log lines, the requests sent, and the metadataUploaded announcements that
 * UploadedListener records.
 */
#include "Core/upload/MusicRevisionUploadRequest.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Core/upload/ServerProcessorUploadRequests.h"
#include "Core/upload/ServerProcessorUploadSampleRequests.h"
#include "Core/upload/ServerProcessorUploadState.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/records/PeerSignals.h"
#include "messages/upload.pb.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/Hex.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using wireless_pellis_zephrin::ResponseStatus;
using wireless_pellis_zephrin::UploadResponse;

namespace {

// What every metadataUploaded announcement found when it came.
class UploadedListener {
 public:
  // One announcement: the revision it named, and how many sample tasks were still in progress when
  // it came.
  struct Heard {
    int revision;
    int samplesInProgress;
  };

  // Holds a reference to the fixture's pointer rather than its value, because the listener is
  // built with the fixture while the pointer is set only at the end of Start. Connecting here
  // means announcements are heard from the first Start on.
  explicit UploadedListener(ServerProcessorUploadSampleRequests*& samples) : _samples(samples), _group(this, nullptr) {
    _group.Connect(PeerSignals::metadataUploaded, &UploadedListener::OnUploaded);
  }
  // Reads the sample processor's task count at the moment of the announcement, which lets a test
  // see whether challenges were still running when the revision was announced.
  void OnUploaded(int revision) {
    // The lock serializes this against Take on the test thread.
    std::lock_guard<std::mutex> lock(_mutex);
    _heard.push_back({revision, _samples->TasksInProgress()});
  }
  std::vector<Heard> Take() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<Heard> heard;
    // Swapping empties the list, so each Take returns only what came since the previous one.
    heard.swap(_heard);
    return heard;
  }

 private:
  ServerProcessorUploadSampleRequests*& _samples;
  std::mutex _mutex;
  std::vector<Heard> _heard;
  ConnectorGroup<UploadedListener> _group;
};

// A rule that answers the next request to `path` with `reply`.
std::string ReplyRule(const std::string& path, const UploadResponse& reply) {
  // The body is the serialized message written as hex, as body_hex expects.
  return R"({"path": ")" + path + R"(", "times": 1, "status": 200, "body_hex": ")" + Hex(reply.SerializeAsString()) +
         R"("})";
}

// The upload requests with the real sample requests over a real file
// database, against the local service.
class UploadRequestsServiceTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    // A retry is sent again after one second.
    TheConfig->SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, 1, 500);
    TheConfig->SetOverrideConfigInt("ExponentialRetryMaxSeconds", 3300, 1, 500);
    // One sample worker, so that the challenges of one revision are answered
    // in order.
    TheConfig->SetOverrideConfigInt("SampleUploadThreads", 4, 1, 500);
    // Each test starts with the track-limit flag cleared; EveryVerdictIsStored checks that only
    // the track_limit verdict sets it.
    TheConfig->SetTrackLimitExceeded(false);
    // The music folder is the scan root in Start, and the db folder holds ServerDatabase.db.
    ASSERT_EQ(mkdir(_folder.File("Music").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(_folder.File("db").c_str(), 0700), 0);
  }

  void TearDown() override {
    // Stop copes with a fixture that never started. Clearing the shared folders keeps this test's
    // temporary folder out of the configuration for later tests.
    Stop();
    TheConfig->SetSharedMusicFolders(QelFilePathList());
  }

  // Copies a fixture into the music folder, as if changed an hour ago (the
  // scan leaves files alone that changed moments ago).
  void AddFixture(const std::string& name, const std::string& as = std::string()) {
    std::vector<uint8_t> bytes = mediatest::ReadFile(mediatest::FixturePath(name));
    // ASSERT returns only from this helper, so a missing fixture fails the test while the caller
    // carries on.
    ASSERT_FALSE(bytes.empty()) << name;
    WriteMusic(as.empty() ? name : as, bytes);
  }
  void WriteMusic(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = _folder.File("Music/" + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Both the access time and the modification time are set to an hour before now.
    struct utimbuf settled = {time(nullptr) - 3600, time(nullptr) - 3600};
    ASSERT_EQ(utime(path.c_str(), &settled), 0);
  }

  // Starts the processors; with `scan` the file server scans the music
  // folder first, else it has no music source.
  void Start(bool scan) {
    QelFilePathList roots;
    if (scan) roots.emplace_back(_folder.File("Music").c_str());
    TheConfig->SetSharedMusicFolders(roots);
    TheConfig->SetMusicFilesSharing(scan ? 0 : 1);
    // When scanning, the flag starts false so the wait below ends only once the scan sets it;
    // without a scan, it is set true at once.
    TheConfig->SetFirstScanComplete(!scan);
    _fileServer.reset(new FileServer(QelFilePath(_folder.File("db").c_str()), 30, 32));
    ASSERT_TRUE(_fileServer->Initialize());
    ASSERT_TRUE(_fileServer->Startup());
    if (scan) {
      ASSERT_TRUE(WaitFor([] { return TheConfig->GetFirstScanComplete(); }));
    }
    // The sample and state processors are built first because the music upload and request
    // processors are given their pointers.
    _samples.reset(new ServerProcessorUploadSampleRequests(_fileServer.get()));
    _uploadState.reset(new ServerProcessorUploadState());
    _musicUpload.reset(new ServerProcessorMusicUpload(_uploadState.get(), _fileServer.get()));
    _uploadRequests.reset(
        new ServerProcessorUploadRequests(_samples.get(), _uploadState.get(), _musicUpload.get(), _fileServer.get()));
    for (Processor* processor : Processors()) {
      ASSERT_TRUE(processor->Initialize()) << processor->Name();
      ASSERT_TRUE(processor->Startup()) << processor->Name();
    }
    // Published only once the sample processor has started, for the listener to read.
    _samplesForListener = _samples.get();
  }

  void Stop() {
    // Every processor is shut down and waited for before any is destroyed, since they hold
    // pointers to each other and to the file server. The file server goes last for the same
    // reason.
    for (Processor* processor : Processors()) {
      processor->Shutdown();
      processor->WaitShutdownCompletion();
    }
    _uploadRequests.reset();
    _musicUpload.reset();
    _uploadState.reset();
    _samples.reset();
    // Stop may run twice (a test's own call, then TearDown) or before any Start, so null members
    // are skipped here and in Processors.
    if (_fileServer) {
      _fileServer->Shutdown();
      _fileServer->WaitShutdownCompletion();
      _fileServer.reset();
    }
  }

  std::vector<Processor*> Processors() {
    std::vector<Processor*> processors;
    // Request processor first, sample processor last; Start and Stop both go through this order.
    for (Processor* processor : std::vector<Processor*>{_uploadRequests.get(), _musicUpload.get(), _uploadState.get(),
                                                        _samples.get()})
      if (processor != nullptr) processors.push_back(processor);
    return processors;
  }

  // Sends the revision and waits until it and its challenges are done.
  void Upload(int revision) {
    ASSERT_TRUE(_uploadRequests->QueueTask(new MusicRevisionUploadRequest(revision), false, false));
    // Done means the request processor reports no task in progress; the tests then read the
    // database and the service's state directly.
    ASSERT_TRUE(WaitFor([this] { return _uploadRequests->TasksInProgress() == 0; }));
  }

  // Statements on a connection of the test's own.
  void Exec(const std::string& sql) {
    // A connection separate from the file server's. The five-second busy timeout in Connect lets
    // it wait out locks that the running processors hold.
    sqlite3* db = Connect();
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    // error stays null on success, and sqlite3_free accepts null.
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // Every row of the query, columns joined with "|", rows with ",".
  std::string Rows(const std::string& sql) {
    sqlite3* db = Connect();
    sqlite3_stmt* statement = nullptr;
    // If preparing fails, the statement stays null, the loop is skipped and the result is empty.
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::string rows;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      if (!rows.empty()) rows += ",";
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* value = sqlite3_column_text(statement, i);
        // A SQL NULL shows as the text NULL; for example, two rows of two columns read a|1,b|2.
        rows += (i > 0 ? "|" : "") + std::string(value != nullptr ? reinterpret_cast<const char*>(value) : "NULL");
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }
  sqlite3* Connect() {
    sqlite3* db = nullptr;
    sqlite3_open((_folder.File("db") + "/ServerDatabase.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    return db;
  }

  // Content hash by file name.
  std::map<std::string, std::string> Hashes() {
    std::map<std::string, std::string> hashes;
    // Each row is name=hash, so the result looks like tone.flac=<hash>,tone.mp3=<hash>. It is
    // split at the commas, then at the first equals sign of each row.
    std::string rows = Rows("select DisplayName || '=' || MD5Hash from XFILES where IsFolder = 0");
    size_t start = 0;
    while (start < rows.size()) {
      size_t end = rows.find(',', start);
      if (end == std::string::npos) end = rows.size();
      std::string row = rows.substr(start, end - start);
      hashes[row.substr(0, row.find('='))] = row.substr(row.find('=') + 1);
      start = end + 1;
    }
    return hashes;
  }
  // The one revision the scan left to upload.
  int PendingRevision() {
    std::string revisions = Rows("select Revision from REVISIONS where Uploaded = 0");
    // More than one pending revision would show as a comma in the joined rows and fails here; none
    // gives -1.
    EXPECT_EQ(revisions.find(','), std::string::npos) << revisions;
    return revisions.empty() ? -1 : std::stoi(revisions);
  }
  bool Uploaded(int revision) {
    // Only the text 1 counts, so a missing revision reads as not uploaded.
    return Rows("select Uploaded from REVISIONS where Revision = " + std::to_string(revision)) == "1";
  }
  std::string Statuses() {
    // Ordered by name so a whole library compares as one string, such as
    // aac-tagged.m4a:1,tone.flac:1,tone.mp3:1.
    return Rows("select DisplayName || ':' || MusicUploadStatus from XFILES where IsFolder = 0 order by DisplayName");
  }
  // The service checks content-hash answers against the file's audio.
  void HandFilesToTheService() {
    // For each file, the service learns where its audio lies, keyed by the content hash as client
    // id. It gets the path plus the start and length the database stored, so it can check a hash
    // answer against the same bytes.
    for (const auto& entry : Hashes()) {
      XFile file;
      ASSERT_TRUE(_fileServer->GetDatabase()->ReadXFileByMD5(entry.second, file));
      Json::Value handed;
      handed["client_id"] = entry.second;
      handed["path"] = _folder.File("Music/" + entry.first);
      handed["offset"] = static_cast<Json::UInt64>(file.Music().start);
      handed["length"] = static_cast<Json::UInt64>(file.Music().length);
      Locker().Control("files", handed);
    }
  }
  // The requests since the test started to the service path.
  std::vector<Json::Value> RequestsTo(const std::string& path) {
    std::vector<Json::Value> found;
    // Requests() holds everything the service saw since the test began, so counts include earlier
    // uploads in the same test.
    for (const Json::Value& request : Requests())
      if (request["path"].asString() == path) found.push_back(request);
    return found;
  }

  TempFolder _folder;
  std::unique_ptr<FileServer> _fileServer;
  std::unique_ptr<ServerProcessorUploadSampleRequests> _samples;
  std::unique_ptr<ServerProcessorUploadState> _uploadState;
  std::unique_ptr<ServerProcessorMusicUpload> _musicUpload;
  std::unique_ptr<ServerProcessorUploadRequests> _uploadRequests;
  // Set by Start. It is declared before _listener, which binds a reference to it, so the member
  // exists when that reference is taken.
  ServerProcessorUploadSampleRequests* _samplesForListener = nullptr;
  UploadedListener _listener{_samplesForListener};
};

// Three tracks whose names sort in the order Statuses lists them.
const char* const kFixtures[] = {"aac-tagged.m4a", "tone.flac", "tone.mp3"};

// Each verdict of the service, given to all three tracks of a revision: the
// status stored, the log line, and whether the revision counts as uploaded.
// A verdict that asks for a retry is followed by a match.
TEST_F(UploadRequestsServiceTest, EveryVerdictIsStored) {
  // Lines that the provoked errors log, declared so they do not fail the test.
  ExpectedErrors provoked({"received for ClientId", "Track Limit Exceeded", "handleSampleResponse permanent error", "invalid hash algorithm", "ended unanswered"});
  for (const char* name : kFixtures) AddFixture(name);
  Start(true);
  const int revision = PendingRevision();
  // The scan of the three fixtures must leave exactly one pending revision that holds all of them.
  ASSERT_GT(revision, 0);
  ASSERT_EQ(Hashes().size(), 3u);

  const struct Case {
    const char* verdict;
    int status;
    const char* log;
    size_t logs;
    bool retried;
  } cases[] = {
      {R"("match")", XFILE_MATCHED, "track matched for Client Id", 3, false},
      {R"("already_exists")", XFILE_MATCHED, "track already exists for Client Id", 3, false},
      {R"("upload")", XFILE_READY_TO_UPLOAD, "Set Upload State in UploadFE to STARTED", 1, false},
      // The service takes one verdict of a list per track: the first track
      // makes the whole request go again.
      {R"(["upload_no_server_id", "match"])", XFILE_MATCHED, "No ServerId received for ClientId", 1, true},
      {R"(["transient", "match"])", XFILE_MATCHED, "Transient Error received for ClientId", 1, true},
      {R"("permanent")", XFILE_PERMANENT_SERVER_ERROR, "Permanent Error received for ClientId", 3, false},
      {R"("track_limit")", XFILE_TRACK_LIMIT, "Track Limit Exceeded - Track", 3, false},
      {R"("reject_store")", XFILE_REJECTED_STORE_TRACK, "Reject Store Track received for ClientId", 3, false},
      {R"("reject_label")", XFILE_REJECTED_BY_LABEL, "Reject by Label Code received for ClientId", 3, false},
      {R"("reject_drm")", XFILE_REJECTED_DRM, "Rejected DRM received for ClientId", 3, false},
      {R"("invalid_signature")", XFILE_PERMANENT_SERVER_ERROR, "Unknown Error 3 received for ClientId", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    // Each case starts from the same point: no status or server id, the revision pending, nothing
    // queued for audio, and the track-limit flag cleared.
    Exec("update XFILES set MusicUploadStatus = 0, ServerId = null");
    Exec("update REVISIONS set Uploaded = 0");
    Exec("delete from FILESTOUPLOAD");
    TheConfig->SetTrackLimitExceeded(false);
    // Splicing the verdict in gives, for example, {"default_verdict": "match"}.
    Settings(std::string(R"({"default_verdict": )") + c.verdict + "}");
    TraceCapture capture;
    Upload(revision);

    const std::string status = std::to_string(c.status);
    EXPECT_EQ(Statuses(), "aac-tagged.m4a:" + status + ",tone.flac:" + status + ",tone.mp3:" + status);
    // Counted per case, since the capture starts fresh: three where each track logs the line, one
    // where a single line is written.
    EXPECT_EQ(capture.Count(c.log), c.logs);
    EXPECT_EQ(capture.Count("Metadata Upload for Revision " + std::to_string(revision) + " needs retry"),
              c.retried ? 1u : 0u);
    EXPECT_TRUE(Uploaded(revision));
    std::vector<UploadedListener::Heard> heard = _listener.Take();
    // Exactly one announcement per upload, even when the request went out twice.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].revision, revision);
    EXPECT_EQ(TheConfig->GetTrackLimitExceeded(), c.status == XFILE_TRACK_LIMIT);
    const std::string queued = Rows("select count(*) from FILESTOUPLOAD");
    // Only the upload verdict queues the three tracks for their audio.
    EXPECT_EQ(queued, c.status == XFILE_READY_TO_UPLOAD ? "3" : "0") << "tracks queued for their audio";
  }
  // Eleven cases: nine with one request each, and two retry cases with two each, so 9 + 2 × 2 =
  // 13.
  EXPECT_EQ(RequestsTo("/upzk/metadata").size(), 13u) << "one request per verdict, two for a retry";

  // Nothing is left to send: the revision is marked without a request.
  Exec("update REVISIONS set Uploaded = 0");
  // The last case left every track with a stored status, so the revision reset above has no
  // additions to send.
  TraceCapture capture;
  size_t before = RequestsTo("/upzk/metadata").size();
  Upload(revision);
  EXPECT_EQ(capture.Count("No Additions for Revision " + std::to_string(revision)), 1u);
  EXPECT_TRUE(Uploaded(revision));
  // Marking without a request makes no announcement.
  EXPECT_TRUE(_listener.Take().empty());
  EXPECT_EQ(RequestsTo("/upzk/metadata").size(), before);
}

// Every challenge of a metadata reply is answered before the revision counts
// as uploaded; the service checks the content-hash answers itself.
TEST_F(UploadRequestsServiceTest, ChallengesEndBeforeTheRevisionIsAnnounced) {
  ExpectedErrors provoked({"handleSampleResponse permanent error", "invalid hash algorithm", "ended unanswered", "Permanent Error received for ClientId"});
  for (const char* name : kFixtures) AddFixture(name);
  Start(true);
  const int revision = PendingRevision();
  // Must come before the upload, so the service can check the hash answers against the files.
  HandFilesToTheService();
  std::map<std::string, std::string> hashes = Hashes();
  Json::Value verdicts(Json::objectValue);
  // Every track gets a hash challenge over its first ten seconds; a right answer leads to match, a
  // wrong one to permanent.
  for (const auto& entry : hashes)
    verdicts[entry.second] = ParseJson(R"({"challenge": "hash", "start_millis": 0, "duration_millis": 10000,
                                           "seed_hex": "0a0b0c", "then": "match", "otherwise": "permanent"})");
  Locker().Control("verdicts", verdicts);
  Upload(revision);

  Json::Value challenges = Locker().Control("state")["challenges"];
  ASSERT_EQ(challenges.size(), 3u);
  // One challenge per track, each answered correctly.
  for (const Json::Value& challenge : challenges) EXPECT_EQ(challenge["result"].asString(), "correct") << challenge;
  EXPECT_EQ(Statuses(), "aac-tagged.m4a:1,tone.flac:1,tone.mp3:1");
  std::vector<UploadedListener::Heard> heard = _listener.Take();
  ASSERT_EQ(heard.size(), 1u);
  // The task count read when the announcement came; zero means every challenge finished before the
  // revision was marked.
  EXPECT_EQ(heard[0].samplesInProgress, 0) << "announced while challenges were still being answered";
  EXPECT_TRUE(Uploaded(revision));

  // An MD5 challenge gets no answer, a range under a second an empty sample.
  Exec("update XFILES set MusicUploadStatus = 0, ServerId = null");
  // With the line above, the same revision is sent again and meets new challenges.
  Exec("update REVISIONS set Uploaded = 0");
  verdicts[hashes["tone.mp3"]] = ParseJson(R"({"challenge": "md5", "start_millis": 0, "duration_millis": 10000,
                                               "then": "match", "otherwise": "reject_store"})");
  verdicts[hashes["tone.flac"]] = ParseJson(R"({"challenge": "sample", "start_millis": 0, "duration_millis": 999,
                                                "then": "match", "otherwise": "reject_store"})");
  // A plain verdict with no challenge for the third track.
  verdicts[hashes["aac-tagged.m4a"]] = "match";
  Locker().Control("verdicts", verdicts);
  TraceCapture capture;
  Upload(revision);
  EXPECT_EQ(capture.Count("EnhancedChallenge: invalid hash algorithm 2"), 1u);
  challenges = Locker().Control("state")["challenges"];
  // The service keeps challenges across uploads: the three earlier ones plus the two new ones, at
  // indices 3 and 4.
  ASSERT_EQ(challenges.size(), 5u);
  EXPECT_EQ(challenges[3]["result"].asString(), "unanswered");
  EXPECT_EQ(challenges[4]["result"].asString(), "empty");
  // The service refused both.
  EXPECT_EQ(Statuses(), "aac-tagged.m4a:1,tone.flac:3,tone.mp3:3");
  // Both refused tracks took their otherwise verdict, reject_store, stored as 3, yet the revision
  // still counts as uploaded.
  EXPECT_TRUE(Uploaded(revision));
  EXPECT_EQ(_listener.Take().size(), 1u);
}

// A challenge whose answer never got through keeps the revision pending, to
// be sent again; the next try, answered, marks it.
TEST_F(UploadRequestsServiceTest, AnUnansweredChallengeKeepsTheRevisionPending) {
  ExpectedErrors provoked({"ended unanswered", "handleSampleResponse permanent error", "invalid hash algorithm",
                           "Servers returned error 404", "Failed with code 2"});
  AddFixture("tone.mp3");
  Start(true);
  const int revision = PendingRevision();
  const std::string hash = Hashes()["tone.mp3"];
  Json::Value verdicts;
  verdicts[hash] = ParseJson(R"({"challenge": "hash", "start_millis": 0, "duration_millis": 10000})");
  Locker().Control("verdicts", verdicts);
  // A one-shot 404 on the sample path, so the first answer to the challenge does not get through.
  AddRule(R"({"path": "/upzk/sample", "times": 1, "status": 404})");
  TraceCapture capture;
  Upload(revision);
  EXPECT_EQ(capture.Count("Challenges of revision " + std::to_string(revision) + " ended unanswered"), 1u);
  // Neither marked nor announced, so the next Upload sends the revision again.
  EXPECT_FALSE(Uploaded(revision));
  EXPECT_TRUE(_listener.Take().empty());

  // The verdicts are given again before the second try; the 404 rule is used up, so this time the
  // answer gets through.
  Locker().Control("verdicts", verdicts);
  Upload(revision);
  EXPECT_TRUE(Uploaded(revision));
  EXPECT_EQ(Statuses(), "tone.mp3:1");
  EXPECT_EQ(_listener.Take().size(), 1u);
}

// Two tracks of one album, both challenged: the first sends its picture, the
// second the address the service gave for it.
TEST_F(UploadRequestsServiceTest, TheSecondTrackOfAnAlbumSendsTheCachedAddress) {
  std::vector<uint8_t> bytes = mediatest::ReadFile(mediatest::FixturePath("id3v23.mp3"));
  ASSERT_FALSE(bytes.empty());
  WriteMusic("first.mp3", bytes);
  // Another take of the same album track: other audio bytes, so another
  // content hash, with the same tags.
  bytes[bytes.size() - 300] ^= 0x55;
  WriteMusic("second.mp3", bytes);
  Start(true);
  const int revision = PendingRevision();
  std::map<std::string, std::string> hashes = Hashes();
  ASSERT_EQ(hashes.size(), 2u);
  // Distinct hashes mean two database files and two challenges.
  ASSERT_NE(hashes["first.mp3"], hashes["second.mp3"]);
  Json::Value verdicts(Json::objectValue);
  for (const auto& entry : hashes)
    verdicts[entry.second] = ParseJson(R"({"challenge": "hash", "start_millis": 0, "duration_millis": 1000})");
  Locker().Control("verdicts", verdicts);
  Upload(revision);

  // In the order they were sent: the first track's sample, then the second's.
  std::vector<Json::Value> samples = RequestsTo("/upzk/sample");
  ASSERT_EQ(samples.size(), 2u);
  const Json::Value& first = samples[0]["message"]["track_sample"][0]["user_album_art"];
  const Json::Value& second = samples[1]["message"]["track_sample"][0]["user_album_art"];
  // The first carries the picture itself and no address.
  EXPECT_TRUE(first.isMember("user_album_art")) << first;
  EXPECT_FALSE(first.isMember("album_art_url")) << first;
  ASSERT_TRUE(second.isMember("album_art_url")) << second;
  EXPECT_FALSE(second.isMember("user_album_art")) << second;
  // Position 0 means the address starts with the service's own /art/ URL.
  EXPECT_EQ(second["album_art_url"].asString().find(Url("/art/")), 0u) << second;
  EXPECT_TRUE(Uploaded(revision));
}

// Replies the revision cannot use leave it pending; a metadata reply without
// its body is an empty answer, which marks it.
TEST_F(UploadRequestsServiceTest, RepliesOfAnotherKind) {
  ExpectedErrors provoked({"Unkonwn Response for Revision", "failed to parse response", "Failed with code 2"});
  AddFixture("tone.mp3");
  Start(true);
  const int revision = PendingRevision();
  // A well-formed reply, but of the sample type, answering a metadata request.
  UploadResponse sampleReply;
  sampleReply.set_response_type(UploadResponse::SAMPLE_RESPONSE);
  UploadResponse emptyMetadata;
  // The metadata type, with its body left unset.
  emptyMetadata.set_response_type(UploadResponse::METADATA_RESPONSE);
  // Each case pairs a one-shot reply on the metadata path with the line it should log and whether
  // the revision ends marked.
  const struct Case {
    const char* name;
    std::string rule;
    const char* log;
    bool marked;
  } cases[] = {
      {"another type", ReplyRule("/upzk/metadata", sampleReply), "Unkonwn Response for Revision", false},
      {"no type", R"({"path": "/upzk/metadata", "times": 1, "status": 200, "body_hex": ""})",
       "Unkonwn Response for Revision", false},
      {"broken", R"({"path": "/upzk/metadata", "times": 1, "status": 200, "body_hex": "0801120a"})",
       "ServerProcessorMetadataUpload failed to parse response", false},
      {"metadata without its body", ReplyRule("/upzk/metadata", emptyMetadata), "Metadata Uploaded for Revision",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the flag is reset; statuses stay at 0 because no case carries a verdict.
    Exec("update REVISIONS set Uploaded = 0");
    AddRule(c.rule);
    TraceCapture capture;
    Upload(revision);
    EXPECT_EQ(capture.Count(c.log), 1u);
    EXPECT_EQ(Uploaded(revision), c.marked);
    // Announced only when marked.
    EXPECT_EQ(_listener.Take().size(), c.marked ? 1u : 0u);
    EXPECT_EQ(Statuses(), "tone.mp3:0") << "no verdict came";
  }
}

// Playlist and entry changes go out after the metadata, deletions before
// additions; the service's ids are stored. A change the service did not
// store keeps the revision pending; one too large for it is not retried.
TEST_F(UploadRequestsServiceTest, PlaylistChanges) {
  ExpectedErrors provoked({"not stored by the service", "too large for the service"});
  // Started once without a scan so the file server sets up the database, then stopped so rows can
  // be inserted while nothing else uses it.
  Start(false);
  Stop();
  // Revisions 1 to 6 with all counts zero; 1 and 2 are already uploaded, 3 to 6 pending.
  for (int revision = 1; revision <= 6; ++revision)
    Exec("insert into REVISIONS (Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
         "PlaylistItemAdditions, PlaylistItemDeletions, Uploaded) values (" +
         std::to_string(revision) + ", 0, 0, 0, 0, 0, 0, " + (revision <= 2 ? "1" : "0") + ")");
  // One track with a server id and status 1, for the playlist entries to point at.
  Exec("insert into XFILES (Id, RootId, FileHandle, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
       "FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, ServerId, MusicUploadStatus, "
       "MusicUploadSelected) values (5, 0, '/music/a.mp3', 1, 'a.mp3', 'music', 0, 4000, 16, 0, 1, 1, 'A', "
       "'hash-a', 'srv-track', 1, 1)");
  // LISTS: Id, Name, MediaType, CollectionType, RevisionAdded, RevisionDeleted, ExternalId, ServerId.
  // LISTITEMS: Id, list's ExternalId, XFileId, RevisionAdded, RevisionDeleted, ServerListId, ServerEntryId.
  Exec("insert into LISTS values (1, 'First', 1, 1, 3, null, 'ext-a', null)");
  // The list ext-a and its one entry both come in revision 3, with no ServerId or ServerEntryId
  // yet.
  Exec("insert into LISTITEMS values (10, 'ext-a', 5, 3, null, 'srv-list', null)");
  // Restarted over the filled database.
  Start(false);

  Upload(3);
  EXPECT_TRUE(Uploaded(3));
  const std::string listId = Rows("select ServerId from LISTS where Id = 1");
  const std::string entryId = Rows("select ServerEntryId from LISTITEMS where Id = 10");
  // The ids stored locally are those the service reports in its state.
  EXPECT_EQ(Locker().Control("state")["playlists"][0]["id"].asString(), listId);
  EXPECT_EQ(Locker().Control("state")["playlist_entries"][0]["id"].asString(), entryId);

  // Revision 4 deletes what revision 3 added and adds others.
  Exec("update LISTS set RevisionDeleted = 4 where Id = 1");
  // Deleting sets RevisionDeleted on the rows rather than removing them.
  Exec("update LISTITEMS set RevisionDeleted = 4 where Id = 10");
  Exec("insert into LISTS values (2, 'Second', 1, 1, 4, null, 'ext-b', null)");
  Exec("insert into LISTITEMS values (11, 'ext-b', 5, 4, null, 'srv-list', null)");
  TraceCapture capture;
  Upload(4);
  std::vector<std::string> sent;
  // Requests() covers the whole test, so the first two entries are revision 3's creates and the
  // other four are revision 4's.
  for (const Json::Value& request : Requests()) {
    const Json::Value& message = request["message"];
    sent.push_back(request["path"].asString() + " " + message["upload_operation"]["operation"].asString());
  }
  // Within revision 4, playlists go before their entries, and each kind deletes before it creates.
  EXPECT_EQ(sent, (std::vector<std::string>{"/upzk/playlists OPERATION_CREATE", "/upzk/playlistentries OPERATION_CREATE",
                                            "/upzk/playlists OPERATION_DELETE", "/upzk/playlists OPERATION_CREATE",
                                            "/upzk/playlistentries OPERATION_DELETE",
                                            "/upzk/playlistentries OPERATION_CREATE"}));
  EXPECT_TRUE(Uploaded(4));
  // Once per request: a deletion and an addition for each kind.
  EXPECT_EQ(capture.Count("Playlists Uploaded for Revision 4"), 2u);
  EXPECT_EQ(capture.Count("Playlist Items Uploaded for Revision 4"), 2u);
  EXPECT_NE(Rows("select ServerId from LISTS where Id = 2"), "");
  std::vector<UploadedListener::Heard> heard = _listener.Take();
  // Revisions 3 and 4, since nothing was taken in between.
  ASSERT_EQ(heard.size(), 2u) << "one announcement per revision";
  EXPECT_EQ(heard[1].revision, 4);

  // Revision 5 deletes a playlist the service does not know: not stored.
  Exec("insert into LISTS values (3, 'Unknown', 1, 1, 1, 5, 'ext-c', 'srv-unknown')");
  // The list deleted here was added in revision 1, with a server id the service never issued.
  Upload(5);
  EXPECT_FALSE(Uploaded(5));
  EXPECT_TRUE(_listener.Take().empty());

  // Revision 6 adds one the service finds too large: logged, not retried.
  Exec("insert into LISTS values (4, 'Huge', 1, 1, 6, null, 'ext-d', null)");
  // A one-shot reply to the playlist request that refuses ext-d as METADATA_TOO_LARGE.
  UploadResponse tooLarge;
  tooLarge.set_response_type(UploadResponse::PLAYLIST_RESPONSE);
  auto* entry = tooLarge.mutable_playlist_response()->add_playlist_response();
  entry->mutable_response_status()->set_response_code(ResponseStatus::METADATA_TOO_LARGE);
  entry->set_client_id("ext-d");
  AddRule(ReplyRule("/upzk/playlists", tooLarge));
  TraceCapture later;
  Upload(6);
  EXPECT_EQ(later.Count("Playlist ext-d at revision 6 is too large for the service"), 1u);
  // Marked anyway, since a too-large change is not retried, and the list keeps no server id.
  EXPECT_TRUE(Uploaded(6));
  EXPECT_EQ(Rows("select ifnull(ServerId, 'none') from LISTS where Id = 4"), "none");
}

}  // namespace
