// The two large bodies the client handles: a metadata request for a whole
// library (built, sized, written, read back) and an export page, read into
// one message that is reused page after page as the download listing does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/MetadataRequest.h"
#include "messages/download.pb.h"
#include "messages/locker.pb.h"
#include "messages/upload.pb.h"

namespace {

using namespace wireless_pellis_zephrin;

// 10,000 tracks stand for a whole library; every benchmark reports items as tracks, so rates read
// as tracks per second.
constexpr int kTracks = 10000;
constexpr int kExportEntries = 5000;

// The string is pre-sized to exactly ByteSize, so the write fills it with no slack; the partial
// form skips the check that required fields are set.
std::string WriteRequest(UploadMetadataRequest* request) {
  std::string bytes(static_cast<size_t>(request->ByteSize()), '\0');
  request->SerializePartialToArray(&bytes[0], static_cast<int>(bytes.size()));
  return bytes;
}

void BM_MetadataRequestBuild(benchmark::State& state) {
  // The request lives inside the loop, so building every track and destroying the request are both
  // timed.
  for (auto _ : state) {
    UploadMetadataRequest request;
    benchmessages::FillRequest(kTracks, request);
    benchmark::DoNotOptimize(request.track_size());
  }
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_MetadataRequestBuild)->Unit(benchmark::kMillisecond);

void BM_MetadataRequestByteSize(benchmark::State& state) {
  UploadMetadataRequest request;
  benchmessages::FillRequest(kTracks, request);
  // The request is filled once outside the loop; only the size walk over its 10,000 tracks is
  // timed.
  for (auto _ : state) benchmark::DoNotOptimize(request.ByteSize());
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_MetadataRequestByteSize)->Unit(benchmark::kMillisecond);

// Sizing and writing, as a request is sent.
void BM_MetadataRequestSerialise(benchmark::State& state) {
  UploadMetadataRequest request;
  benchmessages::FillRequest(kTracks, request);
  std::vector<char> buffer(static_cast<size_t>(request.ByteSize()));
  for (auto _ : state) {
    // Sizing is redone each iteration so the timing covers size and write together, as when a
    // request is sent; the buffer itself was sized once before the loop.
    const int size = request.ByteSize();
    benchmark::DoNotOptimize(request.SerializePartialToArray(buffer.data(), size));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_MetadataRequestSerialise)->Unit(benchmark::kMillisecond);

void BM_MetadataRequestParse(benchmark::State& state) {
  UploadMetadataRequest request;
  benchmessages::FillRequest(kTracks, request);
  const std::string bytes = WriteRequest(&request);
  for (auto _ : state) {
    // A fresh message per iteration puts the allocation of every track and string in the timed
    // region, unlike the reused export page below.
    UploadMetadataRequest parsed;
    benchmark::DoNotOptimize(parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_MetadataRequestParse)->Unit(benchmark::kMillisecond);

void BM_ExportPageParseReused(benchmark::State& state) {
  GetTracksToExportResponse page;
  page.set_status(GetTracksToExportResponse::OK);
  page.set_continuation_token("continuation-token-0123456789");
  page.set_updated_min(1300000000000000LL);
  for (int i = 0; i < kExportEntries; ++i) {
    DownloadTrackInfo* info = page.add_download_track_info();
    // For i = 7 the id ends in 100000000007; the offset keeps all 5000 suffixes at 12 digits, so
    // every id has the same length.
    info->set_id("5f2a9c1e-0000-4000-8000-" + std::to_string(100000000000LL + i));
    info->set_title("Title of track " + std::to_string(i));
    info->set_album("Album " + std::to_string(i % 900));
    info->set_album_artist("Album Artist " + std::to_string(i % 500));
    info->set_artist("Artist " + std::to_string(i % 500));
    info->set_track_number(1 + i % 14);
    info->set_track_size(6000000 + i);
    info->set_disc_number(1);
    info->set_total_disc_count(1);
  }
  const std::string bytes = page.SerializeAsString();
  // Declared outside the loop, so each parse after the first goes into a message that already held
  // the previous page.
  GetTracksToExportResponse reused;
  for (auto _ : state) {
    benchmark::DoNotOptimize(reused.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.SetItemsProcessed(state.iterations() * kExportEntries);
}
BENCHMARK(BM_ExportPageParseReused)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
