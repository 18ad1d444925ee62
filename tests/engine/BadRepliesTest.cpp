#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/locker/LockerTest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

// Answers every connection on 127.0.0.1 with the same bytes, then holds it
// open until the client leaves or the server stops.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::string reply) : _reply(std::move(reply)) {
    _listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(_listener, 4);
    getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] { Serve(); });
  }
  ~RawHttpServer() {
    _stopping = true;
    _thread.join();
    close(_listener);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/"; }

 private:
  void Serve() {
    while (!_stopping) {
      pollfd entry{_listener, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      int client = accept(_listener, nullptr, nullptr);
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && recv(client, &c, 1, 0) == 1) head += c;
      send(client, _reply.data(), _reply.size(), MSG_NOSIGNAL);
      while (!_stopping) {
        pollfd peer{client, POLLIN, 0};
        if (poll(&peer, 1, 50) > 0 && recv(client, &c, 1, 0) <= 0) break;
      }
      close(client);
    }
  }

  std::string _reply;
  int _listener;
  int _port;
  std::atomic<bool> _stopping{false};
  std::thread _thread;
};

class BadRepliesTest : public LockerTest {
 protected:
  std::unique_ptr<CurlHttpClientImpl> NewClient(Processor* owner = nullptr) {
    return std::unique_ptr<CurlHttpClientImpl>(CurlHttpClientImpl::Create(owner, BandwidthManager::kUnmanaged));
  }
};

// A reply cut off, never given, or stalled until the time-out: a failure
// worth retrying, the part that arrived kept.
TEST_F(BadRepliesTest, BrokenRepliesAreRetryableFailures) {
  ExpectedErrors expected({"curl_easy_perform failed with", "failed with result"});
  struct Case {
    const char* rule;
    int timeout;
  } cases[] = {
      {R"({"path": "/bad", "times": 1, "status": 200, "body": "0123456789", "cut_reply_after": 4})", 0},
      {R"({"path": "/bad", "times": 1, "drop": true})", 0},
      {R"({"path": "/bad", "times": 1, "status": 200, "delay": 10})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    AddRule(c.rule);
    auto client = NewClient();
    client->init(Url("/bad").c_str(), "GET");
    if (c.timeout > 0) client->set_timeout(c.timeout);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(HTTPCLIENT_RETRY, client->perform(false));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << "the server's delay is 10 s";
  }
}

// A server that stays silent holds a request only until its owner shuts
// down: without a time-out, the transfer's callbacks notice.
TEST_F(BadRepliesTest, AStalledServerReleasesTheOwnerAtShutdown) {
  ExpectedErrors expected({"curl_easy_perform failed with", "failed with result"});
  AddRule(R"({"path": "/stall", "status": 200, "delay": 30})");
  Processor owner("Owner", 1);
  auto client = NewClient(&owner);
  client->init(Url("/stall").c_str(), "GET");
  std::thread stopper([&owner] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    owner.Shutdown();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(HTTPCLIENT_FAILURE, client->perform(true));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "the server is silent for 30 s";
}

// The transport refuses a reply with a header line that is not "name:
// value" as malformed: a failure that a retry will not mend.
TEST_F(BadRepliesTest, RefusesAHeaderLineWithoutAColon) {
  ExpectedErrors expected({"curl_easy_perform failed with", "failed with result"});
  RawHttpServer server("HTTP/1.1 200 OK\r\nNoColonHere\r\nX-Fine: yes\r\nContent-Length: 2\r\n\r\nok");
  auto client = NewClient();
  client->allowPlainHttp();
  client->init(server.Url().c_str(), "GET");
  EXPECT_EQ(HTTPCLIENT_FAILURE, client->perform(false));
  EXPECT_EQ(0u, client->get_response_headers().count("NoColonHere"));
}

// A header line beyond what the transport takes ends the request as a
// failure, without a crash.
TEST_F(BadRepliesTest, RefusesAnOversizedHeaderLine) {
  ExpectedErrors expected({"curl_easy_perform failed with", "failed with result"});
  AddRule(R"({"path": "/huge", "status": 200, "headers": {"X-Huge": ")" + std::string(300 * 1024, 'h') + R"("}})");
  auto client = NewClient();
  client->init(Url("/huge").c_str(), "GET");
  EXPECT_NE(HTTPCLIENT_OK, client->perform(false));
  EXPECT_TRUE(client->get_response_body().empty());
}

}  // namespace

// A transfer that stops moving ends after the stall time, whether nothing
// came at all, the body stopped after its first bytes, or a posted request
// was never answered: a time-out, worth another attempt after the usual
// back-off.
TEST_F(BadRepliesTest, StalledTransfersEndAsTimeOuts) {
  ExpectedErrors expected({"curl_easy_perform failed with 28", "failed with result 1"});
  TheConfig->SetOverrideConfigInt("TransferStallSeconds", 60, 2, 500);
  TheConfig->SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, 1, 500);
  const std::string body(100000, 'b');
  struct Case {
    const char* rule;
    bool post;
  } cases[] = {
      {R"({"path": "/stall", "times": 1, "status": 200, "delay": 30})", false},
      {R"({"path": "/stall", "times": 1, "status": 200, "body": "0123456789", "stall_reply_after": 4})", false},
      {R"({"path": "/stall", "times": 1, "status": 200, "body": "0123456789", "stall_reply_after": 0})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    AddRule(c.rule);
    auto client = NewClient();
    client->init(Url("/stall").c_str(), "GET");
    if (c.post) client->add_body(body.data(), static_cast<long>(body.size()));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(HTTPCLIENT_RETRY, client->perform(false));
    // The transport measures speed over the last five seconds: the bytes
    // that came before the stall count until they leave that window.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "the first server is silent for 30 s";
  }
  // With retries, the next attempt gets the answer.
  AddRule(R"({"path": "/stall", "times": 1, "status": 200, "body": "0123456789", "stall_reply_after": 4})");
  AddRule(R"({"path": "/stall", "status": 200, "body": "answer"})");
  Processor owner("Owner", 1);
  auto client = NewClient(&owner);
  client->init(Url("/stall").c_str(), "GET");
  EXPECT_EQ(HTTPCLIENT_OK, client->perform(true));
  EXPECT_EQ("answer", client->get_response_body());
  TheConfig->SetOverrideConfigInt("TransferStallSeconds", 60, 60, 500);
  TheConfig->SetOverrideConfigInt("ExponentialRetryStartSeconds", 5, 5, 500);
}

// A reply body beyond what any reply of the service holds is refused while
// it arrives, and not fetched again: memory holds at most the cap.
TEST_F(BadRepliesTest, RepliesPastTheCapAreRefusedOnce) {
  ExpectedErrors expected({"Refused a reply of more than", "failed with result 2"});
  const size_t kilobytes = CurlHttpClientImpl::kMaxReplyBytes / 1024 + 1;
  AddRule(R"({"path": "/flood", "status": 200, "body": ")" + std::string(1024, 'f') + R"(", "repeat": )" +
          std::to_string(kilobytes) + "}");
  Processor owner("Owner", 1);
  auto client = NewClient(&owner);
  client->init(Url("/flood").c_str(), "GET");
  EXPECT_EQ(HTTPCLIENT_FAILURE, client->perform(true));
  EXPECT_TRUE(client->get_response_body().empty());
  EXPECT_EQ(1u, Requests().size());
  // One at the cap is taken whole.
  Locker().Control("rules", Json::Value(), "DELETE");
  AddRule(R"({"path": "/flood", "status": 200, "body": ")" + std::string(1024, 'f') + R"(", "repeat": )" +
          std::to_string(kilobytes - 1) + "}");
  client->init(Url("/flood").c_str(), "GET");
  EXPECT_EQ(HTTPCLIENT_OK, client->perform(true));
  EXPECT_EQ(CurlHttpClientImpl::kMaxReplyBytes, client->get_response_body().size());
}
