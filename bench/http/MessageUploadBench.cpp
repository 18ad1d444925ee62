// A timed driver: one 2 MB serialised request (a metadata request of many
// tracks) posted through the message-upload base, beside
// `curl --data-binary` of the same bytes to the same endpoint of the local
// test service over HTTPS, best of a few runs each. Message posts are
// capped at the configuration's upload rate (at most 20000 kbps), so curl
// runs twice: with that cap (`--limit-rate`) and without. Prints the times
// and the ratios.
//   bench_message_upload [runs]
#include "Core/HttpClients/BandwidthManager.h"
#include "Core/upload/ServerProcessorWyreformUpload.h"
#include "app/config/ConfigManager.h"
#include "bench/support/Curl.h"
#include "messages/locker.pb.h"
#include "messages/upload.pb.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerService.h"
#include "tests/support/locker/SignedInService.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Wall time in seconds since `since`. It uses the steady clock, so changes to the system clock
// cannot skew a run.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Posts each task once and notes whether the reply came.
class OneShotUpload : public ServerProcessorWyreformUpload {
 public:
  OneShotUpload() : ServerProcessorWyreformUpload("OneShotUpload", 1, 1) {}
  using ServerProcessorWyreformUpload::processWyreformMessage;
  // Set only by the reply handler, and read by main after the post to tell a reply from none. Each
  // run builds a new processor, so the flag starts false.
  bool answered = false;

 protected:
  // Called with the reply. The flag is the only thing it records; the reply's arguments are
  // ignored.
  bool handleWyreformResponse(KorvaneWyreformWrapper*, const char*, int, int) override {
    answered = true;
    return false;
  }
};

wireless_pellis_zephrin::UploadMetadataRequest* TwoMegabyteRequest() {
  auto* request = new wireless_pellis_zephrin::UploadMetadataRequest();
  request->set_uploader_id("bench-machine");
  // ByteSize is taken afresh before each track, so tracks are added until the request reaches 2 <<
  // 20 = 2,097,152 bytes. It ends past that by less than one track.
  for (int i = 0; request->ByteSize() < (2 << 20); ++i) {
    wireless_pellis_zephrin::Track* track = request->add_track();
    track->set_client_id("client-" + std::to_string(i));
    track->set_title("A title long enough to look like a real one " + std::to_string(i));
    track->set_artist("Some Artist");
    track->set_album("Some Album of the Bench");
    track->set_comment(std::string(180, 'c'));
    // Track numbers run from 1 to 20 and then start again.
    track->set_track_number(i % 20 + 1);
    track->set_duration_millis(180000 + i);
  }
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 5;
  EngineTestConfig& config = EngineTestConfig::Get();
  LockerService locker;
  const std::string token = StartSignedInService(locker);
  // Without a sign-in token neither client could authorise, so the bench exits with 1 before
  // timing anything.
  if (token.empty()) return 1;
  // A rule for path /sink with status 200 is sent through the local service's control call, so
  // both clients post to the same endpoint.
  Json::Value sink(Json::objectValue);
  sink["path"] = "/sink";
  sink["status"] = 200;
  locker.Control("rules", sink);
  const std::string url = locker.HttpsUrl() + "/sink";

  std::unique_ptr<wireless_pellis_zephrin::UploadMetadataRequest> prototype(TwoMegabyteRequest());
  const std::string bytes = prototype->SerializePartialAsString();
  const std::string file = config.ScratchFolder() + "/request.bin";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // curl reads it through --data-binary @file.
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  // Kilobits per second become bytes per second, divided before multiplied: 20000 kbps gives 2500
  // × 1024 = 2,560,000 bytes/s.
  const unsigned cap = TheConfig->GetEffectiveUploadBandwidthKbps() / 8 * 1024;
  std::vector<std::string> curlCommand = benchcurl::Command(
      config.ConfigFolder() + "/roots.pem",
      {"-o", "/dev/null", "-H", "Content-Type: application/x-korvane-wyreform", "-H", "Authorization: Bearer " + token,
       "--data-binary", "@" + file, url + "?version=1"});
  std::vector<std::string> cappedCommand = curlCommand;
  // --limit-rate and the cap go in at position 1, after the command's first element. The rest
  // matches the uncapped command.
  cappedCommand.insert(cappedCommand.begin() + 1, {"--limit-rate", std::to_string(cap)});

  // Best times start at 1e9 so that the first run replaces each one.
  double ours = 1e9, curl = 1e9, cappedCurl = 1e9;
  for (int run = 0; run < runs; ++run) {
    {
      OneShotUpload processor;
      // Each run builds a fresh 2 MB request. Building it falls outside the timed span, which
      // starts on the next line.
      auto* task = new KorvaneWyreformWrapper(url, 0, TwoMegabyteRequest(), false);
      Clock::time_point start = Clock::now();
      processor.processWyreformMessage(task, BandwidthManager::kUnmanaged);
      double took = Seconds(start);
      // A post with no reply ends the bench with 1 instead of recording a time.
      if (!processor.answered) return 1;
      ours = std::min(ours, took);
    }
    {
      Clock::time_point start = Clock::now();
      if (!benchcurl::Run(cappedCommand)) return 1;
      cappedCurl = std::min(cappedCurl, Seconds(start));
    }
    {
      Clock::time_point start = Clock::now();
      if (!benchcurl::Run(curlCommand)) return 1;
      curl = std::min(curl, Seconds(start));
    }
  }
  // Ratios are ours over curl's, so above 1 the message-upload base is slower. For example, 900 ms
  // against 750 ms gives 1.20.
  printf("%zu-byte request, best of %d runs; upload cap %u bytes/s\n", bytes.size(), runs, cap);
  printf("message-upload base        %8.1f ms\n", ours * 1000);
  printf("curl --limit-rate (same cap) %6.1f ms   ratio %.2f\n", cappedCurl * 1000, ours / cappedCurl);
  printf("curl without a cap         %8.1f ms   ratio %.2f\n", curl * 1000, ours / curl);
  // Reached only when every run succeeded; the early returns skip it.
  locker.Stop();
  return 0;
}
