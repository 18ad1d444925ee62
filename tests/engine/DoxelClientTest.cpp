/*
 * Tests of DoxelClient against the local test service, covering opening a session, sending the
 * audio, resuming a cut transfer and turning replies into upload states. Each client is first
 * opened with startUploadSession, which gets the session and data addresses from the reply;
 * doUpload then sends the audio to the data address. A client built from saved addresses skips the
 * opening, and querySessionStatus learns how much the service already holds. The tests call
 * setResultReported(true) before each client goes away; the one that does not shows the client
 * then emits a single uploadTrackRemoved report, which RemovedListener collects. The helpers make
 * tracks awaiting audio, read back the audio the service stored and pick the data requests out of
 * the request log.
 */
#include "Core/upload/DoxelClient.h"

#include "Core/upload/DoxelReply.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"
#include "tests/engine/MemoryInputStream.h"
#include "tests/engine/TransferCut.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kUploadPath[] = "/uploadzk/hollinagent";

// Each byte is (i * 131 + i / 251) & 0xFF, giving 0, 131, 6, ... for i = 0, 1, 2, so the data is
// deterministic and not uniform, and a lost or misplaced range shows in a byte-for-byte
// comparison.
std::string Audio(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// Counts the streams deleted, to show doUpload deletes what it is given.
class CountedStream : public MemoryInputStream {
 public:
  // `deleted` must outlive the stream, because the destructor increments it.
  CountedStream(std::string data, int* deleted) : MemoryInputStream(std::move(data)), _deleted(deleted) {}
  ~CountedStream() override { ++*_deleted; }

 private:
  int* _deleted;
};

// Records the upload-ended reports, on the emitting thread.
class RemovedListener {
 public:
  RemovedListener() : _group(this, nullptr) { _group.Connect(PeerSignals::uploadTrackRemoved, &RemovedListener::On); }
  void On(const StatusSignals::RemoveFileUploadParams& p) { reports.push_back(p); }
  std::vector<StatusSignals::RemoveFileUploadParams> reports;

 private:
  ConnectorGroup<RemovedListener> _group;
};

// Each test drives DoxelClient against the locker service that LockerTest provides, using its
// rules to shape replies and its request log to check what was sent.
class DoxelClientTest : public LockerTest {
 protected:
  // A track the service waits for the audio of.
  std::string NewTrack() {
    Json::Value track;
    track["title"] = "Song";
    track["status"] = "waiting";
    return Locker().Control("tracks", track)["id"].asString();
  }

  // A length of -1 means the size is unknown. Empty addresses give a client that must open a
  // session first, and saved addresses let it resume one.
  std::unique_ptr<DoxelClient> Client(int length, const std::string& sessionUrl = "",
                                      const std::string& uploadUrl = "") {
    return std::unique_ptr<DoxelClient>(new DoxelClient(nullptr, "song.mp3", "/music/song.mp3", length,
                                                        "audio/mpeg", 0, sessionUrl.c_str(), uploadUrl.c_str(),
                                                        Url(kUploadPath).c_str()));
  }

  UploadState Open(DoxelClient& client, const std::string& track) {
    // No art and no flag; the single field ServerId ties the session to the service's track.
    return client.startUploadSession(nullptr, 0, false, {{"ServerId", track}});
  }

  // The audio the service stored for `track`, empty when it has none.
  std::string StoredAudio(const std::string& track) {
    const Json::Value state = Locker().Control("state");
    for (const Json::Value& row : state["tracks"]) {
      // Rows of other tracks, and rows with no stored audio path, are passed over, so a track that
      // was never finished yields the empty string.
      if (row["id"].asString() != track || !row["audio_path"].isString()) continue;
      std::ifstream in(row["audio_path"].asString(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return std::string();
  }

  // The data requests logged since the test started.
  std::vector<Json::Value> DataRequests() {
    std::vector<Json::Value> puts;
    for (const Json::Value& request : Requests()) {
      // Only data transfers have "/put/" in their path, so session opening and status requests are
      // left out.
      if (request["path"].asString().find("/put/") != std::string::npos) puts.push_back(request);
    }
    return puts;
  }
};

TEST_F(DoxelClientTest, AFileReachesTheServiceByteForByte) {
  const std::string audio = Audio(5000);
  // Covers a known size (5000) and an unknown one (-1); the unknown size is the case expected to
  // use chunked encoding.
  for (int length : {5000, -1}) {
    SCOPED_TRACE(length);
    const std::string track = NewTrack();
    // Made before the client and outliving it, so it would catch a report sent when the client is
    // destroyed at the end of the inner scope.
    RemovedListener removed;
    {
      auto client = Client(length);
      ASSERT_EQ(Open(*client, track), UPLOAD_STATE_READY_TO_SEND);
      EXPECT_NE(client->session_control_url().find("/session/"), std::string::npos);
      EXPECT_NE(client->upload_url().find("/put/"), std::string::npos);
      EXPECT_EQ(client->doUpload(new MemoryInputStream(audio, 1000)), UPLOAD_STATE_DONE);
      EXPECT_EQ(client->bytes_transferred(), 5000);
      EXPECT_FALSE(client->server_file_reference().empty());
      client->setResultReported(true);
    }
    EXPECT_TRUE(removed.reports.empty());
    EXPECT_TRUE(StoredAudio(track) == audio) << StoredAudio(track).size() << " bytes stored";
    const std::vector<Json::Value> puts = DataRequests();
    ASSERT_FALSE(puts.empty());
    const Json::Value& put = puts.back();
    std::string value;
    EXPECT_EQ(put["method"].asString(), "PUT");
    EXPECT_FALSE(RequestHeader(put, "Content-Range")) << "a first transfer is not ranged";
    EXPECT_EQ(RequestHeader(put, "Transfer-Encoding", &value) && value == "chunked", length < 0);
    ASSERT_TRUE(RequestHeader(put, "Content-Type", &value));
    EXPECT_EQ(value, "audio/mpeg");
    EXPECT_TRUE(RequestHeader(put, "Authorization")) << "the service's own data address carries the bearer";
  }
  // The session request is JSON that names no type of its own.
  int sessions = 0;
  // One session request per loop iteration, so two are expected.
  for (const Json::Value& request : Requests()) {
    if (request["path"].asString() != "/uploadzk/hollinagent") continue;
    ++sessions;
    std::string value;
    EXPECT_FALSE(RequestHeader(request, "Content-Type", &value)) << value;
  }
  EXPECT_EQ(2, sessions);
}

// A transfer cut part-way resumes in a later attempt from what the service
// holds; once it holds everything, a status query alone ends the upload.
TEST_F(DoxelClientTest, ACutTransferResumesWithOnlyTheMissingBytes) {
  TransferCut cut;
  const std::string audio = Audio(5000);
  const struct {
    int length;
    const char* range;
    int64_t body;
  } cases[] = {{5000, "bytes 2000-4999/5000", 3000}, {-1, "bytes 2000-*/*", 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string track = NewTrack();
    std::string sessionUrl, uploadUrl;
    {
      auto client = Client(c.length);
      ASSERT_EQ(Open(*client, track), UPLOAD_STATE_READY_TO_SEND);
      sessionUrl = client->session_control_url();
      uploadUrl = client->upload_url();
      // The rule is added after the session is open, so only the first data PUT is cut, and only
      // once.
      AddRule(R"({"path": "/uploadzk/hollinagent/put/*", "times": 1, "cut_request_after": 2000})");
      TraceCapture traces;
      const UploadState cut = client->doUpload(new MemoryInputStream(audio, 500));
      // A cut transfer may come back as either state; both leave the session able to resume.
      EXPECT_TRUE(cut == UPLOAD_STATE_RETRY || cut == UPLOAD_STATE_FAILED) << cut;
      client->setResultReported(true);
    }
    const size_t putsBefore = DataRequests().size();
    {
      auto client = Client(c.length, sessionUrl, uploadUrl);
      // A fresh client built from the saved addresses learns from the service that 2000 bytes
      // arrived.
      ASSERT_EQ(client->querySessionStatus(), UPLOAD_STATE_READY_TO_SEND);
      ASSERT_EQ(client->bytes_transferred(), 2000);
      auto* stream = new MemoryInputStream(audio, 700);
      // The stream is moved past what the service holds, so doUpload sends only the missing bytes.
      ASSERT_EQ(stream->seek(2000), 0);
      EXPECT_EQ(client->doUpload(stream), UPLOAD_STATE_DONE);
      client->setResultReported(true);
    }
    EXPECT_TRUE(StoredAudio(track) == audio) << StoredAudio(track).size() << " bytes stored";
    const std::vector<Json::Value> puts = DataRequests();
    ASSERT_EQ(puts.size(), putsBefore + 1);
    std::string range;
    ASSERT_TRUE(RequestHeader(puts.back(), "Content-Range", &range));
    EXPECT_EQ(range, c.range);
    EXPECT_EQ(puts.back()["body_length"].asInt64(), c.body);

    auto client = Client(c.length, sessionUrl, uploadUrl);
    EXPECT_EQ(client->querySessionStatus(), UPLOAD_STATE_DONE);
    EXPECT_EQ(DataRequests().size(), putsBefore + 1);
    client->setResultReported(true);
  }
}

TEST_F(DoxelClientTest, RepliesBecomeStates) {
  ExpectedErrors refused(
      {"Upload failed for upload id U1", "Field Transfer Size", "Expected State OPEN but got", "Parse failed "});
  // The prefix is left open; each case appends its JSON reply plus the closing brace.
  const std::string open = R"({"path": "/uploadzk/hollinagent", "times": 1, "status": 200, "json": )";
  // Builds a REQUEST_REJECTED error whose ResponseCode and reasonDescription are the inputs of the
  // mapping under test.
  auto rejected = [](int code, const char* text) {
    return std::string(R"({"errorMessage": {"reason": "REQUEST_REJECTED", "upload_id": "U1", "additionalInfo": )") +
           R"({"uploader_service.KorvaneDoxelAdditionalInfo": {"completionInfo": {"customerSpecificInfo": )" +
           R"({"ResponseCode": )" + std::to_string(code) + R"(}}, "requestRejectedInfo": {"reasonDescription": ")" +
           text + R"("}}}}})";
  };
  auto session = [](const char* state, const std::string& transfers) {
    return std::string(R"({"sessionStatus": {"state": ")") + state + R"(", "externalFieldTransfers": )" + transfers +
           "}}";
  };
  const std::string transfer = R"({"status": "IN_PROGRESS", "bytesTransferred": 0, "putInfo": {"url": "x"}})";
  // The state depends on the reason text as well as the code. Code 403 gives FORBIDDEN with
  // not_allowed but SERVER_UNAVAILABLE with bigtable_failure, and 400 gives SERVER_UNAVAILABLE
  // with abandoned but FAILED with client_id_mismatch. Malformed or cut-short replies give RETRY.
  const struct {
    const char* what;
    std::string rule;
    UploadState state;
  } cases[] = {
      {"already there", open + rejected(200, "already_uploaded") + "}", UPLOAD_STATE_DONE},
      {"metadata wanted", open + rejected(204, "unknown_server_id") + "}", UPLOAD_STATE_RESEND_METADATA},
      {"forbidden", open + rejected(403, "not_allowed") + "}", UPLOAD_STATE_FORBIDDEN},
      {"abandoned", open + rejected(400, "abandoned") + "}", UPLOAD_STATE_SERVER_UNAVAILABLE},
      {"store failure", open + rejected(403, "bigtable_failure") + "}", UPLOAD_STATE_SERVER_UNAVAILABLE},
      {"too large", open + rejected(413, "upload_too_large") + "}", UPLOAD_STATE_TOO_LARGE},
      {"other refusal", open + rejected(400, "client_id_mismatch") + "}", UPLOAD_STATE_FAILED},
      {"authentication", open + R"({"errorMessage": {"reason": "AUTH_REQUIRED"}}})", UPLOAD_STATE_RETRY},
      {"another reason", open + R"({"errorMessage": {"reason": "BUSY"}}})", UPLOAD_STATE_RETRY},
      {"two transfers", open + session("OPEN", "[" + transfer + "," + transfer + "]") + "}", UPLOAD_STATE_FAILED},
      {"no transfer", open + session("OPEN", "[]") + "}", UPLOAD_STATE_FAILED},
      {"finalized too soon", open + session("FINALIZED", "[" + transfer + "]") + "}", UPLOAD_STATE_RETRY},
      {"garbage", R"({"path": "/uploadzk/hollinagent", "times": 1, "status": 200, "body": "<html>"})",
       UPLOAD_STATE_RETRY},
      {"cut short", R"({"path": "/uploadzk/hollinagent", "times": 1, "status": 200, "body": "{\"sessionStatus\": "})",
       UPLOAD_STATE_RETRY},
      {"text for a count",
       open + session("OPEN", R"([{"status": "IN_PROGRESS", "bytesTransferred": "12"}])") + "}", UPLOAD_STATE_RETRY},
      {"an array for the error", open + R"({"errorMessage": []}})", UPLOAD_STATE_RETRY},
      {"unavailable", R"({"path": "/uploadzk/hollinagent", "times": 1, "status": 503})",
       UPLOAD_STATE_SERVER_UNAVAILABLE},
  };
  // A single track serves every case, because each rule applies to one request only ("times": 1).
  const std::string track = NewTrack();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag is cleared before each case, so every case shows whether its reply set it.
    TheConfig->SetCommunicationProblems(false);
    AddRule(c.rule);
    TraceCapture traces;
    auto client = Client(100);
    EXPECT_EQ(Open(*client, track), c.state);
    // Only the plain 503 reply raises the communication-problems flag; the rejections that map to
    // SERVER_UNAVAILABLE leave it unset.
    EXPECT_EQ(TheConfig->GetCommunicationProblems(), c.state == UPLOAD_STATE_SERVER_UNAVAILABLE &&
                                                         std::string(c.what) == "unavailable");
    client->setResultReported(true);
  }
}

TEST_F(DoxelClientTest, ByteCountsAreReadWide) {
  // 5000000000 and 6000000000 exceed 2^32 (4294967296), so a 32-bit read would give a different
  // number.
  AddRule(R"({"path": "/uploadzk/hollinagent/session/S9", "times": 1, "status": 308, "json": {"sessionStatus": )"
          R"({"state": "OPEN", "externalFieldTransfers": [{"status": "IN_PROGRESS", "bytesTransferred": 5000000000,)"
          R"( "bytesTotal": 6000000000, "putInfo": {"url": "https://127.0.0.1:1/put/S9"}}]}}})");
  auto client = Client(-1, Url(kUploadPath) + "/session/S9");
  EXPECT_EQ(client->querySessionStatus(), UPLOAD_STATE_READY_TO_SEND);
  EXPECT_EQ(client->bytes_transferred(), 5000000000LL);
  EXPECT_EQ(client->last_bytes_transferred(), 5000000000LL);
  EXPECT_EQ(client->bytes_total(), 6000000000LL);
  EXPECT_EQ(client->upload_url(), "https://127.0.0.1:1/put/S9");
  client->setResultReported(true);
}

TEST_F(DoxelClientTest, RequestsOutOfOrderFailWithoutReachingTheService) {
  ExpectedErrors outOfOrder({"Assertion failure <session_control_url_.size() > 0>",
                             "Assertion failure <upload_url_.size() > 0>", "Failed - call startUploadSession first"});
  TraceCapture traces;
  RemovedListener removed;
  int deleted = 0;
  {
    auto client = Client(10);
    // With no session address, the query fails before any request is made.
    EXPECT_EQ(client->querySessionStatus(), UPLOAD_STATE_FAILED);
    EXPECT_EQ(client->doUpload(new CountedStream("0123456789", &deleted)), UPLOAD_STATE_FAILED);
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(traces.Count("Failed - call startUploadSession first"), 2u);
  // Neither call reached the service.
  EXPECT_EQ(Requests().size(), 0u);
  // Nobody reported the outcome: the attempt reports itself as not done.
  ASSERT_EQ(removed.reports.size(), 1u);
  EXPECT_FALSE(removed.reports[0].fileDone);
  EXPECT_FALSE(removed.reports[0].success);
  EXPECT_EQ(static_cast<int>(removed.reports[0].status), 0);
}

TEST(DoxelSessionRequest, IsCompactSortedAndCarriesTheFieldsInOrder) {
  DoxelClient client(nullptr, "a.mp3", "/m/a.mp3", -1, "audio/mpeg", 0, "", "", "https://127.0.0.1:1/");
  // With no art and no extra fields, only the title field and the external audio field are
  // present.
  const std::string bare = client.SessionRequest(nullptr, 0, false, {});
  ASSERT_EQ(bare.back(), '\n');
  // Compact output: no space after ':' or ',' and a single newline, at the end.
  EXPECT_EQ(bare.find(": "), std::string::npos);
  EXPECT_EQ(bare.find(", "), std::string::npos);
  EXPECT_EQ(bare.find('\n'), bare.size() - 1);
  Json::Value document;
  std::istringstream(bare) >> document;
  const Json::Value& fields = document["createSessionRequest"]["fields"];
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]["inlined"]["name"].asString(), "title");
  // rfind at position 0 checks that the title starts with this prefix.
  EXPECT_EQ(fields[0]["inlined"]["content"].asString().rfind("lofter-uploader-title-", 0), 0u);
  // An unknown length (-1) leaves the size out of the external field.
  EXPECT_FALSE(fields[1]["external"].isMember("size"));
  // "clientId" comes before "createSessionRequest", in keeping with keys written in sorted order.
  EXPECT_EQ(bare.substr(0, bare.find("createSessionRequest")), "{\"clientId\":\"Lofter Uploader\",\"");

  const uint8_t art[] = {0xFF, 0xD8, 0xFF};
  DoxelClient sized(nullptr, "a.mp3", "/m/a.mp3", 1234, "audio/mpeg", 0, "", "", "https://127.0.0.1:1/");
  // The extra fields are given as "b" then "A" but come out as A then b, sorted by name with
  // capitals first. They follow the title, the external field and the art.
  std::istringstream(sized.SessionRequest(art, sizeof art, false, {{"b", "2"}, {"A", "1"}})) >> document;
  const Json::Value& all = document["createSessionRequest"]["fields"];
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1]["external"]["size"].asInt64(), 1234);
  EXPECT_EQ(all[2]["inlined"]["content"].asString(), "/9j/");
  EXPECT_EQ(all[3]["inlined"]["name"].asString(), "A");
  EXPECT_EQ(all[4]["inlined"]["name"].asString(), "b");
}

}  // namespace
