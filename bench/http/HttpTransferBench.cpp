// A timed driver: a 100 MB streamed PUT and a 100 MB GET through the HTTP
// layer beside the curl command (curl -T, curl -o) on the same local test
// service, over HTTPS, best of a few runs each. The GET is measured twice:
// into the response body in memory (what the plain client does), and
// written out as it arrives (what the file download client does, and what
// `curl -o /dev/null` does). Then small message POSTs
// per second, each on a fresh TLS connection, beside one curl command per
// POST. Prints one line per measurement and the ratios.
//   bench_http [megabytes] [runs] [posts]
#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/CurlHttpClientImpl.h"
#include "Core/HttpClients/HttpClientInputStream.h"
#include "Core/HttpClients/WyreformHttpClient.h"
#include "app/config/ConfigManager.h"
#include "bench/support/Curl.h"
#include "tests/support/locker/SignedInService.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerService.h"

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

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The upload body, read from a file as the music upload does.
class FileStream : public HttpClientInputStream {
 public:
  explicit FileStream(const std::string& path) : _file(fopen(path.c_str(), "rb")) {}
  ~FileStream() override {
    if (_file != nullptr) fclose(_file);
  }
  int32_t read(void* buffer, size_t length) override {
    size_t n = fread(buffer, 1, length, _file);
    return n > 0 ? static_cast<int32_t>(n) : (ferror(_file) ? -1 : 0);
  }
  int32_t seek(size_t offset) override { return fseek(_file, static_cast<long>(offset), SEEK_SET); }
  int64_t get_length() override { return -1; }
  const QelFilePath& get_path() override { return _path; }
  size_t get_size() override { return 0; }
  QelFilePath complete_as_file_path(size_t*) override { return QelFilePath(); }

 private:
  FILE* _file;
  QelFilePath _path;
};

// Writes the body out as it arrives, as the file download client does,
// here to /dev/null like `curl -o /dev/null`.
class WritingClient : public CurlHttpClientImpl {
 public:
  WritingClient() : CurlHttpClientImpl(nullptr, BandwidthManager::kUnmanaged), _out(fopen("/dev/null", "wb")) {}
  ~WritingClient() override { fclose(_out); }
  size_t written = 0;

 protected:
  size_t append_response(const void* data, size_t length) override {
    written += length;
    return fwrite(data, 1, length, _out);
  }

 private:
  FILE* _out;
};

void Report(const char* what, double ours, double curl, const char* unit) {
  printf("%-34s %10.1f %s   curl %10.1f %s   ratio %.2f\n", what, ours, unit, curl, unit, ours / curl);
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? atol(argv[1]) : 100;
  const int runs = argc > 2 ? atoi(argv[2]) : 3;
  const int posts = argc > 3 ? atoi(argv[3]) : 100;
  EngineTestConfig& config = EngineTestConfig::Get();
  LockerService locker;
  const std::string token = StartSignedInService(locker);
  if (token.empty()) return 1;
  const std::string roots = config.ConfigFolder() + "/roots.pem";
  const std::string base = locker.HttpsUrl();
  Json::Value sink(Json::objectValue);
  sink["path"] = "/sink";
  sink["status"] = 200;
  locker.Control("rules", sink);

  const size_t size = static_cast<size_t>(megabytes) << 20;
  const std::string body = config.ScratchFolder() + "/body.bin";
  {
    std::ofstream out(body, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (long i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  Json::Value track(Json::objectValue);
  track["title"] = "bench";
  track["audio_path"] = body;
  std::string trackId = locker.Control("tracks", track)["id"].asString();
  std::unique_ptr<CurlHttpClientImpl> locate(CurlHttpClientImpl::Create(nullptr, BandwidthManager::kUnmanaged));
  locate->init((base + "/music/export?songid=" + trackId + "&version=2").c_str(), "GET");
  locate->set_device_id("vexa:bench");
  if (locate->perform(false) != HTTPCLIENT_OK) return 1;
  std::string answer = locate->get_response_body();
  size_t urlStart = answer.find("\"url\": \"") + 8;
  const std::string download = answer.substr(urlStart, answer.find('"', urlStart) - urlStart) + "&targetkbps=320";

  double ourPut = 1e9, curlPut = 1e9, ourGet = 1e9, ourWrittenGet = 1e9, curlGet = 1e9;
  for (int run = 0; run < runs; ++run) {
    {
      FileStream stream(body);
      std::unique_ptr<CurlHttpClientImpl> client(CurlHttpClientImpl::Create(nullptr, BandwidthManager::kUnmanaged));
      client->init((base + "/sink").c_str(), "PUT");
      client->add_body_input_stream(&stream, static_cast<int64_t>(size));
      Clock::time_point start = Clock::now();
      if (client->perform(false) != HTTPCLIENT_OK) return 1;
      ourPut = std::min(ourPut, Seconds(start));
    }
    {
      Clock::time_point start = Clock::now();
      if (!benchcurl::Run(benchcurl::Command(roots, {"-o", "/dev/null", "-T", body, base + "/sink"}))) return 1;
      curlPut = std::min(curlPut, Seconds(start));
    }
    {
      std::unique_ptr<CurlHttpClientImpl> client(CurlHttpClientImpl::Create(nullptr, BandwidthManager::kUnmanaged));
      client->init(download.c_str(), "GET");
      Clock::time_point start = Clock::now();
      if (client->perform(false) != HTTPCLIENT_OK || client->get_response_body().size() != size) return 1;
      ourGet = std::min(ourGet, Seconds(start));
    }
    {
      WritingClient client;
      client.init(download.c_str(), "GET");
      Clock::time_point start = Clock::now();
      if (client.perform(false) != HTTPCLIENT_OK || client.written != size) return 1;
      ourWrittenGet = std::min(ourWrittenGet, Seconds(start));
    }
    {
      Clock::time_point start = Clock::now();
      if (!benchcurl::Run(benchcurl::Command(roots, {"-o", "/dev/null", download}))) return 1;
      curlGet = std::min(curlGet, Seconds(start));
    }
  }
  const std::string message(200, 'm');
  Clock::time_point start = Clock::now();
  for (int i = 0; i < posts; ++i) {
    WyreformHttpClient client(nullptr, (base + "/sink").c_str(), BandwidthManager::kUnmanaged);
    if (client.send_wyreform(message.data(), static_cast<int>(message.size()), false) != HTTPCLIENT_OK) return 1;
  }
  double ourPosts = posts / Seconds(start);
  const int curlPosts = std::max(1, posts / 4);
  start = Clock::now();
  for (int i = 0; i < curlPosts; ++i) {
    if (!benchcurl::Run(
            benchcurl::Command(roots, {"-o", "/dev/null", "-H", "Content-Type: application/x-korvane-wyreform",
                                       "--data-binary", message, base + "/sink"})))
      return 1;
  }
  double curlRate = curlPosts / Seconds(start);

  printf("%ld MB, best of %d runs; %d small POSTs (curl: %d, one process each)\n", megabytes, runs, posts, curlPosts);
  Report("streamed PUT (MB/s)", megabytes / ourPut, megabytes / curlPut, "MB/s");
  Report("GET into memory (MB/s)", megabytes / ourGet, megabytes / curlGet, "MB/s");
  Report("GET written out (MB/s)", megabytes / ourWrittenGet, megabytes / curlGet, "MB/s");
  Report("small POSTs, fresh TLS each (/s)", ourPosts, curlRate, "/s ");
  locker.Stop();
  return 0;
}
