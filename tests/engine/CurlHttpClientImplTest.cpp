#include "Core/HttpClients/CurlHttpClientImpl.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "app/config/ConfigManager.h"
#include "tests/engine/MemoryInputStream.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

class CurlHttpClientImplTest : public LockerTest {
 protected:
  std::unique_ptr<CurlHttpClientImpl> NewClient(int priority = BandwidthManager::kUnmanaged) {
    return std::unique_ptr<CurlHttpClientImpl>(CurlHttpClientImpl::Create(nullptr, priority));
  }
};

TEST_F(CurlHttpClientImplTest, PostsTheBodyAndCollectsTheReply) {
  AddRule(R"({"path": "/echo", "status": 200, "body": "pong", "headers": {"X-Answer": "42"}})");
  auto client = NewClient();
  std::string body(100000, 'b');
  client->init(Url("/echo").c_str(), "POST");
  client->set_content_type("text/plain");
  ASSERT_TRUE(client->add_body(body.data(), static_cast<long>(body.size())));
  ASSERT_EQ(HTTPCLIENT_OK, client->perform(false));
  EXPECT_EQ(200, client->get_response_code());
  EXPECT_EQ("pong", client->get_response_body());
  EXPECT_EQ("42", client->get_response_headers()["x-answer"]);

  Json::Value requests = Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0]["method"].asString());
  EXPECT_EQ(static_cast<int>(body.size()), requests[0]["body_length"].asInt());
  std::string agent;
  EXPECT_TRUE(RequestHeader(requests[0], "User-Agent", &agent));
  EXPECT_EQ("Brellow (1, 0, 467, 4929 HTTPS - Linux)", agent);
}

// A certificate the program must refuse ends the request as a certificate
// failure, with the reason in the log, before anything is sent.
TEST_F(CurlHttpClientImplTest, RefusesServersItCannotVerify) {
  ExpectedErrors expected({"Failed to Verify Certificate", "Certificate /O=Locker Test", "Certificate error", "curl_easy_perform failed with", "failed with result"});
  struct Case {
    const char* listener;
    const char* certificate;
    const char* logged;
  } cases[] = {
      {"other-ca", "other-ca", "Failed to Verify Certificate: "},
      {"wrong-host", "wrong-host", "Certificate error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listener);
    std::string url = Listener(c.listener, "127.0.0.1", true, c.certificate) + "/upzk/metadata";
    TraceCapture traces;
    auto client = NewClient();
    client->init(url.c_str(), "GET");
    EXPECT_EQ(HTTPCLIENT_CERTIFICATE_FAILURE, client->perform(false));
    EXPECT_EQ(0, client->get_response_code());
    EXPECT_EQ(1u, traces.Count(c.logged));
  }
  for (const Json::Value& request : Requests()) EXPECT_EQ("", request["method"].asString());
}

TEST_F(CurlHttpClientImplTest, WithoutRootsNothingIsTrusted) {
  ExpectedErrors expected({"Failed to add default Roots", "curl_easy_perform failed with", "Certificate error", "failed with result"});
  std::string roots = RootsPath();
  std::string aside = roots + ".aside";
  ASSERT_EQ(0, rename(roots.c_str(), aside.c_str()));
  TraceCapture traces;
  auto client = NewClient();
  client->init(Url("/upzk/metadata").c_str(), "GET");
  HttpClientReturnCode result = client->perform(false);
  ASSERT_EQ(0, rename(aside.c_str(), roots.c_str()));
  EXPECT_EQ(HTTPCLIENT_CERTIFICATE_FAILURE, result);
  EXPECT_EQ(1u, traces.Count("Failed to add default Roots"));

  // The same client trusts the service again once the file is back.
  client->init(Url("/o/oauth2/token").c_str(), "GET");
  EXPECT_NE(HTTPCLIENT_CERTIFICATE_FAILURE, client->perform(false));
}

// What stops a running transfer: a streamed upload stops at its next
// callback when uploads are paused by the user or the service or when the
// network came back after it was prepared; a POST of a buffer runs on
// through the pauses.
TEST_F(CurlHttpClientImplTest, PausesAndNetworkChangesStopUploads) {
  ExpectedErrors expected({"curl_easy_perform failed with", "failed with result"});
  struct Case {
    const char* name;
    std::function<void()> stop;
    bool stopsBufferedPost;
  } cases[] = {
      {"user pause", [] { TheConfig->SetUserUploadsPaused(true); }, false},
      {"service pause", [] { TheConfig->SetServerUploadPauseSeconds(60); }, false},
      {"network change", [] { TheConfig->SetConnectionResetTime(static_cast<int32_t>(time(nullptr)) + 1); }, true},
  };
  const std::string body(1 << 20, 'u');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    AddRule(R"({"path": "/sink", "status": 200})");
    MemoryInputStream stream(body);
    bool triggered = false;
    stream.onRead = [&](size_t delivered) {
      if (delivered > 0 && !triggered) {
        triggered = true;
        c.stop();
      }
    };
    auto upload = NewClient();
    upload->init(Url("/sink").c_str(), "PUT");
    upload->add_body_input_stream(&stream, static_cast<int64_t>(body.size()));
    EXPECT_EQ(HTTPCLIENT_RETRY, upload->perform(false));
    EXPECT_TRUE(triggered);
    EXPECT_LT(stream.delivered(), body.size());

    auto post = NewClient();
    post->init(Url("/sink").c_str(), "POST");
    post->add_body(body.data(), static_cast<long>(body.size()));
    EXPECT_EQ(c.stopsBufferedPost ? HTTPCLIENT_RETRY : HTTPCLIENT_OK, post->perform(false));
  }
}

// A request marked as a download stops while downloads are paused by the
// user or the service; other requests run on.
TEST_F(CurlHttpClientImplTest, DownloadPausesStopDownloadsOnly) {
  ExpectedErrors expected({"curl_easy_perform failed with", "failed with result"});
  struct Case {
    const char* name;
    std::function<void(bool)> pause;
  } cases[] = {
      {"user pause", [](bool on) { TheConfig->SetUserDownloadsPaused(on); }},
      {"service pause", [](bool on) { TheConfig->SetServerDownloadPauseSeconds(on ? 60 : 0); }},
  };
  AddRule(R"({"path": "/file", "status": 200, "body": "audio"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.pause(true);
    auto download = NewClient();
    download->init(Url("/file").c_str(), "GET");
    download->add_download_options();
    EXPECT_EQ(HTTPCLIENT_RETRY, download->perform(false));
    auto other = NewClient();
    other->init(Url("/file").c_str(), "GET");
    EXPECT_EQ(HTTPCLIENT_OK, other->perform(false));
    c.pause(false);
    EXPECT_EQ(HTTPCLIENT_OK, download->perform(false));
    EXPECT_EQ("audio", download->get_response_body());
  }
}

// A client prepared again after the network change runs; prepared before
// it, it keeps failing.
TEST_F(CurlHttpClientImplTest, ANetworkChangeStopsRequestsPreparedBeforeIt) {
  ExpectedErrors expected({"curl_easy_perform failed with", "failed with result"});
  AddRule(R"({"path": "/ping", "status": 200})");
  auto client = NewClient();
  client->init(Url("/ping").c_str(), "GET");
  TheConfig->SetConnectionResetTime(static_cast<int32_t>(time(nullptr)) + 1);
  EXPECT_EQ(HTTPCLIENT_RETRY, client->perform(false));
  EXPECT_EQ(HTTPCLIENT_RETRY, client->perform(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  client->init(Url("/ping").c_str(), "GET");
  EXPECT_EQ(HTTPCLIENT_OK, client->perform(false));
}

// A body stream that fails ends the upload as a failed transfer: were it
// taken for the end of the body, the service would keep a truncated file
// (a body of unknown length ends wherever the client stops).
TEST_F(CurlHttpClientImplTest, AFailingBodyStreamFailsTheUpload) {
  ExpectedErrors expected({"Failed to read the body of", "curl_easy_perform failed with", "failed with result"});
  AddRule(R"({"path": "/sink", "status": 200})");
  TraceCapture traces;
  MemoryInputStream stream(std::string(200000, 'r'));
  stream.failAfter = 65536;
  auto client = NewClient();
  client->init(Url("/sink").c_str(), "PUT");
  client->add_body_input_stream(&stream, -1);
  EXPECT_EQ(HTTPCLIENT_RETRY, client->perform(false));
  EXPECT_EQ(1u, traces.Count("Failed to read the body of " + Url("/sink")));
  // The service notes the broken request once it notices the client left.
  Json::Value requests;
  for (int i = 0; i < 100; ++i) {
    requests = Requests();
    if (requests.size() == 1 && (!requests[0]["error"].isNull() || !requests[0]["status"].isNull())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(1u, requests.size());
  EXPECT_TRUE(requests[0]["status"].isNull());
  EXPECT_NE("", requests[0]["error"].asString());
}

// A managed upload takes its share of the configured rate.
TEST_F(CurlHttpClientImplTest, AManagedUploadKeepsToItsShare) {
  TheConfig->SetUserAllowedBandwidthKbps(1600);
  AddRule(R"({"path": "/sink", "status": 200})");
  MemoryInputStream stream(std::string(400 * 1024, 's'));
  auto client = NewClient(1);
  client->init(Url("/sink").c_str(), "PUT");
  client->add_body_input_stream(&stream, static_cast<int64_t>(stream.get_size()));
  ASSERT_EQ(HTTPCLIENT_OK, client->perform(false));
  EXPECT_LE(client->get_upload_speed(), 1600 / 8 * 1024 * 1.3);
  TheConfig->SetUserAllowedBandwidthKbps(-1);
}

// Headers are stored under the name as received, found in any case, with
// the blanks after the colon and the line end taken off.
TEST_F(CurlHttpClientImplTest, StoresResponseHeaders) {
  std::string large(100 * 1000, 'h');
  AddRule(R"({"path": "/headers", "status": 200, "headers": {"Retry-After": "  30", "X-Large": ")" + large +
          R"(", "X-Empty": ""}})");
  auto client = NewClient();
  client->init(Url("/headers").c_str(), "GET");
  ASSERT_EQ(HTTPCLIENT_OK, client->perform(false));
  HttpHeaderMap& headers = client->get_response_headers();
  ASSERT_EQ(1u, headers.count("retry-after"));
  EXPECT_EQ("Retry-After", headers.find("retry-after")->first);
  EXPECT_EQ("30", headers["RETRY-AFTER"]);
  EXPECT_EQ(large, headers["X-Large"]);
  EXPECT_EQ("", headers["X-Empty"]);
}

TEST_F(CurlHttpClientImplTest, RefusesHeadersWithLineBreaks) {
  ExpectedErrors expected("Refused the request header X-Injected: it holds a line break");
  AddRule(R"({"path": "/plain", "status": 200})");
  TraceCapture traces;
  auto client = NewClient();
  client->init(Url("/plain").c_str(), "GET");
  client->add_header("X-Injected", "value\r\nX-Smuggled: 1");
  client->add_header("X-Kept", "fine");
  ASSERT_EQ(HTTPCLIENT_OK, client->perform(false));
  EXPECT_EQ(1u, traces.Count("Refused the request header X-Injected: it holds a line break"));
  Json::Value requests = Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_FALSE(RequestHeader(requests[0], "X-Injected"));
  EXPECT_FALSE(RequestHeader(requests[0], "X-Smuggled"));
  EXPECT_TRUE(RequestHeader(requests[0], "X-Kept"));
}

}  // namespace
