/*
 * Base fixture for tests that talk to the local service. It keeps one service per test suite in
 * file-level globals, started on a numbered state folder under the scratch folder, then loads the
 * configuration so it reads the override file the service wrote. Each test's SetUp resets the
 * service, takes fresh tokens, clears the configuration's pause and problem flags, and notes the
 * newest request id so that Requests answers only this test's traffic. The other helpers wrap
 * Control calls and configuration setters.
 */
#include "tests/support/locker/LockerTest.h"

#include "app/config/ConfigManager.h"
#include "messages/upload.pb.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/locker/EngineTestConfig.h"

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

std::unique_ptr<LockerService> gLocker;
// Numbers the suites' state folders: locker-1, locker-2, and so on.
int gSuites = 0;
// The newest request id seen on the suite's service.
int64_t gLastRequestId = 0;

}  // namespace

void LockerTest::SetUpTestSuite() {
  EngineTestConfig& config = EngineTestConfig::Get();
  std::string state = config.ScratchFolder() + "/locker-" + std::to_string(++gSuites);
  gLocker.reset(new LockerService());
  gLastRequestId = 0;
  // The service has to be up before LoadConfig, because it writes the override file and roots.pem
  // the configuration reads. FAIL returns here and skips LoadConfig; SetUp then fails every test.
  if (!gLocker->Start(state, config.DatabaseFolder(), config.ConfigFolder())) {
    FAIL() << gLocker->Error();
  }
  config.LoadConfig();
}

void LockerTest::TearDownTestSuite() {
  if (!gLocker) return;
  // Taken before the reset, because only the service knows the folder.
  std::string state = gLocker->StateFolder();
  gLocker->Stop();
  gLocker.reset();
  std::error_code error;
  std::filesystem::remove_all(state, error);
}

void LockerTest::SetUp() {
  ASSERT_TRUE(gLocker && gLocker->Running()) << "the local test service is not running";
  // An empty object rather than null, so these go out as POSTs.
  gLocker->Control("reset", Json::Value(Json::objectValue));
  gLocker->Control("clear", Json::Value(Json::objectValue));
  Json::Value tokens = gLocker->Control("tokens", Json::Value(Json::objectValue));
  _accessToken = tokens["access_token"].asString();
  TheConfig->SetCurrentAccessToken(QelUtf8String(_accessToken));
  TheConfig->SetUserUploadsPaused(false);
  TheConfig->SetUserDownloadsPaused(false);
  TheConfig->SetServerUploadPauseSeconds(0);
  TheConfig->SetServerDownloadPauseSeconds(0);
  TheConfig->SetConnectionResetTime(0);
  TheConfig->SetCommunicationProblems(false);
  // Taken last, so the requests of this SetUp are not counted as the test's.
  _firstRequestId = LastRequestId();
}

LockerService& LockerTest::Locker() { return *gLocker; }

std::string LockerTest::Url(const std::string& path) { return gLocker->HttpsUrl() + path; }

Json::Value LockerTest::ParseJson(const std::string& text) {
  Json::Value document;
  Json::CharReaderBuilder reader;
  std::string problem;
  std::istringstream input(text);
  if (!Json::parseFromStream(reader, input, &document, &problem)) {
    ADD_FAILURE() << "no JSON: " << problem << " in " << text;
    return Json::Value();
  }
  return document;
}

void LockerTest::AddRule(const std::string& rule) { gLocker->Control("rules", ParseJson(rule)); }

std::string LockerTest::AddServedTrack(const std::string& folder, const std::string& title, int number, bool purchased,
                                       size_t size, std::string* audio) {
  std::string frames(size, '\0');
  // Filler bytes vary with the track number: number 2 gives byte 1 the value 33, since
  // (1·31+2)&0xff is 33.
  for (size_t i = 0; i < size; ++i) frames[i] = static_cast<char>((i * 31 + number) & 0xff);
  mediatest::StampFrameHeaders(frames);
  const std::string bytes = std::string("ID3\x04\0\0\0\0\0\x05", 10) + "tagtg" + frames;
  const std::string path = folder + "/served-" + std::to_string(number) + ".mp3";
  std::ofstream(path, std::ios::binary) << bytes;
  Json::Value track(Json::objectValue);
  track["title"] = title;
  track["artist"] = "Artist";
  track["album"] = "Album";
  track["track_number"] = number;
  track["audio_path"] = path;
  track["purchased"] = purchased;
  if (audio != nullptr) *audio = bytes;
  return gLocker->Control("tracks", track)["id"].asString();
}

void LockerTest::Settings(const std::string& settings) { gLocker->Control("settings", ParseJson(settings)); }

std::string LockerTest::Listener(const std::string& name, const std::string& host, bool tls,
                                 const std::string& certificate) {
  Json::Value listeners = gLocker->Control("listeners");
  // A name already listened on answers its existing address, whatever `host`, `tls` or
  // `certificate` now ask for.
  if (listeners.isMember(name)) return listeners[name].asString();
  Json::Value request(Json::objectValue);
  request["name"] = name;
  request["host"] = host;
  request["tls"] = tls;
  request["certificate"] = certificate;
  std::string url = gLocker->Control("listeners", request)["url"].asString();
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string LockerTest::RootsPath() { return EngineTestConfig::Get().ConfigFolder() + "/roots.pem"; }

void LockerTest::SetAddress(const std::string& key, const std::string& address) {
  TheConfig->SetOverrideConfigString(key, "", address, wireless_pellis_zephrin::OverrideConfigValue::HIGH_PRIORITY);
}

int64_t LockerTest::LastRequestId() {
  Json::Value rows = gLocker->Control("requests?since=" + std::to_string(gLastRequestId));
  // Asks only for rows after the last id seen and keeps the highest: from 5, rows 6 and 7 leave 7.
  // An empty reply leaves the value as it was.
  for (const Json::Value& row : rows) gLastRequestId = std::max<int64_t>(gLastRequestId, row["id"].asInt64());
  return gLastRequestId;
}

std::string LockerTest::AuthorizationCode() {
  std::string code = gLocker->AuthorizationCode();
  // The sign-in's own requests are moved out of what Requests answers.
  _firstRequestId = LastRequestId();
  return code;
}

void LockerTest::UseTestMachine() {
  TheConfig->SetForceLoginResult(-1);
  TheConfig->SetUnhashedMachineIdentifier(QelUtf8String("unhashed-machine-1"));
  TheConfig->SetHashedMachineIdentifier(QelUtf8String("hashed-machine-1"));
  TheConfig->SetSystemPrettyName(QelUtf8String("testbox"));
}

void LockerTest::StoreRefreshToken() {
  Json::Value pair = gLocker->Control("tokens", Json::Value(Json::objectValue));
  TheConfig->SetCurrentRefreshToken(QelUtf8String(pair["refresh_token"].asString()));
}

Json::Value LockerTest::Requests() { return gLocker->Control("requests?since=" + std::to_string(_firstRequestId)); }

bool LockerTest::RequestHeader(const Json::Value& request, const std::string& name, std::string* value) {
  for (const Json::Value& pair : request["headers"]) {
    // Headers come as [name, value] pairs, and the name is compared case-insensitively. The first
    // match wins, and entries of any other length are skipped.
    if (pair.size() == 2 && strcasecmp(pair[0].asCString(), name.c_str()) == 0) {
      if (value != nullptr) *value = pair[1].asString();
      return true;
    }
  }
  return false;
}
