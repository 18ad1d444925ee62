/*
 * Tests how the bandwidth manager splits the configured upload rate among registered transfers by
 * priority. CapRecorder stands in for an HTTP client and records each cap the manager pushes to
 * it. The fixture loads the engine configuration once per suite and resets the allowed rate before
 * each test. Every test uses the same process-wide manager, so registrations left open in one test
 * would shift the shares seen by the next.
 */
#include "Core/HttpClients/BandwidthManager.h"

#include "Core/HttpClients/HttpClient.h"
#include "app/config/ConfigManager.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/locker/EngineTestConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps the upload caps the manager sets.
class CapRecorder : public HttpClient {
 public:
  void init(const char*, const char*) override {}
  void reset() override {}
  void clear_response() override {}
  HttpClientReturnCode perform(bool) override { return HTTPCLIENT_OK; }
  bool add_body(const char*, long) override { return true; }
  bool add_body_input_stream(HttpClientInputStream*, int64_t) override { return true; }
  void add_header(const char*, const char*) override {}
  void set_device_id(const char*) override {}
  void set_content_type(const char*) override {}
  // Caps are appended in order, so a test can check both the first share and any later lowering.
  void set_max_upload_speed(int64_t bytesPerSecond) override { caps.push_back(bytesPerSecond); }
  void set_max_download_speed(int64_t) override {}
  void set_timeout(int64_t) override {}
  long get_response_code() override { return 0; }
  std::string& get_response_body() override { return _body; }
  HttpHeaderMap& get_response_headers() override { return _headers; }
  double get_upload_speed() override { return 0; }
  double get_download_speed() override { return 0; }

  std::vector<int64_t> caps;

 private:
  std::string _body;
  HttpHeaderMap _headers;
};

class BandwidthManagerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { EngineTestConfig::Get().LoadConfig(); }
  // 1000 kbps: 128000 bytes per second to share.
  void SetUp() override { TheConfig->SetUserAllowedBandwidthKbps(1000); }

  BandwidthManager& manager = BandwidthManager::instance();
};

TEST_F(BandwidthManagerTest, ASingleTransferTakesTheWholeRate) {
  for (int priority : {1, 7}) {
    BandwidthManager::Registration registration(priority);
    CapRecorder client;
    {
      BandwidthManager::ScopedRegistration share(&registration, &client);
    }
    // Alone, a transfer's priority is the whole total, so priority 1 and priority 7 each get the
    // full 128000.
    EXPECT_EQ(std::vector<int64_t>{128000}, client.caps);
  }
}

// The second transfer gets its share at once; the first is lowered at its
// next update, and is not raised again when the second ends.
TEST_F(BandwidthManagerTest, SharesByPriorityAndOnlyLowers) {
  BandwidthManager::Registration first(1), second(3);
  CapRecorder firstClient, secondClient;
  BandwidthManager::ScopedRegistration firstShare(&first, &firstClient);
  EXPECT_EQ(std::vector<int64_t>{128000}, firstClient.caps);
  {
    BandwidthManager::ScopedRegistration secondShare(&second, &secondClient);
    // Priority 3 of a total of 4 gives 128000 * 3 / 4 = 96000 at once.
    EXPECT_EQ(std::vector<int64_t>{96000}, secondClient.caps);
    manager.updateAllocation(&first);
    manager.updateAllocation(&first);
    // The first transfer's share is 128000 * 1 / 4 = 32000. The repeated update adds no entry, so
    // an unchanged cap is not pushed again.
    EXPECT_EQ((std::vector<int64_t>{128000, 32000}), firstClient.caps);
  }
  manager.updateAllocation(&first);
  // Alone again, the first transfer could take 128000, but its allocation stays at 32000 because
  // updates only lower it.
  EXPECT_EQ((std::vector<int64_t>{128000, 32000}), firstClient.caps);
  EXPECT_EQ(32000, first.allocated);
}

TEST_F(BandwidthManagerTest, UnmanagedClientsKeepTheirCaps) {
  BandwidthManager::Registration registration(BandwidthManager::kUnmanaged);
  CapRecorder client;
  {
    BandwidthManager::ScopedRegistration share(&registration, &client);
    // An unmanaged registration gets no cap at registration or on update, and its priority is not
    // raised to 1.
    manager.updateAllocation(&registration);
  }
  EXPECT_TRUE(client.caps.empty());
  EXPECT_EQ(BandwidthManager::kUnmanaged, registration.priority);
}

// A priority below 1 would take nothing, or a negative share, or leave a
// total of 0 to divide by: it counts as 1.
TEST_F(BandwidthManagerTest, PrioritiesBelowOneCountAsOne) {
  BandwidthManager::Registration zero(0), negative(-5);
  EXPECT_EQ(1, zero.priority);
  EXPECT_EQ(1, negative.priority);
  CapRecorder zeroClient, negativeClient;
  BandwidthManager::ScopedRegistration zeroShare(&zero, &zeroClient);
  BandwidthManager::ScopedRegistration negativeShare(&negative, &negativeClient);
  // The zero registration alone gets 128000. The negative one, counted as 1, gets 128000 / 2 =
  // 64000, while the first is not lowered because no update ran.
  EXPECT_EQ(std::vector<int64_t>{128000}, zeroClient.caps);
  EXPECT_EQ(std::vector<int64_t>{64000}, negativeClient.caps);
}

TEST_F(BandwidthManagerTest, UnbalancedUnregistrationIsReportedAndSurvived) {
  ExpectedErrors expected("Assertion failure <total_priority_ >= 0>");
  BandwidthManager::Registration stray(2);
  TraceCapture traces;
  // Unregistering a registration that was never added drives the total to -2. This logs the
  // assertion once, and the manager keeps running.
  manager.unregisterConsumer(&stray);
  EXPECT_EQ(1u, traces.Count("Assertion failure <total_priority_ >= 0>"));
  // Registered now, it brings the total back to 0, of which it gets no
  // share.
  CapRecorder client;
  manager.registerConsumer(&stray, &client);
  EXPECT_TRUE(client.caps.empty());

  BandwidthManager::Registration fresh(1);
  CapRecorder freshClient;
  {
    BandwidthManager::ScopedRegistration share(&fresh, &freshClient);
  }
  // With a total of 1, the fresh transfer takes the full rate, which shows the earlier imbalance
  // left no lasting damage.
  EXPECT_EQ(std::vector<int64_t>{128000}, freshClient.caps);
}

}  // namespace
