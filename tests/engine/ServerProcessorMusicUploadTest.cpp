/*
 * Runs ServerProcessorMusicUpload end to end against a local upload service whose rules can cut,
 * delay, break or refuse requests. The file database comes from a scanned copy of three media
 * fixtures, and the file server that scanned it is then stopped so no later scan changes the rows.
 * Upload-state requests go to a processor that keeps them so they can be counted. Each test marks
 * a row as waiting under a new service track, queues a MusicUploadRequest, and calls Finish, which
 * moves the test-driven monotonic clock past each retry wait until the upload is idle. Assertions
 * then read the row status, the signals the upload threads emitted, the trace lines, the service's
 * stored tracks and sessions, and the recorded requests.
 */
#include "Core/upload/DoxelClient.h"
#include "Core/upload/KorvaneWyreformWrapper.h"
#include "Core/upload/MusicUploadRequest.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "MusicTranscoder/MusicTranscoder.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "Shared/QelThread/QelMutex.h"
#include "Shared/QelThread/QelMutexLock.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/media/mp4/Mp4File.h"
#include "app/records/PeerSignals.h"
#include "messages/upload.pb.h"
#include "tests/engine/FirstValue.h"
#include "tests/engine/KeepingProcessor.h"
#include "tests/engine/MemoryInputStream.h"
#include "tests/engine/ScannedFixtureLibrary.h"
#include "tests/engine/TransferCut.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadTestHelpers.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;
using wireless_pellis_zephrin::UpdateUploadStateRequest;

namespace {

// Stands in for the upload-state processor, so "stopped" state requests are kept rather than sent
// and StoppedStates can inspect them.
typedef Keeping<ProcessorWithTaskQueue> KeepingUploadState;

// What the upload threads reported, in order.
class UploadSignals {
 public:
  // The handlers run on the upload threads, so each one appends under _mutex. A test makes a fresh
  // instance for each upload, so it sees only the signals emitted while that instance lives.
  UploadSignals() : _group(this, nullptr) {
    _group.Connect(PeerSignals::uploadTrackStarted, &UploadSignals::OnStarted);
    _group.Connect(PeerSignals::uploadBytesAlreadySent, &UploadSignals::OnAlreadySent);
    _group.Connect(PeerSignals::uploadTrackRemoved, &UploadSignals::OnRemoved);
    _group.Connect(PeerSignals::resendMetadata, &UploadSignals::OnResend);
  }
  void OnStarted(unsigned long, const StatusSignals::TrackDesc& track) {
    QelMutexLock lock(_mutex);
    started.push_back(track);
  }
  void OnAlreadySent(unsigned long, unsigned long bytes) {
    QelMutexLock lock(_mutex);
    alreadySent.push_back(bytes);
  }
  void OnRemoved(const StatusSignals::RemoveFileUploadParams& params) {
    QelMutexLock lock(_mutex);
    removed.push_back(params);
  }
  void OnResend(unsigned int fileId) {
    QelMutexLock lock(_mutex);
    resent.push_back(fileId);
  }

  std::vector<StatusSignals::TrackDesc> started;
  std::vector<unsigned long> alreadySent;
  std::vector<StatusSignals::RemoveFileUploadParams> removed;
  std::vector<unsigned int> resent;

 private:
  QelMutex _mutex;
  // Declared last, so it is destroyed first and the signals are disconnected before the vectors
  // and the mutex go away.
  ConnectorGroup<UploadSignals> _group;
};

// Writes each removal as {fileDone,success,status}. For example, one transient failure followed by
// success reads "{0,0,0}{1,1,0}".
std::string Describe(const std::vector<StatusSignals::RemoveFileUploadParams>& removed) {
  std::string text;
  for (const auto& r : removed)
    text += "{" + std::to_string(r.fileDone) + "," + std::to_string(r.success) + "," + std::to_string(r.status) + "}";
  return text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The music upload over a real file database that scanned copies of the
// media fixtures, against the local service, with the real transcoder. The
// file server stops after its first scan: its database stays.
class ServerProcessorMusicUploadTest : public LockerTest {
 protected:
  // Once the clock is driven by the test, retry waits pass only through AdvanceForTests. The retry
  // range, the M4A switch and the gapless switch are pinned so that every test starts from the
  // same settings.
  void SetUp() override {
    LockerTest::SetUp();
    // Retry delays pass when the test moves the clock.
    QelMonotonicClock::DriveForTests();
    TheConfig->SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, 5, 500);
    TheConfig->SetOverrideConfigInt("ExponentialRetryMaxSeconds", 3300, 3300, 500);
    TheConfig->SetOverrideConfigInt("EnableM4aUploads", 0, 0, 300);
    TheConfig->SetOverrideConfigInt("EnableGapless", 0, 0, 300);
    // Saved so TearDown can put back the global configuration's folder.
    _previousDatabaseFolder = TheConfig->_databaseFolder;
    TheConfig->_databaseFolder = QelFilePath(DatabaseFolder().c_str());
    TheConfig->SetMachineIdentifier(QelUtf8String("machine-0042"));
    ASSERT_NO_FATAL_FAILURE(StartScannedFixtureLibrary(_folder.File("Music"), DatabaseFolder(),
                                                       {"tone.mp3", "tone.flac", "aac-m4a.m4a"}, _fileServer));
    // The database stays; no later scan may change its rows while a test
    // moves the clock or changes a file under the upload.
    _fileServer->Shutdown();
    // The file server object is kept after shutdown, because the upload reads and writes rows
    // through its database.
    _fileServer->WaitShutdownCompletion();
    _uploadState.reset(new KeepingUploadState("ServerProcessorUploadState", 1, 1024));
    ASSERT_TRUE(_uploadState->Initialize());
    ASSERT_TRUE(_uploadState->Startup());
    StartUpload();
  }

  void StartUpload() {
    // The upload posts states to _uploadState and reaches rows through _fileServer, so both must
    // outlive it.
    _upload.reset(new ServerProcessorMusicUpload(_uploadState.get(), _fileServer.get()));
    ASSERT_TRUE(_upload->Initialize());
    ASSERT_TRUE(_upload->Startup());
  }

  void TearDown() override {
    // The upload is stopped before the state processor it posts to. The null check covers a SetUp
    // that failed before these were built.
    for (Processor* processor : {static_cast<Processor*>(_upload.get()), static_cast<Processor*>(_uploadState.get())}) {
      if (processor == nullptr) continue;
      processor->Shutdown();
      processor->WaitShutdownCompletion();
    }
    _upload.reset();
    _uploadState.reset();
    _fileServer.reset();
    // Clears the music source and restores the database folder on the global configuration, so
    // later tests do not inherit this library.
    TheConfig->SetSharedMusicFolders(QelFilePathList());
    TheConfig->_databaseFolder = _previousDatabaseFolder;
  }

  std::string DatabaseFolder() const { return _folder.File("db"); }
  std::string MusicFile(const std::string& name) const { return _folder.File("Music/" + name); }
  LocalFileDatabase& Database() { return *_fileServer->GetDatabase(); }

  XFile Row(const std::string& name) {
    XFile file;
    // Reads the hash straight from SQLite by display name, then loads the full row through the
    // database. An unknown name gives an empty hash and a failed expectation.
    std::string hash = Query("select MD5Hash from XFILES where DisplayName = '" + name + "'");
    EXPECT_TRUE(Database().ReadXFileByMD5(hash, file)) << name;
    return file;
  }

  std::string Query(const std::string& sql) {
    return FirstValue(DatabaseFolder() + "/ServerDatabase.db", sql);
  }

  int Status(const std::string& name) {
    const std::string status = Query("select MusicUploadStatus from XFILES where DisplayName = '" + name + "'");
    // A missing row shows as -100, so it cannot be mistaken for status 0.
    return status.empty() ? -100 : atoi(status.c_str());
  }

  // A track of the service that waits for its audio.
  std::string NewServiceTrack() {
    Json::Value track;
    track["title"] = "Tone";
    track["status"] = "waiting";
    // The service creates the track and answers with its id.
    return Locker().Control("tracks", track)["id"].asString();
  }

  // Makes the file's row wait for its audio under a new service track and
  // hands it to the music upload; the service track's id.
  std::string Upload(const std::string& name, const std::string& sessionUrl = "", const std::string& uploadUrl = "",
                     bool doNotRematch = false, std::string serverId = "") {
    // Each test gets a new service track unless it resumes a session that is bound to an existing
    // one.
    if (serverId.empty()) serverId = NewServiceTrack();
    XFile file = Row(name);
    // Marks the row ready for upload under the server id, queues it for revision 1, and stores any
    // session to resume.
    Database().UpdateServerId(file.Music().md5Hash, serverId.c_str(), XFILE_READY_TO_UPLOAD);
    Database().AddToUpload(file.Music().md5Hash, 1);
    Database().UpdateUploadSession(file.id, 1, sessionUrl, uploadUrl);
    // The row is read again after the updates, because the request takes its own copy of the XFile
    // and must carry the new server id, status and URLs.
    EXPECT_TRUE(Database().ReadXFileByMD5(file.Music().md5Hash, file));
    EXPECT_TRUE(_upload->QueueTask(
        new MusicUploadRequest(std::unique_ptr<XFile>(new XFile(file)), MusicUploadRequest::kAttempts, sessionUrl,
                               uploadUrl, 5, doNotRematch),
        false, false));
    return serverId;
  }

  // Waits until the music upload is idle, moving the clock past each retry
  // delay it waits out.
  void Finish(TraceCapture& capture) {
    ASSERT_TRUE(WaitFor([&] {
      // A retry wait traces a line containing " seconds", and its requeue traces "queued to".
      // While there are more waits than requeues, a retry is still waiting, so each poll moves the
      // clock on by 10000 until it requeues.
      if (capture.Count(" seconds") > capture.Count("queued to")) QelMonotonicClock::AdvanceForTests(10000);
      return _upload->TasksInProgress() == 0;
    }));
  }

  // The audio the service stored for the track, empty when it has none.
  std::string StoredAudio(const std::string& serverId) {
    const Json::Value state = Locker().Control("state");
    // A track has a string audio_path only once the service has stored audio for it.
    for (const Json::Value& row : state["tracks"]) {
      if (row["id"].asString() == serverId && row["audio_path"].isString())
        return ReadText(row["audio_path"].asString());
    }
    return std::string();
  }

  std::vector<Json::Value> RequestsTo(const std::string& part) {
    std::vector<Json::Value> found;
    for (const Json::Value& request : Requests()) {
      if (request["path"].asString().find(part) != std::string::npos) found.push_back(request);
    }
    return found;
  }

  // What the converting transcoder makes of the file, as the upload asks it.
  std::string Transcoded(const XFile& file) {
    const XMusic& music = file.Music();
    // Mirrors the upload's own transcoder settings: MP3 at the source bit rate capped at 320, so a
    // 1411 source is asked for 320. Decoding starts at the track's start offset. The buffers are
    // joined until the transcoder returns null.
    const uint16_t kbps = std::min<uint16_t>(music.bitRate, 320);
    std::unique_ptr<MusicTranscoder> transcoder(
        MusicTranscoder::CreateTranscoder(QelFilePath(MusicFile(file.displayName).c_str()), file.fileType, 0,
                                          music.channels, music.sampleRate, FILETYPE_MP3, kbps, nullptr, 0, 0, 0));
    EXPECT_TRUE(transcoder->Init(static_cast<int64_t>(music.start), music.bitRate, false));
    std::string all;
    int length = 0;
    while (const uint8_t* buffer = transcoder->GetNextBuffer(length))
      all.append(reinterpret_cast<const char*>(buffer), length);
    return all;
  }

  std::vector<std::string> DatabaseFolderFiles() {
    std::vector<std::string> names;
    DIR* dir = opendir(DatabaseFolder().c_str());
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // Any name containing "UploadCopy-" counts as a copy the upload made, and the tests expect
      // none to be left.
      if (name.find("UploadCopy-") != std::string::npos) names.push_back(name);
    }
    closedir(dir);
    return names;
  }

  // The "stopped" upload states posted so far.
  size_t StoppedStates() {
    size_t count = 0;
    for (const KorvaneWyreformWrapper* task : _uploadState->KeptTasksOf<KorvaneWyreformWrapper>()) {
      // The reference dynamic_cast throws if a kept task carries another message type, so this
      // also checks that each kept request is a state update.
      auto& request = dynamic_cast<const UpdateUploadStateRequest&>(*task->request);
      EXPECT_EQ(request.state(), UpdateUploadStateRequest::STOPPED);
      EXPECT_EQ(request.uploader_id(), "machine-0042");
      EXPECT_TRUE(task->retryTransport);
      EXPECT_NE(task->url.find("/upzk/uploadstate"), std::string::npos) << task->url;
      ++count;
    }
    return count;
  }

  TempFolder _folder;
  QelFilePath _previousDatabaseFolder;
  std::unique_ptr<FileServer> _fileServer;
  std::unique_ptr<KeepingUploadState> _uploadState;
  std::unique_ptr<ServerProcessorMusicUpload> _upload;
};

// Each kind of file reaches the service: an MP3 as it is, an M4A as its
// streamable copy when the service takes M4A, everything else as MP3 made
// on the fly in a chunked transfer.
TEST_F(ServerProcessorMusicUploadTest, EachKindOfFileReachesTheService) {
  // m4aUploads drives both the EnableM4aUploads override and the doNotRematch argument of Upload,
  // so TrackDoNotRematch is expected to be "true" only in the M4A case.
  const struct {
    const char* name;
    bool m4aUploads;
    const char* contentType;
    bool chunked;
  } cases[] = {
      {"tone.mp3", false, "audio/mpeg", false},
      {"tone.flac", false, "audio/mpeg", true},
      {"aac-m4a.m4a", false, "audio/mpeg", true},
      {"aac-m4a.m4a", true, "audio/mp4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.m4aUploads ? " with M4A uploads" : ""));
    TheConfig->SetOverrideConfigInt("EnableM4aUploads", 0, c.m4aUploads ? 1 : 0, 300);
    const XFile file = Row(c.name);
    UploadSignals signals;
    TraceCapture capture;
    // The request recorder is shared across cases, so only requests after this count belong to the
    // current case.
    const size_t requestsBefore = Requests().size();
    const std::string serverId = Upload(c.name, "", "", c.m4aUploads);
    Finish(capture);

    EXPECT_EQ(Status(c.name), XFILE_UPLOADED);
    EXPECT_EQ(Query("select count(*) from FILESTOUPLOAD"), "0");
    EXPECT_EQ(Describe(signals.removed), "{1,1,0}");
    ASSERT_EQ(signals.started.size(), 1u);
    EXPECT_EQ(signals.started[0].clientId, file.Music().md5Hash);
    EXPECT_EQ(signals.started[0].path, MusicFile(c.name));
    EXPECT_GT(signals.started[0].size, 0u);

    const std::string stored = StoredAudio(serverId);
    const std::string original = ReadText(MusicFile(c.name));
    // The streamable copy may lay out the container differently from the source, so the audio is
    // compared sample by sample rather than byte by byte.
    if (std::string(c.contentType) == "audio/mp4") {
      auto before = Mp4File::Open(MusicFile(c.name));
      const std::string copy = _folder.File("stored.m4a");
      std::ofstream(copy, std::ios::binary) << stored;
      auto after = Mp4File::Open(copy);
      ASSERT_TRUE(before && after);
      const Mp4TrackId track = before->FindFirstAudioTrackId();
      ASSERT_GT(before->GetTrackNumberOfSamples(track), 0u);
      ASSERT_EQ(after->GetTrackNumberOfSamples(track), before->GetTrackNumberOfSamples(track));
      Bytes a(before->GetTrackMaxSampleSize(track)), b(a.size());
      for (Mp4SampleId s = 1; s <= before->GetTrackNumberOfSamples(track); ++s) {
        uint32_t sizeA = 0, sizeB = 0;
        ASSERT_TRUE(before->ReadSample(track, s, a.data(), static_cast<uint32_t>(a.size()), &sizeA));
        ASSERT_TRUE(after->ReadSample(track, s, b.data(), static_cast<uint32_t>(b.size()), &sizeB));
        ASSERT_EQ(Bytes(a.begin(), a.begin() + sizeA), Bytes(b.begin(), b.begin() + sizeB)) << s;
      }
    } else if (c.chunked) {
      // The stored bytes must equal a fresh transcode, which relies on the transcoder giving the
      // same output for the same input.
      EXPECT_TRUE(stored == Transcoded(file)) << stored.size() << " bytes stored";
    } else {
      EXPECT_TRUE(stored == original) << stored.size() << " bytes stored";
    }
    EXPECT_TRUE(DatabaseFolderFiles().empty()) << "no copy outlives its attempt";

    const Json::Value all = Requests();
    std::vector<Json::Value> opens, puts;
    for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(requestsBefore); i < all.size(); ++i) {
      const std::string path = all[i]["path"].asString();
      if (path == "/uploadzk/hollinagent") opens.push_back(all[i]);
      if (path.find("/put/") != std::string::npos) puts.push_back(all[i]);
    }
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_EQ(puts.size(), 1u);
    const Json::Value& fields = opens[0]["message"]["inlined"];
    std::string clientId;
    // The hash's '+', '/' and '=' must arrive percent-encoded. For example, "ab+/=" is expected as
    // "ab%2B%2F%3D".
    for (char ch : file.Music().md5Hash)
      clientId += ch == '+' ? "%2B" : ch == '/' ? "%2F" : ch == '=' ? "%3D" : std::string(1, ch);
    EXPECT_EQ(fields["ClientId"].asString(), clientId) << "percent-encoded";
    EXPECT_EQ(fields["ServerId"].asString(), serverId);
    EXPECT_EQ(fields["UploaderId"].asString(), "machine-0042");
    EXPECT_EQ(fields["TrackDoNotRematch"].asString(), c.m4aUploads ? "true" : "false");
    EXPECT_EQ(fields["SyncNow"].asString(), "true") << "a short queue asks the service to sync";
    const int bitRate = std::stoi(fields["TrackBitRate"].asString());
    EXPECT_GT(bitRate, 0);
    EXPECT_LE(bitRate, 320);
    EXPECT_EQ(opens[0]["message"]["external"]["contentType"].asString(), c.contentType);
    std::string value;
    ASSERT_TRUE(RequestHeader(puts[0], "Content-Type", &value));
    EXPECT_EQ(value, c.contentType);
    EXPECT_EQ(RequestHeader(puts[0], "Transfer-Encoding", &value) && value == "chunked", c.chunked);
    // A first attempt sends the whole body, so it carries no range.
    EXPECT_FALSE(RequestHeader(puts[0], "Content-Range"));
    EXPECT_TRUE(RequestHeader(puts[0], "Authorization")) << "the service's own data address carries the bearer";
  }
}

// A transfer cut part-way is retried: the next attempt asks the service what
// it holds and sends only the rest; a session that is complete already ends
// the upload without sending anything.
TEST_F(ServerProcessorMusicUploadTest, ACutTransferResumesWhereTheServiceStopped) {
  TransferCut cut;
  const std::string original = ReadText(MusicFile("tone.mp3"));
  UploadSignals signals;
  TraceCapture capture;
  // Only the first data request is cut, after 2000 bytes. The retry goes through.
  AddRule(R"({"path": "/uploadzk/hollinagent/put/*", "times": 1, "cut_request_after": 2000})");
  const std::string serverId = Upload("tone.mp3");
  Finish(capture);

  EXPECT_EQ(Status("tone.mp3"), XFILE_UPLOADED);
  EXPECT_TRUE(StoredAudio(serverId) == original);
  // The retry learns from the session query that the service holds 2000 bytes.
  EXPECT_EQ(signals.alreadySent, std::vector<unsigned long>{2000});
  // The cut attempt reports a removal that is neither done nor successful, and the retry then
  // reports success.
  EXPECT_EQ(Describe(signals.removed), "{0,0,0}{1,1,0}");
  // The cut left no reply: the retry knows of no acknowledged bytes.
  EXPECT_EQ(capture.Count("queued to front (0, " + std::to_string(original.size()) + ")"), 1u);
  const std::vector<Json::Value> puts = RequestsTo("/put/");
  ASSERT_EQ(puts.size(), 2u);
  std::string range;
  ASSERT_TRUE(RequestHeader(puts[1], "Content-Range", &range));
  // For a 6165-byte file this reads "bytes 2000-6164/6165".
  EXPECT_EQ(range, "bytes 2000-" + std::to_string(original.size() - 1) + "/" + std::to_string(original.size()));
  EXPECT_EQ(puts[1]["body_length"].asInt64(), static_cast<int64_t>(original.size()) - 2000);
  size_t opened = 0;
  for (const Json::Value& request : Requests()) opened += request["path"].asString() == "/uploadzk/hollinagent";
  EXPECT_EQ(opened, 1u) << "the second attempt resumed the session of the first";

  // The session is complete now: remembered by a later attempt, it ends the
  // upload with a status query alone.
  const std::vector<Json::Value> queries = RequestsTo("/session/");
  // Exactly one session query so far, the retry's. Its address is then passed in as a remembered
  // session.
  ASSERT_EQ(queries.size(), 1u);
  const size_t putsBefore = RequestsTo("/put/").size();
  UploadSignals again;
  Upload("tone.mp3", Url(queries[0]["path"].asString()), "");
  Finish(capture);
  EXPECT_EQ(RequestsTo("/put/").size(), putsBefore);
  EXPECT_EQ(Status("tone.mp3"), XFILE_UPLOADED);
  EXPECT_EQ(Describe(again.removed), "{1,1,0}");
}

// A reply that cannot be read is a failure of that attempt only: the track
// is tried again as after any transient failure, and a session the service
// finished before its reply broke is found by the status query, not sent
// again.
TEST_F(ServerProcessorMusicUploadTest, AReplyThatDoesNotParseIsRetried) {
  // In the first case the open reply is cut mid-JSON, so the retry opens a second session without
  // any query. In the second case the data reply is cut after 10 bytes of a stored body, so the
  // retry queries the session, finds it finalized, and sends nothing.
  ExpectedErrors broken("Parse failed ");
  const std::string original = ReadText(MusicFile("tone.mp3"));
  const struct {
    const char* name;
    std::string rule;
    size_t opens;
    size_t queries;
  } cases[] = {
      {"session reply cut short",
       R"({"path": "/uploadzk/hollinagent", "times": 1, "status": 200, "headers": {"Content-Type": )"
       R"("application/json"}, "body": "{\"sessionStatus\": "})",
       2, 0},
      {"data reply cut short", R"({"path": "/uploadzk/hollinagent/put/*", "times": 1, "truncate_reply": 10})", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the service's rules and state so that the previous case leaves nothing behind.
    Locker().Control("reset", Json::Value(Json::objectValue));
    AddRule(c.rule);
    const size_t requestsBefore = Requests().size();
    UploadSignals signals;
    TraceCapture capture;
    const std::string serverId = Upload("tone.mp3");
    Finish(capture);

    EXPECT_EQ(capture.Count("Parse failed "), 1u);
    // The parse failure counts as a transient failure that retries at the front with no
    // acknowledged bytes.
    EXPECT_EQ(capture.Count("queued to front (0, " + std::to_string(original.size()) + ")"), 1u);
    EXPECT_EQ(Status("tone.mp3"), XFILE_UPLOADED);
    EXPECT_EQ(Query("select count(*) from FILESTOUPLOAD"), "0");
    EXPECT_EQ(Describe(signals.removed), "{0,0,0}{1,1,0}");
    EXPECT_TRUE(signals.resent.empty());
    EXPECT_TRUE(StoredAudio(serverId) == original);
    size_t opens = 0, queries = 0, puts = 0;
    const Json::Value all = Requests();
    for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(requestsBefore); i < all.size(); ++i) {
      const std::string path = all[i]["path"].asString();
      opens += path == "/uploadzk/hollinagent";
      queries += path.find("/session/") != std::string::npos;
      puts += path.find("/put/") != std::string::npos;
    }
    EXPECT_EQ(opens, c.opens);
    EXPECT_EQ(queries, c.queries);
    EXPECT_EQ(puts, 1u) << "the audio goes once";
    size_t finished = 0;
    const Json::Value state = Locker().Control("state");
    for (const Json::Value& session : state["sessions"])
      if (session["track_id"].asString() == serverId && session["state"].asString() == "FINALIZED") ++finished;
    EXPECT_EQ(finished, 1u);
  }
}

// The time-out of a data request follows the last measured speed, at least
// 8192 bytes per second, with a floor; an unknown size gets none.
TEST_F(ServerProcessorMusicUploadTest, TransferTimeoutFollowsTheSizeWithAFloor) {
  ExpectedErrors noSize("Missing file size. Using infinite timeout.");
  TraceCapture capture;
  // The expected timeouts are 3662 for 10,000,000 bytes and the floor value 60 for 100,000 bytes.
  // Size 0 gives 0, which means no time-out, and traces once.
  EXPECT_EQ(_upload->calculateTransferTimeout(10000000), 3662);
  EXPECT_EQ(_upload->calculateTransferTimeout(100000), 60);
  EXPECT_EQ(_upload->calculateTransferTimeout(0), 0);
  EXPECT_EQ(capture.Count("Missing file size. Using infinite timeout."), 1u);
}

// Refusals, replies the upload cannot use and sources that go wrong: each
// ends as its status says, and nothing is recorded as uploaded that the
// service does not hold.
TEST_F(ServerProcessorMusicUploadTest, RefusalsAndBadInputEndAsTheirStatusSays) {
  ExpectedErrors refused({"Upload failed for upload id", "Failed to upload ", "Field Transfer Size",
                          "Servers returned error 404", "performHttpOperationWithRetry failed", "Parse failed ",
                          "Expected State OPEN but got", "ended at 3000 of 6165 bytes", "Failed to read the body of",
                          "curl_easy_perform failed with 42", "failed with result 1", "Failed to get Path"});
  // Every rule built from this prefix answers the session-open request with status 200.
  const std::string open = R"({"path": "/uploadzk/hollinagent", "status": 200, )";
  // Builds a REQUEST_REJECTED error carrying the given response code and reason text.
  auto rejected = [&](int code, const char* text) {
    return open + R"("json": {"errorMessage": {"reason": "REQUEST_REJECTED", "upload_id": "U1", "additionalInfo": )" +
           R"({"uploader_service.KorvaneDoxelAdditionalInfo": {"completionInfo": {"customerSpecificInfo": )" +
           R"({"ResponseCode": )" + std::to_string(code) + R"(}}, "requestRejectedInfo": {"reasonDescription": ")" +
           text + R"("}}}}}})";
  };
  // Builds a session status with the given state and list of transfers.
  auto session = [&](const char* state, const std::string& transfers) {
    return open + R"("json": {"sessionStatus": {"state": ")" + state + R"(", "externalFieldTransfers": )" + transfers +
           "}}}";
  };
  // A transfer whose data address names S-none, a session the service does not know.
  const std::string nowhere = R"({"status": "IN_PROGRESS", "bytesTransferred": 0, "putInfo": {"url": ")" +
                              Url("/uploadzk/hollinagent/put/S-none") + R"("}})";
  enum Source { INTACT, TRUNCATED, DELETED };
  // Four failed attempts, each reporting a removal that is not done. The row then goes back to
  // waiting and metadata is asked for again once.
  const std::string fourRetries = "{0,0,0}{0,0,0}{0,0,0}{0,0,0}";
  const struct {
    const char* name;
    std::string rule;
    std::string settings;
    Source source;
    int status;
    std::string removed;
    size_t resent;
  } cases[] = {
      {"forbidden", rejected(403, "not_allowed"), "", INTACT, XFILE_REJECTED_DRM, "{1,0,15}", 0},
      {"too large", "", R"({"track_size_limit_mb": 0})", INTACT, XFILE_TOO_LARGE, "{1,0,10}", 0},
      {"metadata wanted", rejected(204, "unknown_server_id"), "", INTACT, XFILE_READY_TO_UPLOAD, "{0,0,0}", 1},
      {"two transfers", session("OPEN", "[" + nowhere + ", " + nowhere + "]"), "", INTACT, XFILE_UPLOAD_ERROR,
       "{1,0,4}", 0},
      {"no Location, data address unknown to the service", session("OPEN", "[" + nowhere + "]"), "", INTACT,
       XFILE_UPLOAD_ERROR, "{1,0,4}", 0},
      {"garbage body every time", open + R"("body": "<html>busy</html>"})", "", INTACT, XFILE_READY_TO_UPLOAD,
       fourRetries, 1},
      {"unexpected state", session("FINALIZED", "[" + nowhere + "]"), "", INTACT, XFILE_READY_TO_UPLOAD, fourRetries,
       1},
      {"service unavailable", R"({"path": "/uploadzk/hollinagent", "status": 503})", "", INTACT, XFILE_READY_TO_UPLOAD,
       fourRetries, 1},
      {"source truncated", "", "", TRUNCATED, XFILE_READY_TO_UPLOAD, fourRetries, 1},
      {"source deleted", "", "", DELETED, XFILE_MISSING, "", 0},
  };
  const std::string original = ReadText(MusicFile("tone.mp3"));
  struct stat measured;
  // The scan-time timestamps are kept, so a damaged source can be restored exactly as the scan
  // measured it.
  ASSERT_EQ(stat(MusicFile("tone.mp3").c_str(), &measured), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Locker().Control("reset", Json::Value(Json::objectValue));
    if (!c.rule.empty()) AddRule(c.rule);
    if (!c.settings.empty()) Settings(c.settings);
    if (c.source == TRUNCATED) {
      // The source is cut to 3000 bytes, so reading it ends short of the size the database
      // recorded.
      ASSERT_EQ(truncate(MusicFile("tone.mp3").c_str(), 3000), 0);
    }
    if (c.source == DELETED) {
      ASSERT_EQ(unlink(MusicFile("tone.mp3").c_str()), 0);
    }
    UploadSignals signals;
    TraceCapture capture;
    const std::string serverId = Upload("tone.mp3");
    Finish(capture);
    EXPECT_EQ(Status("tone.mp3"), c.status);
    EXPECT_EQ(Describe(signals.removed), c.removed);
    EXPECT_EQ(signals.resent.size(), c.resent);
    EXPECT_TRUE(StoredAudio(serverId).empty()) << "the service holds no audio of the track";
    if (c.source != INTACT) {
      // As it was when the scan measured it, so the scan sees no change.
      std::ofstream(MusicFile("tone.mp3"), std::ios::binary) << original;
      struct utimbuf times = {measured.st_atime, measured.st_mtime};
      utime(MusicFile("tone.mp3").c_str(), &times);
    }
  }
}

// A remembered session that holds more than the transcoder makes of the
// track cannot be resumed: the attempt ends without sending anything, and
// the track waits again without that session.
TEST_F(ServerProcessorMusicUploadTest, ASeekPastTheTranscodedDataSendsNothing) {
  TransferCut cut;
  ExpectedErrors seek("Failed to seek for ");
  const std::string serverId = NewServiceTrack();
  std::string sessionUrl, uploadUrl;
  {
    // Opens a session directly and sends 200000 filler bytes cut at 150000, so the service holds
    // more than the transcoder makes of tone.flac.
    DoxelClient client(nullptr, "tone.flac", "tone.flac", -1, "audio/mpeg", 0, "", "",
                       Url("/uploadzk/hollinagent").c_str());
    ASSERT_EQ(client.startUploadSession(nullptr, 0, false, {{"ServerId", serverId}}), UPLOAD_STATE_READY_TO_SEND);
    AddRule(R"({"path": "/uploadzk/hollinagent/put/*", "times": 1, "cut_request_after": 150000})");
    TraceCapture traces;
    EXPECT_EQ(client.doUpload(new MemoryInputStream(std::string(200000, 'x'))), UPLOAD_STATE_RETRY);
    client.setResultReported(true);
    sessionUrl = client.session_control_url();
    uploadUrl = client.upload_url();
  }
  const size_t putsBefore = RequestsTo("/put/").size();
  UploadSignals signals;
  TraceCapture capture;
  // Resumes that session under the same service track.
  Upload("tone.flac", sessionUrl, uploadUrl, false, serverId);
  Finish(capture);
  // The service reports the 150000 bytes it holds, and seeking the transcoded stream to that point
  // fails.
  EXPECT_EQ(signals.alreadySent, std::vector<unsigned long>{150000});
  EXPECT_EQ(capture.Count("Failed to seek for " + MusicFile("tone.flac")), 1u);
  EXPECT_EQ(RequestsTo("/put/").size(), putsBefore);
  EXPECT_EQ(Describe(signals.removed), "{0,0,0}");
  EXPECT_NE(Status("tone.flac"), XFILE_UPLOADED);
  EXPECT_TRUE(StoredAudio(serverId).empty());
  // The row status is back to 0, with both session URLs cleared.
  EXPECT_EQ(Query("select Status || '|' || ifnull(SessionUrl, '') || '|' || ifnull(UploadUrl, '') from FILESTOUPLOAD"),
            "0||")
      << "the track waits again, for a new session";
}

// A transfer cut right after the last transcoded byte leaves a session that
// holds the whole track but never saw the body's end: the next attempt
// resumes at that end and finishes it with an empty rest, in that session.
TEST_F(ServerProcessorMusicUploadTest, ASessionHoldingEveryTranscodedByteIsFinishedNotDropped) {
  TransferCut cut;
  const std::string transcoded = Transcoded(Row("tone.flac"));
  ASSERT_FALSE(transcoded.empty());
  const std::string serverId = NewServiceTrack();
  std::string sessionUrl, uploadUrl;
  {
    DoxelClient client(nullptr, "tone.flac", "tone.flac", -1, "audio/mpeg", 0, "", "",
                       Url("/uploadzk/hollinagent").c_str());
    ASSERT_EQ(client.startUploadSession(nullptr, 0, false, {{"ServerId", serverId}}), UPLOAD_STATE_READY_TO_SEND);
    // The cut comes exactly at the transcoded length, so the service holds every byte but never
    // saw the body end.
    AddRule(R"({"path": "/uploadzk/hollinagent/put/*", "times": 1, "cut_request_after": )" +
            std::to_string(transcoded.size()) + "}");
    TraceCapture traces;
    EXPECT_EQ(client.doUpload(new MemoryInputStream(transcoded)), UPLOAD_STATE_RETRY);
    client.setResultReported(true);
    sessionUrl = client.session_control_url();
    uploadUrl = client.upload_url();
  }
  ASSERT_TRUE(StoredAudio(serverId).empty()) << "the cut session is not finished yet";
  UploadSignals signals;
  TraceCapture capture;
  Upload("tone.flac", sessionUrl, uploadUrl, false, serverId);
  Finish(capture);
  // The resume starts at the very end of the transcoded data and sends an empty rest, which
  // finalizes the session without a seek failure.
  EXPECT_EQ(signals.alreadySent, std::vector<unsigned long>{transcoded.size()});
  EXPECT_EQ(capture.Count("Failed to seek for "), 0u);
  EXPECT_EQ(Status("tone.flac"), XFILE_UPLOADED);
  EXPECT_TRUE(StoredAudio(serverId) == transcoded) << StoredAudio(serverId).size() << " bytes stored";
  size_t opened = 0;
  for (const Json::Value& request : Requests()) opened += request["path"].asString() == "/uploadzk/hollinagent";
  EXPECT_EQ(opened, 1u) << "the track goes up in the session that holds it, not in a new one";
}

// The data address may name another host: it gets the audio, but not the
// account's token.
TEST_F(ServerProcessorMusicUploadTest, ADataAddressOnAnotherHostGetsNoToken) {
  // Data addresses now point at a listener on 127.0.0.2. require_bearer is off so that host
  // accepts data without a token.
  Settings(R"({"require_bearer": false, "upload_base": ")" + Listener("foreign", "127.0.0.2", true) + R"("})");
  TraceCapture capture;
  const std::string serverId = Upload("tone.mp3");
  Finish(capture);
  EXPECT_EQ(Status("tone.mp3"), XFILE_UPLOADED);
  EXPECT_TRUE(StoredAudio(serverId) == ReadText(MusicFile("tone.mp3")));
  const std::vector<Json::Value> puts = RequestsTo("/put/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_FALSE(RequestHeader(puts[0], "Authorization"));
  size_t opened = 0;
  for (const Json::Value& request : Requests()) {
    if (request["path"].asString() != "/uploadzk/hollinagent") continue;
    ++opened;
    EXPECT_TRUE(RequestHeader(request, "Authorization")) << "the service's own address carries the token";
  }
  EXPECT_EQ(opened, 1u);
}

// Only the last task of a burst tells the service that uploading stopped.
TEST_F(ServerProcessorMusicUploadTest, TheLastTaskOfABurstPostsOneStoppedState) {
  ExpectedErrors unknownFile({"Failed to get Path", "Assertion failure <music>", "SetMediaType() must be called first",
                              "empty content hash for file 999999", "Failed to delete upload item"});
  // Delaying every data request keeps the first task sending while the second one ends.
  AddRule(R"({"path": "/uploadzk/hollinagent/put/*", "delay": 0.5})");
  TraceCapture capture;
  Upload("tone.mp3");
  ASSERT_TRUE(WaitFor([&] { return capture.Count("Starting upload for") == 1; }));
  // A file the database does not know ends at once, while the other task
  // still sends.
  std::unique_ptr<XFile> unknown(new XFile);
  // An id the database does not know makes that task fail at once while it looks up the file's
  // path.
  unknown->id = 999999;
  ASSERT_TRUE(_upload->QueueTask(new MusicUploadRequest(std::move(unknown), 3, "", "", 5, false), false, false));
  ASSERT_TRUE(WaitFor([&] { return _upload->TasksInProgress() == 1; }));
  EXPECT_EQ(capture.Count("Failed to get Path"), 1u);
  // No stopped state is posted while the other task is still running.
  EXPECT_EQ(StoppedStates(), 0u);
  Finish(capture);
  EXPECT_EQ(Status("tone.mp3"), XFILE_UPLOADED);
  // The state processor must finish taking the request before the kept tasks are counted.
  ASSERT_TRUE(WaitFor([&] { return _uploadState->TasksInProgress() == 0; }));
  EXPECT_EQ(StoppedStates(), 1u);
  EXPECT_EQ(capture.Count("Set Upload State in UploadFE to STOPPED"), 1u);
}

// A retry goes to the back of the queue only when the service already holds
// nine tenths of the file; it then resumes from what the service holds.
TEST_F(ServerProcessorMusicUploadTest, ARetryWaitsAtTheBackOnlyWhenMostOfTheFileIsHeld) {
  TransferCut cut;
  const std::string original = ReadText(MusicFile("tone.mp3"));
  const int64_t size = static_cast<int64_t>(original.size());
  const struct {
    int64_t held;
    const char* place;
  } cases[] = {{size - 200, "back"}, {size / 2, "front"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    const std::string serverId = NewServiceTrack();
    std::string sessionUrl, uploadUrl;
    {
      // The client is given the real size, so the session matches the file that the upload later
      // resumes.
      DoxelClient client(nullptr, "tone.mp3", "tone.mp3", static_cast<int>(size), "audio/mpeg", 0, "", "",
                         Url("/uploadzk/hollinagent").c_str());
      ASSERT_EQ(client.startUploadSession(nullptr, 0, false, {{"ServerId", serverId}}), UPLOAD_STATE_READY_TO_SEND);
      AddRule(R"({"path": "/uploadzk/hollinagent/put/*", "times": 1, "cut_request_after": )" + std::to_string(c.held) +
              "}");
      TraceCapture traces;
      client.doUpload(new MemoryInputStream(original));
      client.setResultReported(true);
      sessionUrl = client.session_control_url();
      uploadUrl = client.upload_url();
    }
    // The resumed transfer is cut too, after a few more bytes.
    AddRule(R"({"path": "/uploadzk/hollinagent/put/*", "times": 1, "cut_request_after": 10})");
    UploadSignals signals;
    TraceCapture capture;
    Upload("tone.mp3", sessionUrl, uploadUrl, false, serverId);
    Finish(capture);
    EXPECT_EQ(capture.Count("queued to " + std::string(c.place) + " (" + std::to_string(c.held) + ", " +
                            std::to_string(size) + ")"),
              1u);
    EXPECT_EQ(signals.alreadySent, (std::vector<unsigned long>{static_cast<unsigned long>(c.held),
                                                               static_cast<unsigned long>(c.held + 10)}));
    EXPECT_EQ(Status("tone.mp3"), XFILE_UPLOADED);
    EXPECT_TRUE(StoredAudio(serverId) == original);
  }
}

// A back-off held at one second by "ExponentialRetryMaxSeconds" waits that
// second: there is no room left for jitter, and none is drawn.
TEST_F(ServerProcessorMusicUploadTest, ABackOffHeldAtOneSecondWaitsThatSecond) {
  TheConfig->SetOverrideConfigInt("ExponentialRetryMaxSeconds", 3300, 1, 500);
  // Every session open fails, so every attempt waits out a back-off capped at one second.
  AddRule(R"({"path": "/uploadzk/hollinagent", "status": 503})");
  TraceCapture capture;
  Upload("tone.mp3");
  Finish(capture);
  EXPECT_EQ(Status("tone.mp3"), XFILE_READY_TO_UPLOAD);
  // Each back-off is traced as exactly one second.
  EXPECT_EQ(capture.Count(" in 1 seconds"), 2u);
}

// Two producers can hand out the same waiting track: the duplicate task is
// dropped whether it comes while the upload runs on the other thread or
// after it finished, so the track gets one session and its row stays
// uploaded.
TEST_F(ServerProcessorMusicUploadTest, ATrackHandedOutTwiceIsUploadedOnce) {
  // The data request lasts long enough for both threads to hold a task.
  AddRule(R"({"path": "/uploadzk/hollinagent/put/*", "delay": 0.5})");
  UploadSignals signals;
  TraceCapture capture;
  const std::string serverId = Upload("tone.mp3");
  const XFile file = Row("tone.mp3");
  // The copy is taken from the row as Upload left it, so it carries the same server id and ready
  // status as the first task.
  auto duplicate = [&] {
    return new MusicUploadRequest(std::unique_ptr<XFile>(new XFile(file)), MusicUploadRequest::kAttempts, "", "", 5,
                                  false);
  };
  // Queued while the delayed data request keeps the first task running.
  ASSERT_TRUE(_upload->QueueTask(duplicate(), false, false));
  Finish(capture);
  EXPECT_EQ(capture.Count("already in progress, task dropped"), 1u);

  // Queued after the row is already marked uploaded, so this drop comes from the status rather
  // than from a running task.
  ASSERT_TRUE(_upload->QueueTask(duplicate(), false, false));
  Finish(capture);
  EXPECT_EQ(capture.Count("already uploaded, task dropped"), 1u);

  size_t finished = 0;
  const Json::Value state = Locker().Control("state");
  for (const Json::Value& session : state["sessions"])
    if (session["track_id"].asString() == serverId && session["state"].asString() == "FINALIZED") ++finished;
  EXPECT_EQ(finished, 1u);
  // A single data request and a single finalized session show that neither duplicate sent
  // anything.
  EXPECT_EQ(RequestsTo("/uploadzk/hollinagent/put/").size(), 1u);
  EXPECT_EQ(Status("tone.mp3"), XFILE_UPLOADED);
  EXPECT_EQ(Describe(signals.removed), "{1,1,0}") << "a dropped task reports nothing";
  EXPECT_EQ(signals.started.size(), 1u);
  EXPECT_TRUE(StoredAudio(serverId) == ReadText(MusicFile("tone.mp3")));
}

}  // namespace
