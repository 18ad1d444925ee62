#include "Core/HttpClients/BandwidthManager.h"
#include "Core/download/CurlDownloadHttpClientImpl.h"
#include "Core/download/DownloadFileClient.h"
#include "Core/download/DownloadProcessor.h"
#include "Core/download/ExportTrackClient.h"
#include "Core/download/PersistentDownloadQueueProcessor.h"
#include "Core/download/StoredFileDigests.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileDownloadInfo.h"
#include "app/records/XFileTypes.h"
#include "tests/media/Id3TestBuilder.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using parsetest::Bytes;
using parsetest::Cat;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What the scanner's hash of a file is: MD5 in Base64 without padding.
std::string ExpectedHash(const std::string& audio) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(audio.data(), audio.size(), digest, &length, EVP_md5(), nullptr);
  unsigned char text[64];
  int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(written) - 2);
}

// An ID3v2 header announcing `size` tag bytes, with or without a footer.
std::string TagHeader(uint32_t size, bool footer) {
  std::string header = "ID3";
  header += '\x04';
  header += '\0';
  header += static_cast<char>(footer ? 0x10 : 0);
  for (int shift = 21; shift >= 0; shift -= 7) header += static_cast<char>((size >> shift) & 0x7f);
  return header;
}

// An ID3v1 tag: "TAG" and 125 bytes of fields.
std::string V1Tag() { return "TAG" + std::string(125, 'v'); }

// `size` bytes of MPEG-1 Layer III frames at 128 kbit/s and 44.1 kHz (417
// bytes each, the last one cut short) whose content follows the seed: a
// track as the service serves it, which the scan takes for audio.
std::string Audio(size_t size, unsigned seed) {
  std::string audio(size, '\0');
  for (size_t i = 0; i < size; ++i) audio[i] = static_cast<char>((i * 2654435761u + seed) >> 11);
  mediatest::StampFrameHeaders(audio);
  return audio;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Feeds a body to the download transport in pieces of a chosen size, as
// the transfer would.
class FedClient : public CurlDownloadHttpClientImpl {
 public:
  explicit FedClient(const std::string& path)
      : CurlDownloadHttpClientImpl(nullptr, QelFilePath(path.c_str()), BandwidthManager::kUnmanaged) {}
  void Feed(const std::string& body, size_t piece) {
    for (size_t at = 0; at < body.size(); at += piece) {
      size_t length = std::min(piece, body.size() - at);
      ASSERT_EQ(append_response(body.data() + at, length), length);
    }
  }
};

class DownloadClientsTest : public LockerTest {
 protected:
  void SetUp() override {
    LockerTest::SetUp();
    TheConfig->SetMachineIdentifier(QelUtf8String("machine-1"));
    TheConfig->SetCommunicationProblems(false);
    _folder = EngineTestConfig::Get().ScratchFolder() + "/" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(_folder);
  }

  std::string AddTrack(const std::string& bytes) {
    std::string path = EngineTestConfig::Get().ScratchFolder() + "/served-" + std::to_string(++_served) + ".mp3";
    WriteFile(path, bytes);
    Json::Value track(Json::objectValue);
    track["title"] = "Song";
    track["audio_path"] = path;
    return Locker().Control("tracks", track)["id"].asString();
  }

  int Download(const std::string& songId, bool isRetry, bool& retry, const std::string& name = "06 Song.mp3",
               int64_t listedSize = 0, int64_t timeout = 60) {
    ExportTrackClient client(&_owner, _digests, songId, name, _folder, isRetry);
    int outcome = client.Execute(timeout, 320, listedSize, retry);
    client.GetHash(_hash);
    _audioHash = client.GetAudioHash();
    return outcome;
  }

  static std::string TemporaryFolder() { return DownloadFileClient::TemporaryFolder().GetBytes(); }

  Processor _owner{"DownloadProcessor", 1};
  StoredFileDigests _digests;
  std::string _folder;
  std::string _hash;
  std::string _audioHash;
  int _served = 0;
};

TEST_F(DownloadClientsTest, TheHashCoversTheAudioBehindTheTagWhateverThePieces) {
  const std::string audio = Audio(70000, 1);
  const std::string tag(267 - 10, 't');
  struct Case {
    const char* name;
    std::string body;
    std::string hashed;
  } cases[] = {
      {"tag of 00 00 02 01", TagHeader(0x101, false) + tag + audio, audio},
      {"footer flag adds ten", TagHeader(0x101, true) + tag + std::string(10, 'f') + audio, audio},
      {"no tag: all of it", audio, audio},
      {"ID3 further in is audio", "xx" + TagHeader(0x101, false) + audio, "xx" + TagHeader(0x101, false) + audio},
      {"tag larger than the body", TagHeader(5000, false) + "short", ""},
      {"shorter than a header", "ID3ab", "ID3ab"},
      {"empty", "", ""},
      {"ID3v1 tag behind: left out", TagHeader(0x101, false) + tag + audio + V1Tag(), audio},
      {"ID3v1 tag alone: left out", audio + V1Tag(), audio},
      {"TAG amid the last 128 bytes is audio", audio + "xTAG" + std::string(124, 'v'),
       audio + "xTAG" + std::string(124, 'v')},
      {"TAG in fewer than 128 bytes is audio", TagHeader(0x101, false) + tag + "TAG" + std::string(100, 'v'),
       "TAG" + std::string(100, 'v')},
  };
  // The bodies without a frame are refused by the parse that reads their
  // identity, and keep the digest of their transfer.
  ExpectedErrors refused("MP3 error. Not tag found: ");
  const std::string path = EngineTestConfig::Get().ScratchFolder() + "/fed.mp3";
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(3), size_t(9), size_t(10), size_t(11), size_t(4096), size_t(65536)}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      FedClient client(path);
      client.init("https://127.0.0.1/unused", "GET");
      ASSERT_TRUE(client.FileOpened());
      client.Feed(c.body, piece);
      std::string hash;
      ASSERT_TRUE(client.GetHash(hash));
      EXPECT_EQ(hash, ExpectedHash(c.hashed));
      EXPECT_EQ(hash.size(), 22u);
      EXPECT_EQ(ReadFile(path), c.body);
    }
  }
}

// A downloaded track is known to a later scan as downloaded: it is
// recorded under the identity the scan gives the stored file, wherever its
// audio lies behind and before tags, and a body the scan refuses keeps the
// digest of its transfer. A store file is recorded under the identity the
// scan gives its copy once a tagger has rewritten the tag without the
// identifier as well; no other file has a second identity.
TEST_F(DownloadClientsTest, TheHashIsTheOneTheScanGivesTheStoredFile) {
  using id3test::Frame;
  using id3test::Tag;
  const Bytes audio = mediatest::ReadFile(mediatest::FixturePath("tone.mp3"));
  Bytes noise(200000);
  uint32_t state = 1;
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  const Bytes title = Frame(3, "TIT2", id3test::TextContent("New"));
  const Bytes tag = Tag(3, {title});
  const Bytes oldTag = Tag(3, {Frame(3, "APIC", id3test::PictureContent(3, noise, "image/jpeg"))});
  const Bytes smallOldTag = Tag(3, {Frame(3, "TIT2", id3test::TextContent("Old"))});
  const Bytes footer = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 10};
  const Bytes storeTag = Tag(3, {Frame(3, "PRIV", id3test::OwnerContent("Korvane/StoreId", id3test::Text("s")))});
  const Bytes promoTag = Tag(3, {Frame(3, "PRIV", id3test::OwnerContent("Korvane/PromoId", id3test::Text("p")))});
  const Bytes v1 = id3test::V1Tag("Old title", "Old artist", 9, 17);
  // An APEv2 tag, which decoders pass over and the scan counts as audio.
  const Bytes ape = Cat({id3test::Text("APETAGEX"), {0xD0, 0x07, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0},
                         Bytes(8, 0), {5, 0, 0, 0, 0, 0, 0, 0}, id3test::Text("Title"), {0}, id3test::Text("Apple"),
                         id3test::Text("APETAGEX"), {0xD0, 0x07, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80},
                         Bytes(8, 0)});
  auto header = [](uint8_t version, uint8_t flags, Bytes size) {
    return Cat({id3test::Text("ID3"), {version, 0, flags}, size, Bytes(10, 'p')});
  };
  const struct {
    const char* what;
    Bytes body;
    size_t start;          // where the audio hashed begins
    size_t end;            // and ends, counted from the body's end
    const char* identity;  // in place of the hash of the audio
  } cases[] = {
      {"a tag", Cat({tag, audio}), tag.size(), 0, nullptr},
      {"a tag with a footer", Cat({Tag(4, {title}, 0x10), footer, audio}), tag.size() + 10, 0, nullptr},
      {"a second tag near", Cat({tag, smallOldTag, audio}), tag.size(), 0, nullptr},
      {"a second tag far", Cat({tag, oldTag, audio}), tag.size() + oldTag.size(), 0, nullptr},
      {"a second and a third tag far", Cat({tag, oldTag, oldTag, audio}), tag.size() + 2 * oldTag.size(), 0, nullptr},
      {"2.3 with the footer flag", Cat({header(3, 0x10, {0, 0, 0, 10}), audio}), 20, 0, nullptr},
      {"a size byte of 0x80", Cat({header(3, 0, {0, 0, 0x80, 10}), audio}), 0, 0, nullptr},
      {"version 5", Cat({header(5, 0, {0, 0, 0, 10}), audio}), 0, 0, nullptr},
      {"an ID3v1 tag", Cat({tag, audio, v1}), tag.size(), v1.size(), nullptr},
      {"an APE tag and an ID3v1 tag", Cat({tag, audio, ape, v1}), tag.size(), v1.size(), nullptr},
      {"no tag", audio, 0, 0, nullptr},
      {"a store file", Cat({storeTag, audio}), 0, 0, "s"},
      {"a store file with an old tag", Cat({storeTag, oldTag, audio}), 0, 0, "s"},
      {"a promotion file", Cat({promoTag, audio, v1}), 0, 0, "p"},
      {"no audio: the digest of the transfer", Cat({tag, Bytes(100000, 'n')}), tag.size(), 0, nullptr},
  };
  ExpectedErrors refused("MP3 error. Not tag found: ");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::to_string(++n) + " Song.mp3";
    const std::string body(c.body.begin(), c.body.end());
    bool retry = false;
    ASSERT_EQ(Download(AddTrack(body), false, retry, name), XFILE_DOWNLOADED);
    const std::string stored = _folder + "/" + name;
    ASSERT_EQ(ReadFile(stored), body);
    EXPECT_EQ(_hash, c.identity ? c.identity : ExpectedHash(body.substr(c.start, body.size() - c.start - c.end)));
    const parsetest::Parsed scanned = parsetest::ParsePath(stored);
    if (scanned.result)
      EXPECT_EQ(_hash, scanned.music().md5Hash);
    else
      EXPECT_EQ(scanned.reason, ERROR_REASON_INVALID_MP3);
    if (!c.identity) {
      EXPECT_EQ(_audioHash, "");
      continue;
    }
    EXPECT_EQ(_audioHash, ExpectedHash(std::string(audio.begin(), audio.end())));
    // A tagger rewrites the tag that holds the identifier (of one size for
    // both identifiers) without the frame it does not know.
    const Bytes copy = Cat({tag, Bytes(c.body.begin() + storeTag.size(), c.body.end())});
    const std::string copyPath = EngineTestConfig::Get().ScratchFolder() + "/retagged.mp3";
    WriteFile(copyPath, std::string(copy.begin(), copy.end()));
    const parsetest::Parsed retagged = parsetest::ParsePath(copyPath);
    ASSERT_TRUE(retagged.result);
    EXPECT_EQ(retagged.music().storeType, 0u);
    EXPECT_EQ(retagged.music().md5Hash, _audioHash);
  }
  EXPECT_EQ(refused.Seen(), 2u);
}

// A file that cannot be written is never reported as complete.
TEST_F(DownloadClientsTest, AFileThatCannotBeWrittenHasNoHash) {
  ExpectedErrors unwritable({"fopen failed for ", "Could not close /dev/full"});
  TraceCapture capture;
  FedClient unopened(EngineTestConfig::Get().ScratchFolder() + "/no/such/folder/file.mp3");
  unopened.init("https://127.0.0.1/unused", "GET");
  EXPECT_FALSE(unopened.FileOpened());
  EXPECT_EQ(capture.Count("fopen failed for "), 1u);
  std::string hash = "old";
  EXPECT_FALSE(unopened.GetHash(hash));
  EXPECT_EQ(hash, "");

  FedClient full("/dev/full");
  full.init("https://127.0.0.1/unused", "GET");
  ASSERT_TRUE(full.FileOpened());
  // The stream buffers the small pieces; its close finds the write error.
  full.Feed(std::string(100, 'a'), 100);
  EXPECT_FALSE(full.GetHash(hash));
}

TEST_F(DownloadClientsTest, ATrackGoesFromTheServiceIntoItsFolder) {
  const std::string audio = Audio(300000, 2);
  const std::string body = TagHeader(0x101, false) + std::string(257, 't') + audio;
  const std::string songId = AddTrack(body);
  bool retry = true;
  ASSERT_EQ(Download(songId, false, retry), XFILE_DOWNLOADED);
  EXPECT_FALSE(retry);
  EXPECT_EQ(ReadFile(_folder + "/06 Song.mp3"), body);
  EXPECT_EQ(_hash, ExpectedHash(audio));

  // The same track fetched again (a run stopped before it recorded the
  // track as stored) keeps the one copy in place; a retry says so.
  ASSERT_EQ(Download(songId, true, retry), XFILE_DOWNLOADED);
  EXPECT_EQ(FilesIn(_folder), (std::vector<std::string>{"06 Song.mp3"}));
  EXPECT_EQ(_hash, ExpectedHash(audio));
  EXPECT_TRUE(FilesIn(TemporaryFolder()).empty());

  // Another file under the name stays, and the track gets a name of its own.
  WriteFile(_folder + "/06 Song.mp3", body.substr(0, body.size() - 1) + "x");
  ASSERT_EQ(Download(songId, false, retry), XFILE_DOWNLOADED);
  EXPECT_EQ(FilesIn(_folder), (std::vector<std::string>{"06 Song(1).mp3", "06 Song.mp3"}));
  EXPECT_EQ(ReadFile(_folder + "/06 Song(1).mp3"), body);
  EXPECT_TRUE(FilesIn(TemporaryFolder()).empty());

  // Fetched again, the track is found under the name it got.
  ASSERT_EQ(Download(songId, false, retry), XFILE_DOWNLOADED);
  EXPECT_EQ(FilesIn(_folder), (std::vector<std::string>{"06 Song(1).mp3", "06 Song.mp3"}));
  EXPECT_TRUE(FilesIn(TemporaryFolder()).empty());

  Json::Value requests = Requests();
  ASSERT_EQ(requests.size(), 8u);
  for (int i : {0, 2}) {
    const Json::Value& location = requests[i];
    EXPECT_EQ(location["path"].asString(), "/music/export");
    std::string query = location["query"].asString();
    const std::string end = i == 0 ? "&version=2" : "&version=2&retry";
    EXPECT_EQ(query, "songid=" + songId + end);
    std::string device;
    EXPECT_TRUE(RequestHeader(location, "X-Device-ID", &device));
    EXPECT_EQ(device, "vexa:machine-1");
    EXPECT_TRUE(RequestHeader(location, "Authorization"));
    const Json::Value& file = requests[i + 1];
    EXPECT_EQ(file["path"].asString(), "/music/file");
    EXPECT_NE(file["query"].asString().find("&targetkbps=320"), std::string::npos) << file["query"].asString();
    EXPECT_EQ(file["status"].asInt(), 200);
  }
}

// The digest of a file compared once is kept; a file rewritten in place
// since (same size, another modification time) is read again, and the
// track it now holds is found there.
TEST_F(DownloadClientsTest, AFileRewrittenSinceItWasComparedIsReadAgain) {
  const std::string body = TagHeader(0x20, false) + std::string(32, 't') + Audio(50000, 3);
  const std::string songId = AddTrack(body);
  const std::string inPlace = _folder + "/06 Song.mp3";
  fs::create_directories(_folder);
  WriteFile(inPlace, body.substr(0, body.size() - 1) + "x");
  bool retry = true;
  ASSERT_EQ(Download(songId, false, retry), XFILE_DOWNLOADED);
  EXPECT_EQ(FilesIn(_folder), (std::vector<std::string>{"06 Song(1).mp3", "06 Song.mp3"}));

  fs::remove(_folder + "/06 Song(1).mp3");
  WriteFile(inPlace, body);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, inPlace.c_str(), times, 0), 0);
  ASSERT_EQ(Download(songId, false, retry), XFILE_DOWNLOADED);
  EXPECT_EQ(FilesIn(_folder), (std::vector<std::string>{"06 Song.mp3"}));
}

// The download address may name another host: it gets the file, but not the
// account's token.
TEST_F(DownloadClientsTest, ADownloadFromAnotherHostCarriesNoToken) {
  Settings(R"({"download_base": ")" + Listener("foreign", "127.0.0.2", true) + R"("})");
  const std::string body = Audio(5000, 3);
  bool retry = false;
  ASSERT_EQ(Download(AddTrack(body), false, retry), XFILE_DOWNLOADED);
  EXPECT_EQ(ReadFile(_folder + "/06 Song.mp3"), body);
  Json::Value requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(RequestHeader(requests[0], "Authorization"));
  EXPECT_FALSE(RequestHeader(requests[1], "Authorization"));
}

TEST_F(DownloadClientsTest, FailuresMapToOutcomesAndLeaveNoFile) {
  ExpectedErrors failures({"using invalid account", "Servers returned error 404", "Failed operation",
                           "Failed to execute Response Code - 304", "JSON parse failed", "JSON response has no URL",
                           "curl_easy_perform failed with", "failed with result", "Failed to Send Request",
                           "The download of 06 Song.mp3 "});
  const int64_t listed = 200000;
  const std::string songId = AddTrack(Audio(listed, 4));
  // More than the listed size and the margin for a tag.
  const std::string flood = std::to_string((listed + DownloadFileClient::kTagMarginBytes) / 1024 + 2);
  struct Case {
    const char* name;
    std::string rule;
    int outcome;
    bool retry;
    size_t requests;
    bool communicationProblems;
  } cases[] = {
      {"location refused", R"({"path": "/music/export", "status": 403})", XFILE_DOWNLOAD_TEMPORARY_ERROR, true, 1,
       false},
      {"location unknown", R"({"path": "/music/export", "status": 404})", XFILE_DOWNLOAD_NO_RESPONSE, false, 1, false},
      {"location not modified", R"({"path": "/music/export", "status": 304})", XFILE_DOWNLOAD_BAD_RESPONSE, false, 1,
       false},
      {"location not JSON", R"({"path": "/music/export", "status": 200, "body": "<html>"})",
       XFILE_DOWNLOAD_PARSE_ERROR, false, 1, false},
      {"location deeply nested", R"({"path": "/music/export", "status": 200, "body": ")" + std::string(5000, '[') +
                                     R"("})",
       XFILE_DOWNLOAD_PARSE_ERROR, false, 1, false},
      {"location without url", R"({"path": "/music/export", "status": 200, "json": {"link": "x"}})",
       XFILE_DOWNLOAD_NO_URL, false, 1, false},
      {"url that is no text", R"({"path": "/music/export", "status": 200, "json": {"url": 5}})", XFILE_DOWNLOAD_NO_URL,
       false, 1, false},
      {"url of plain HTTP",
       R"({"path": "/music/export", "status": 200, "json": {"url": ")" + Locker().HttpUrl() + R"(/music/file?id=1"}})",
       XFILE_DOWNLOAD_NO_RESULT, false, 1, true},
      {"file refused", R"({"path": "/music/file", "status": 403})", XFILE_DOWNLOAD_TEMPORARY_ERROR, true, 2, true},
      {"file missing", R"({"path": "/music/file", "status": 404})", XFILE_DOWNLOAD_NO_RESULT, false, 2, true},
      {"file not modified", R"({"path": "/music/file", "status": 304})", XFILE_DOWNLOAD_BAD_RESULT, false, 2, true},
      {"transfer cut", R"({"path": "/music/file", "cut_reply_after": 70000})", XFILE_DOWNLOAD_TEMPORARY_ERROR, true, 2,
       true},
      // Bodies that are not the listed track: tried again later, never
      // stored, and cut off before they pass the listed size.
      {"body past the listed size",
       R"({"path": "/music/file", "status": 200, "body": ")" + std::string(1024, 'a') + R"(", "repeat": )" + flood +
           "}",
       XFILE_DOWNLOAD_TEMPORARY_ERROR, true, 2, true},
      {"endless body", R"({"path": "/music/file", "endless": true})", XFILE_DOWNLOAD_TEMPORARY_ERROR, true, 2, true},
      {"error page", R"({"path": "/music/file", "status": 200, "headers": {"Content-Type": "text/html"},
                         "body": "<html><body>Service unavailable, try later</body></html>"})",
       XFILE_DOWNLOAD_TEMPORARY_ERROR, true, 2, true},
      {"short body", R"({"path": "/music/file", "status": 200, "body": "not the track"})",
       XFILE_DOWNLOAD_TEMPORARY_ERROR, true, 2, true},
      {"whole body of a text type", R"({"path": "/music/file", "headers": {"Content-Type": "application/json"}})",
       XFILE_DOWNLOAD_TEMPORARY_ERROR, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Locker().Control("rules", Json::Value(), "DELETE");
    AddRule(c.rule);
    TheConfig->SetCommunicationProblems(false);
    Json::Value before = Requests();
    bool retry = !c.retry;
    EXPECT_EQ(Download(songId, false, retry, "06 Song.mp3", listed), c.outcome);
    EXPECT_EQ(retry, c.retry);
    EXPECT_EQ(Requests().size() - before.size(), c.requests);
    EXPECT_EQ(TheConfig->GetCommunicationProblems(), c.communicationProblems);
    EXPECT_TRUE(FilesIn(_folder).empty());
    EXPECT_TRUE(FilesIn(TemporaryFolder()).empty());
  }
}

// The listed size with a tag's margin, or without a listed size the
// service's track size limit, bounds what reaches the disk; a body within
// the margin is the track.
TEST_F(DownloadClientsTest, BodiesAreBoundedByTheListedSizeOrTheTrackLimit) {
  ExpectedErrors failures({"The download of 06 Song.mp3 ran past", "curl_easy_perform failed with",
                           "failed with result"});
  const std::string audio = Audio(50000, 7);
  const std::string songId = AddTrack(audio);
  bool retry = false;
  ASSERT_EQ(Download(songId, false, retry, "06 Song.mp3", 49000), XFILE_DOWNLOADED);
  EXPECT_EQ(ReadFile(_folder + "/06 Song.mp3"), audio);

  fs::remove_all(_folder);
  const int limitBefore = TheConfig->GetTrackSizeLimitMb();
  TheConfig->SetTrackSizeLimitMb(1);
  AddRule(R"({"path": "/music/file", "endless": true})");
  TraceCapture capture;
  EXPECT_EQ(Download(songId, false, retry), XFILE_DOWNLOAD_TEMPORARY_ERROR);
  EXPECT_TRUE(retry);
  EXPECT_EQ(capture.Count("ran past 1048576 bytes"), 1u);
  EXPECT_TRUE(FilesIn(_folder).empty());
  EXPECT_TRUE(FilesIn(TemporaryFolder()).empty());
  TheConfig->SetTrackSizeLimitMb(limitBefore);
}

// The computed time-out ends a transfer that runs too long, and the stall
// limit one that stops: both are tried again later, leaving no file.
TEST_F(DownloadClientsTest, SlowAndStalledTransfersEndAndAreTriedAgain) {
  ExpectedErrors failures({"curl_easy_perform failed with 28", "failed with result 1"});
  TheConfig->SetOverrideConfigInt("TransferStallSeconds", 60, 2, 500);
  const std::string songId = AddTrack(Audio(200000, 8));
  struct Case {
    const char* rule;
    int64_t timeout;
  } cases[] = {
      {R"({"path": "/music/file", "rate": 20000})", 2},
      {R"({"path": "/music/file", "stall_reply_after": 1000})", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Locker().Control("rules", Json::Value(), "DELETE");
    AddRule(c.rule);
    bool retry = false;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Download(songId, false, retry, "06 Song.mp3", 200000, c.timeout), XFILE_DOWNLOAD_TEMPORARY_ERROR);
    // The transport measures speed over the last five seconds: the bytes
    // that came before the stall count until they leave that window.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_TRUE(retry);
    EXPECT_TRUE(FilesIn(_folder).empty());
    EXPECT_TRUE(FilesIn(TemporaryFolder()).empty());
  }
  TheConfig->SetOverrideConfigInt("TransferStallSeconds", 60, 60, 500);
}

// The song id is data in the query, whatever it holds.
TEST_F(DownloadClientsTest, TheSongIdIsEscaped) {
  ExpectedErrors unknown({"Servers returned error 404", "Failed operation"});
  bool retry = false;
  EXPECT_EQ(Download("a&b=c d", false, retry), XFILE_DOWNLOAD_NO_RESPONSE);
  Json::Value requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["query"].asString(), "songid=a%26b%3Dc%20d&version=2");
}

TEST_F(DownloadClientsTest, UniqueNamesAreTakenByCreatingTheFile) {
  const std::string folder = _folder + "/names.d";
  fs::create_directories(folder);
  WriteFile(folder + "/06 Song.mp3", "a");
  WriteFile(folder + "/06 Song(1).mp3", "b");
  WriteFile(folder + "/README", "c");
  struct Case {
    std::string wanted;
    std::string chosen;
  } cases[] = {
      {folder + "/06 Song.mp3", folder + "/06 Song(2).mp3"},
      {folder + "/README", folder + "/README(1)"},
      {folder + "/new.mp3", folder + "/new.mp3"},
      {folder + "/trailing.", folder + "/trailing."},
  };
  for (const Case& c : cases) {
    QelFilePath path(c.wanted.c_str());
    ASSERT_TRUE(DownloadFileClient::makeUniqueFilePath(path)) << c.wanted;
    EXPECT_EQ(std::string(path.GetBytes()), c.chosen);
    struct stat info;
    EXPECT_EQ(stat(c.chosen.c_str(), &info), 0) << "the name is taken at once";
  }
  // A name under a folder's dotted name gets no extension from it.
  fs::create_directories(_folder + "/v1.2");
  WriteFile(_folder + "/v1.2/track", "d");
  QelFilePath dotted((_folder + "/v1.2/track").c_str());
  ASSERT_TRUE(DownloadFileClient::makeUniqueFilePath(dotted));
  EXPECT_EQ(std::string(dotted.GetBytes()), _folder + "/v1.2/track(1)");

  TraceCapture capture;
  ExpectedErrors missingFolder("Could not create ");
  QelFilePath empty;
  EXPECT_FALSE(DownloadFileClient::makeUniqueFilePath(empty));
  QelFilePath noFolder((_folder + "/missing/x.mp3").c_str());
  EXPECT_FALSE(DownloadFileClient::makeUniqueFilePath(noFolder));
}

// A finished download is linked under the first free name: whole at once,
// never over another file; without a folder to link into it fails.
TEST_F(DownloadClientsTest, LinksAFinishedFileUnderAFreeName) {
  std::string folder = _folder + "/links";
  fs::create_directories(folder);
  WriteFile(folder + "/Song.mp3", "other");
  WriteFile(_folder + "/finished", "audio");
  QelFilePath source((_folder + "/finished").c_str());

  QelFilePath path((folder + "/Song.mp3").c_str());
  ASSERT_TRUE(DownloadFileClient::linkToUniqueName(source, path));
  EXPECT_EQ(std::string(path.GetBytes()), folder + "/Song(1).mp3");
  EXPECT_EQ(ReadFile(folder + "/Song(1).mp3"), "audio");
  EXPECT_EQ(ReadFile(folder + "/Song.mp3"), "other");

  QelFilePath noFolder((_folder + "/missing/Song.mp3").c_str());
  EXPECT_FALSE(DownloadFileClient::linkToUniqueName(source, noFolder));
  EXPECT_EQ(errno, ENOENT);
}

// Within one file system the move is a rename; across two it is a copy.
// A failed move leaves the source, and reports which side failed.
TEST_F(DownloadClientsTest, MovesRenameOrCopyAndReportFailures) {
  fs::create_directories(_folder);
  DownloadFileClient client(&_owner, _digests, "https://127.0.0.1/unused", "", "x.mp3", _folder);
  const std::string content = Audio(10000, 5);
  const std::string shm = "/dev/shm/brellow-move-" + std::to_string(getpid());
  for (const std::string& source : {_folder + "/source", shm}) {
    WriteFile(source, content);
    WriteFile(_folder + "/destination", "");
    EXPECT_EQ(client.moveFile(QelFilePath(source.c_str()), QelFilePath((_folder + "/destination").c_str())),
              XFILE_DOWNLOADED)
        << source;
    EXPECT_EQ(ReadFile(_folder + "/destination"), content);
    EXPECT_FALSE(fs::exists(source));
  }
  TraceCapture capture;
  ExpectedErrors failures({"Could not open source file", "Could not open dest file", "Could not copy "});
  EXPECT_EQ(client.moveFile(QelFilePath((_folder + "/gone").c_str()), QelFilePath((_folder + "/d2").c_str())),
            XFILE_DOWNLOAD_SOURCE_OPEN_ERROR);
  WriteFile(shm, content);
  EXPECT_EQ(client.moveFile(QelFilePath(shm.c_str()), QelFilePath((_folder + "/no/such/d3").c_str())),
            XFILE_DOWNLOAD_DEST_OPEN_ERROR);
  EXPECT_EQ(ReadFile(shm), content);
  EXPECT_EQ(client.moveFile(QelFilePath(shm.c_str()), QelFilePath("/dev/full")), XFILE_DOWNLOAD_COPY_ERROR);
  EXPECT_EQ(ReadFile(shm), content);
  fs::remove(shm);
}

// A file in place of the track's folder fails the download and leaves no
// temporary behind; a name that would leave its folder is refused.
TEST_F(DownloadClientsTest, DestinationsThatCannotBeUsed) {
  ExpectedErrors refused({"Failed to create directory: ", "Could not get unique filename for "});
  const std::string songId = AddTrack(Audio(1000, 6));
  WriteFile(EngineTestConfig::Get().ScratchFolder() + "/in-the-way", "file");
  {
    TraceCapture capture;
    ExportTrackClient client(&_owner, _digests, songId, "06 Song.mp3",
                             EngineTestConfig::Get().ScratchFolder() + "/in-the-way", false);
    bool retry = true;
    EXPECT_EQ(client.Execute(60, 320, 0, retry), XFILE_DOWNLOAD_FOLDER_ERROR);
    EXPECT_FALSE(retry);
    EXPECT_EQ(capture.Count("Failed to create directory: "), 1u);
    EXPECT_TRUE(FilesIn(TemporaryFolder()).empty());
  }
  for (const char* name : {"../escape.mp3", "..", "a/b.mp3", ""}) {
    SCOPED_TRACE(name);
    bool retry = true;
    EXPECT_EQ(Download(songId, false, retry, name), XFILE_DOWNLOAD_FILENAME_ERROR);
    EXPECT_FALSE(fs::exists(EngineTestConfig::Get().ScratchFolder() + "/escape.mp3"));
  }
}

// What a killed run left in the temporary folder goes at the next start.
TEST_F(DownloadClientsTest, TemporariesOfAnEarlierRunAreRemoved) {
  fs::create_directories(TemporaryFolder());
  WriteFile(TemporaryFolder() + "/06 Song.mp3", "partial");
  DownloadFileClient::RemoveTemporaries();
  EXPECT_TRUE(FilesIn(TemporaryFolder()).empty());
}

TEST(DownloadTimeoutTest, TenTimesTheExpectedTimeAtLeastAMinute) {
  struct Case {
    int64_t size;
    int64_t kbps;
    int64_t seconds;
  } cases[] = {
      {5 * 1048576, 768, 530},
      {100 * 1024, 768, 60},
      {1048576000, 768, 106660},
      {5 * 1048576, 7, 51200},
      {5 * 1048576, 0, 51200},
      {int64_t(1) << 40, 768, 111848100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DownloadProcessor::TimeoutSeconds(c.size, c.kbps), c.seconds) << c.size << " at " << c.kbps;
}

TEST(DownloadNamesTest, FolderAndNumberedTitle) {
  struct Case {
    const char* albumArtist;
    const char* artist;
    const char* album;
    int disc;
    int discs;
    int track;
    const char* title;
    const char* folder;
    const char* shown;
  } cases[] = {
      {"Foo/Bar", "Other", "Night Drive", 1, 1, 6, "No. 5", "/music/Foo_Bar/Night Drive", "06 No_ 5"},
      {"", "Artist", "", 2, 2, 3, "T", "/music/Artist", "2-03 T"},
      {"", "", "Album", 2, 0, 3, "T", "/music/Album", "2-03 T"},
      {"", "", "", 2, 1, 3, "T", "/music", "2-03 T"},
      {"", "", "", 1, 2, 3, "T", "/music", "1-03 T"},
      {"", "", "", 0, 2, 3, "T", "/music", "03 T"},
      {"..", "", "../..", 1, 1, 12, "../../etc/passwd", "/music/__/_____", "12 ______etc_passwd"},
  };
  for (const Case& c : cases) {
    FileDownloadInfo song;
    song.album_artist = c.albumArtist;
    song.artist = c.artist;
    song.album = c.album;
    song.disc_number = c.disc;
    song.total_disc_count = c.discs;
    song.track_number = c.track;
    song.title = c.title;
    EXPECT_EQ(PersistentDownloadQueueProcessor::TrackFolder("/music", song), c.folder) << c.title;
    EXPECT_EQ(PersistentDownloadQueueProcessor::TrackTitle(song), c.shown) << c.title;
  }
}

}  // namespace
