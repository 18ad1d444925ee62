#include "Core/download/ExportTrackIdsProcessor.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/HttpClients/WyreformHttpClient.h"
#include "Core/download/ExportTrackIdsRequest.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "messages/download.pb.h"

#include <climits>
#include <memory>
#include <string>

using wireless_pellis_zephrin::GetTracksToExportRequest;
using wireless_pellis_zephrin::GetTracksToExportResponse;

const char ExportTrackIdsProcessor::kListingDescription[] = "Song list";

const int ExportTrackIdsProcessor::kPageAttempts;

ExportTrackIdsProcessor::ExportTrackIdsProcessor(FileServer& fileServer, int pageAttempts)
    : ProcessorWithTaskQueue("ExportTrackIdsProcessor", 1, 4096),
      _fileServer(fileServer),
      _pageAttempts(pageAttempts) {}

ExportTrackIdsProcessor::~ExportTrackIdsProcessor() {
  QEL_TRACE(QEL_TRACE_INFO, "%s: queued task=%d  - queue full pct=%.1f %%  - avg queue size=%.1f", Name().c_str(),
            GetQueuedTaskCount(), GetQueueFullPercent(), GetAverageQueueSize());
}

void ExportTrackIdsProcessor::ProcessTask(TaskState* task) {
  std::unique_ptr<TaskState> owned(task);
  const ExportTrackIdsRequest* request = dynamic_cast<const ExportTrackIdsRequest*>(task);
  if (request == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: not an export request, dropped", Name().c_str());
    return;
  }
  processExportTrackIdsRequest(*request);
}

void ExportTrackIdsProcessor::processExportTrackIdsRequest(const ExportTrackIdsRequest& request) {
  for (int pause; (pause = TheConfig->GetServerDownloadPauseSeconds()) > 0 && !MustShutdown();) {
    QEL_TRACE(QEL_TRACE_INFO, "Server Policy set to pause downloads for %d seconds", pause);
    TimedWaitMustShutdown(pause);
  }
  if (!TheConfig->GetExportMusic()) return;
  TheConfig->SetDownloadListingFailed(false);

  FileDatabase& database = *_fileServer.GetDatabase();
  const std::string clientId = TheConfig->GetDeviceId();
  const std::string url = ServiceAddresses::Get("MusicDownloadExportIdsUrl");
  std::string continuationToken;
  // Every page of one listing asks after the same marker: the marker stored
  // after a page already covers the pages still to come, which asked after
  // it would be answered as nothing new.
  const int64_t marker = request.purchasesOnly ? TheConfig->GetDownloadPurchasedIncrementalServerToken()
                                               : TheConfig->GetDownloadAllIncrementalServerToken();
  const int64_t updatedMin = request.incremental && marker < INT64_MAX ? marker + 1 : 0;

  while (!MustShutdown()) {
    GetTracksToExportRequest page;
    page.set_client_id(clientId);
    page.set_continuation_token(continuationToken);
    page.set_export_type(request.purchasesOnly ? GetTracksToExportRequest::PURCHASED_AND_PROMOTIONAL
                                               : GetTracksToExportRequest::ALL);
    page.set_updated_min(updatedMin);
    std::string body;
    page.SerializeToString(&body);

    // Sent with the back-off of every other service request: a page the
    // service does not answer in time, or answers with a failure that may
    // pass, is asked for again, a bounded number of times.
    WyreformHttpClient client(this, url.c_str(), BandwidthManager::kUnmanaged);
    client.set_attempt_limit(_pageAttempts);
    if (client.send_wyreform(body.data(), static_cast<int>(body.size()), true) != HTTPCLIENT_OK) {
      // A stop aborts the page in flight: the listing was cut, not refused,
      // and stays marked as running so that the next start lists again.
      if (MustShutdown()) return;
      QEL_TRACE(QEL_TRACE_ERROR, "The export ids request failed");
      failListing(request.purchasesOnly, marker, XFILE_DOWNLOAD_NO_RESPONSE);
      return;
    }
    if (client.get_response_code() == 304) {
      TheConfig->SetExportMusic(false);
      TheConfig->SetDownloadMusic(false);
      QEL_TRACE(QEL_TRACE_INFO, "Server returned 304 - Nothing modified");
      return;
    }
    // A reply the listing cannot go on from ends it; left set, "ExportMusic"
    // would keep the download queue waiting for pages that never come.
    GetTracksToExportResponse reply;
    if (!reply.ParseFromString(client.get_response_body())) {
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to parse response");
      failListing(request.purchasesOnly, marker, XFILE_DOWNLOAD_PARSE_ERROR);
      return;
    }
    if (reply.status() != GetTracksToExportResponse::OK) {
      QEL_TRACE(QEL_TRACE_ERROR, "The export ids request was refused with status %d", static_cast<int>(reply.status()));
      failListing(request.purchasesOnly, marker, XFILE_DOWNLOAD_BAD_RESPONSE);
      return;
    }

    continuationToken = reply.continuation_token();
    QEL_TRACE(QEL_TRACE_DEBUG, "Download_track_info_size=%d has_continuation_token=%d continuation_token=%s",
              reply.download_track_info_size(), reply.has_continuation_token() ? 1 : 0,
              reply.has_continuation_token() ? reply.continuation_token().c_str() : "none");
    for (int i = 0; i < reply.download_track_info_size(); ++i) {
      if (MustShutdown()) return;
      QEL_TRACE(QEL_TRACE_DEBUG, "i=%d title=%s", i, reply.download_track_info(i).title().c_str());
      database.AddSongToDownload(reply.download_track_info(i));
    }
    if (MustShutdown()) return;
    if (request.purchasesOnly)
      TheConfig->SetDownloadPurchasedIncrementalServerToken(reply.updated_min());
    else
      TheConfig->SetDownloadAllIncrementalServerToken(reply.updated_min());
    if (continuationToken.empty()) {
      TheConfig->SetExportMusic(false);
      QEL_TRACE(QEL_TRACE_INFO, "Finished exporting");
      return;
    }
  }
}

void ExportTrackIdsProcessor::failListing(bool purchasesOnly, int64_t marker, FileTransferStatus outcome) {
  // The marker of a page already covers the pages this listing never got:
  // it goes back, so that the next incremental listing asks for them.
  if (purchasesOnly)
    TheConfig->SetDownloadPurchasedIncrementalServerToken(marker);
  else
    TheConfig->SetDownloadAllIncrementalServerToken(marker);
  _fileServer.GetDatabase()->AddDownloadedFailedSong(kListingDescription, outcome);
  // Set before the listing is marked as over, so that the download queue,
  // which ends once it is, finds the download failed.
  TheConfig->SetDownloadListingFailed(true);
  TheConfig->SetExportMusic(false);
  TheConfig->SetDownloadMusic(false);
}
