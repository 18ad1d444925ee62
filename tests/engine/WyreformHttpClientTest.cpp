/*
 * Drives WyreformHttpClient against the local server that LockerTest provides. Each test may add a
 * rule that fixes the server's reply for a path, posts a body with send_wyreform, and checks the
 * returned code and response body. It then checks the server's record of what arrived: the method,
 * the headers and the body length. Headers the transport adds on its own are filtered out, so the
 * checks cover only what the client sets.
 */
#include "Core/HttpClients/WyreformHttpClient.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "messages/upload.pb.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/LockerTest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using wireless_pellis_zephrin::UpdateUploadStateRequest;
using wireless_pellis_zephrin::UploadResponse;

class WyreformHttpClientTest : public LockerTest {};

// The headers of a request that the transport does not add itself.
std::vector<std::string> OwnHeaders(const Json::Value& request) {
  // These names are compared in lower case, so a header the transport adds matches whatever case
  // it was recorded in.
  static const std::set<std::string> transport = {"host", "user-agent", "accept", "content-length"};
  std::vector<std::string> names;
  for (const Json::Value& pair : request["headers"]) {
    std::string name = pair[0].asString();
    std::string lower;
    // tolower takes its argument as unsigned char, because a negative char value is undefined for
    // it.
    for (char c : name) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The names are returned in their recorded order and original case.
    if (transport.count(lower) == 0) names.push_back(name);
  }
  return names;
}

TEST_F(WyreformHttpClientTest, PostsAMessageAndReadsTheReply) {
  UpdateUploadStateRequest request;
  request.set_state(UpdateUploadStateRequest::START);
  request.set_uploader_id("machine-1");
  std::string bytes;
  // The buffer is sized first and then filled in place. The partial serializer does not require
  // every required field to be set.
  bytes.resize(request.ByteSize());
  ASSERT_TRUE(request.SerializePartialToArray(&bytes[0], static_cast<int>(bytes.size())));

  WyreformHttpClient client(nullptr, Url("/upzk/uploadstate").c_str(), BandwidthManager::kUnmanaged);
  ASSERT_EQ(HTTPCLIENT_OK, client.send_wyreform(bytes.data(), static_cast<int>(bytes.size()), false));
  EXPECT_EQ(200, client.get_response_code());
  UploadResponse reply;
  ASSERT_TRUE(reply.ParseFromArray(client.get_response_body().data(),
                                   static_cast<int>(client.get_response_body().size())));
  EXPECT_EQ(UploadResponse::UPDATE_UPLOAD_STATE_RESPONSE, reply.response_type());

  Json::Value requests = Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0]["method"].asString());
  // The client must add exactly these two headers, in this order, and nothing else.
  EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type"}), OwnHeaders(requests[0]));
  std::string value;
  RequestHeader(requests[0], "Content-Type", &value);
  EXPECT_EQ("application/x-korvane-wyreform", value);
  RequestHeader(requests[0], "Authorization", &value);
  EXPECT_EQ("Bearer " + AccessToken(), value);
}

// The empty "Expect" keeps the transport from holding a large body back
// until the server agrees to take it.
TEST_F(WyreformHttpClientTest, ALargeBodyGoesWithoutWaitingForConsent) {
  AddRule(R"({"path": "/sink", "status": 200})");
  // 2 << 20 is 2097152 bytes, large enough that a transport might otherwise wait for consent
  // before sending.
  std::string body(2 << 20, 'm');
  WyreformHttpClient client(nullptr, Url("/sink").c_str(), BandwidthManager::kUnmanaged);
  ASSERT_EQ(HTTPCLIENT_OK, client.send_wyreform(body.data(), static_cast<int>(body.size()), false));
  Json::Value requests = Requests();
  ASSERT_EQ(1u, requests.size());
  // The header must be absent from the recorded request altogether.
  EXPECT_FALSE(RequestHeader(requests[0], "Expect"));
  EXPECT_EQ(static_cast<int>(body.size()), requests[0]["body_length"].asInt());
}

TEST_F(WyreformHttpClientTest, HandsOnFailures) {
  ExpectedErrors expected({"Don't retry this request", "Failed with code"});
  AddRule(R"({"path": "/gone", "status": 404})");
  TraceCapture traces;
  WyreformHttpClient client(nullptr, Url("/gone").c_str(), BandwidthManager::kUnmanaged);
  EXPECT_EQ(HTTPCLIENT_FAILURE, client.send_wyreform("x", 1, false));
  EXPECT_EQ(404, client.get_response_code());
  // The 404 also has to leave this trace exactly once.
  EXPECT_EQ(1u, traces.Count("Failed with code 2"));
}

// One object posts one message after the other to its address.
TEST_F(WyreformHttpClientTest, SendsSeveralMessages) {
  AddRule(R"({"path": "/sink", "status": 200, "body": "ok"})");
  WyreformHttpClient client(nullptr, Url("/sink").c_str(), 1);
  for (const std::string& body : {std::string("first"), std::string("second")}) {
    ASSERT_EQ(HTTPCLIENT_OK, client.send_wyreform(body.data(), static_cast<int>(body.size()), false));
    EXPECT_EQ("ok", client.get_response_body());
  }
  Json::Value requests = Requests();
  ASSERT_EQ(2u, requests.size());
  // "second" is 6 bytes long, so the second request carried the second body.
  EXPECT_EQ(6, requests[1]["body_length"].asInt());
}

}  // namespace
