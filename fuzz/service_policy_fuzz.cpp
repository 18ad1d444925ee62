// A reply body as the message-upload base reads it: parsed into the reply
// envelope, its client policy applied to the configuration (pauses, caps,
// switches, the analytics address through the filter of service values),
// and the client state's override values applied through the same filter.
// Whatever the bytes, the pauses stay within a day and every stored value
// is one the filter admits.
#include <cstdint>
#include <string>

#include "Core/ClientStateValues.h"
#include "Core/upload/ServerProcessorWyreformUpload.h"
#include "app/config/ConfigManager.h"
#include "app/config/OverrideKeys.h"
#include "fuzz/FuzzCheck.h"
#include "messages/upload.pb.h"

namespace {

using wireless_pellis_zephrin::UploadResponse;

// The reply handling without a thread or a wait: a service pause is
// noted, never slept.
class ReplyReader : public ServerProcessorWyreformUpload {
 public:
  ReplyReader() : ServerProcessorWyreformUpload("ReplyReader", 1, 1) {}
  bool Read(const uint8_t* data, size_t size, UploadResponse& response) {
    return handleCommonResponse(reinterpret_cast<const char*>(data), static_cast<int>(size), response);
  }

 protected:
  bool handleWyreformResponse(KorvaneWyreformWrapper*, const char*, int, int) override { return false; }
  bool waitOrShutdown(int) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  if (TheConfig == nullptr) TheConfig = new ConfigManager();
  static ReplyReader reader;

  UploadResponse response;
  reader.Read(data, size, response);
  if (response.has_clientstate_response() && response.clientstate_response().has_override_config())
    TheConfig->ApplyOverrideConfig(response.clientstate_response().override_config(),
                                   ClientStateValues::kServicePriority);

  FUZZ_CHECK(TheConfig->GetServerUploadPauseSeconds() >= 0);
  FUZZ_CHECK(TheConfig->GetServerUploadPauseSeconds() <= ConfigManager::kMaxServerPauseSeconds);
  FUZZ_CHECK(TheConfig->GetServerDownloadPauseSeconds() <= ConfigManager::kMaxServerPauseSeconds);
  std::string analytics = OverrideKeys::GetString("AnalyticsUrl");
  FUZZ_CHECK(analytics == OverrideKeys::Default("AnalyticsUrl") || OverrideKeys::HttpsOnServiceHost(analytics, false));
  for (const char* key : {"MusicUploadThreads", "SampleUploadThreads", "MusicDownloadThreads"}) {
    int threads = OverrideKeys::GetInt(key);
    FUZZ_CHECK(threads >= 1 && threads <= 8);
  }
  FUZZ_CHECK(OverrideKeys::GetString("OAuthTokenUrl") == OverrideKeys::Default("OAuthTokenUrl"));
  FUZZ_CHECK(OverrideKeys::GetInt("ExponentialRetryStartSeconds") >= 1);
  return 0;
}
