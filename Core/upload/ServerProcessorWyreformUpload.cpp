/*
 * Runs each queued service request through one send loop. processWyreformMessage serialises the
 * task's message once, posts it with WyreformHttpClient, and passes each status-200 body to the
 * subclass's handleWyreformResponse, which decides whether to send again. Subclasses call
 * handleCommonResponse first, which parses the UploadResponse, applies its client policy to the
 * configuration and waits out an upload pause through waitOrShutdown.
 */
#include "Core/upload/ServerProcessorWyreformUpload.h"

#include "Core/ClientStateValues.h"
#include "Core/HttpClients/BandwidthManager.h"
#include "Core/HttpClients/WyreformHttpClient.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/RandomUtils.h"
#include "app/config/ConfigManager.h"
#include "app/config/OverrideKeys.h"
#include "app/records/PeerSignals.h"
#include "messages/upload.pb.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using wireless_pellis_zephrin::ClientPolicy;
using wireless_pellis_zephrin::UploadResponse;

namespace {

// A retry delay from the configuration: a value below one second would
// turn the back-off into a tight loop of requests.
int64_t AtLeastOneSecond(int seconds) { return std::max<int64_t>(seconds, 1); }

}  // namespace

ServerProcessorWyreformUpload::ServerProcessorWyreformUpload(const std::string& name, int threadsCount,
                                                             int maxPendingQueue)
    : ProcessorWithTaskQueue(name, threadsCount, maxPendingQueue) {}

// A task that is not a KorvaneWyreformWrapper is deleted unsent.
void ServerProcessorWyreformUpload::ProcessTask(TaskState* task) {
  KorvaneWyreformWrapper* request = dynamic_cast<KorvaneWyreformWrapper*>(task);
  if (request == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s was given a task that is no service request", Name().c_str());
    delete task;
    return;
  }
  processWyreformMessage(request, BandwidthManager::kUnmanaged);
}

void ServerProcessorWyreformUpload::processWyreformMessage(KorvaneWyreformWrapper* task, int bandwidthPriority) {
  std::unique_ptr<KorvaneWyreformWrapper> owned(task);
  // Read for each task, so a changed override applies from the next request on.
  const int64_t maxDelay = AtLeastOneSecond(OverrideKeys::GetInt("ExponentialRetryMaxSeconds"));
  int64_t delay = AtLeastOneSecond(OverrideKeys::GetInt("ExponentialRetryStartSeconds"));
  if (!task->request) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: a request to %s without a message", Name().c_str(), task->url.c_str());
    return;
  }
  std::string url = task->url + "?version=1";

  int size = task->request->ByteSize();
  // At least one byte, so data() points into a buffer even when an empty message serialises to
  // zero bytes.
  std::vector<char> buffer(static_cast<size_t>(std::max(size, 1)));
  if (!task->request->SerializePartialToArray(buffer.data(), size)) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: the request to %s does not serialise", Name().c_str(), task->url.c_str());
    return;
  }

  WyreformHttpClient client(this, url.c_str(), bandwidthPriority);
  // Every return below deletes the task through owned; a failed send, a shutdown, a non-200 status
  // or a content handler each end it.
  for (int sendsLeft = kMaxSends;;) {
    if (client.send_wyreform(buffer.data(), size, task->retryTransport) != HTTPCLIENT_OK) return;
    if (MustShutdown()) return;
    // The reply to the last allowed send is not read: nothing could follow.
    if (--sendsLeft == 0) return;
    if (client.get_response_code() != 200) {
      QEL_TRACE(QEL_TRACE_DEBUG, "Non 200 Wyreform response");
      return;
    }
    const std::string& body = client.get_response_body();
    if (!handleWyreformResponse(task, body.data(), static_cast<int>(body.size()), task->context)) return;

    // Each retry sets the communication-problems flag; nothing here clears it.
    TheConfig->SetCommunicationProblems(true);
    QEL_TRACE(QEL_TRACE_DEBUG, "%s retrying in %d seconds", "ServerProcessorWyreformUpload::processWyreformMessage",
              static_cast<int>(delay));
    // Half the delay either way; a delay of one second has no room for it.
    int half = static_cast<int>(delay / 2);
    // With delay 8, half is 4 and the wait lies between 4 and 12 s; the next delay doubles the
    // jittered value (10 gives 20), capped at maxDelay. A retry after a service pause was waited
    // out still waits this back-off too.
    int64_t jittered = half > 0 ? delay + RandomUtils::IntInRange(-half, half) : delay;
    waitOrShutdown(static_cast<int>(std::min<int64_t>(jittered, INT32_MAX)));
    // Even after a shutdown woke the wait: the next send is abandoned by
    // the client, and the check after it ends the task.
    delay = std::min(2 * jittered, maxDelay);
  }
}

bool ServerProcessorWyreformUpload::handleCommonResponse(const char* data, int length, UploadResponse& response) {
  if (!response.ParseFromArray(data, length)) {
    QEL_TRACE(QEL_TRACE_ERROR, "ServerProcessorMetadataUpload failed to parse response");
    // What a broken reply left half-read must not pass for an answer.
    response.Clear();
    return false;
  }
  // Without a policy, or with one naming neither pause, the stored pause seconds stay as they
  // were.
  if (!response.has_policy()) return false;
  const ClientPolicy& clientPolicy = response.policy();

  // An abort returns before the policy's other values are applied.
  if (clientPolicy.has_abort() && clientPolicy.abort()) {
    QEL_TRACE(QEL_TRACE_INFO, "Server Policy set to ABORT");
    TheConfig->SetServerUploadPauseSeconds(kAbortPauseSeconds);
    TheConfig->SetServerDownloadPauseSeconds(kAbortPauseSeconds);
    PeerSignals::serviceInterrupted.Emit(PeerSignals::CRITICAL_ERROR_SERVER_ABORT);
    return false;
  }

  ClientStateValues::ApplyPolicy(clientPolicy);

  if (!clientPolicy.has_pause_uploads() && !clientPolicy.has_pause_downloads()) return false;
  QEL_ASSERT(clientPolicy.has_retry_in_minutes());
  // A retry_in_minutes of 5 gives 300 s; a negative value gives 0.
  int64_t minutes = clientPolicy.has_retry_in_minutes() ? clientPolicy.retry_in_minutes() : 0;
  // In 64 bits and within a day: a reply cannot overflow the product or
  // stop the transfers for longer.
  int pauseSeconds = static_cast<int>(
      std::min<int64_t>(std::max<int64_t>(minutes * 60, 0), ConfigManager::kMaxServerPauseSeconds));

  bool uploadPause = clientPolicy.has_pause_uploads() && clientPolicy.pause_uploads();
  // A direction whose pause is false or absent is reset to zero.
  if (uploadPause) {
    if (TheConfig->GetServerUploadPauseSeconds() != pauseSeconds) TheConfig->SetServerUploadPauseSeconds(pauseSeconds);
    QEL_TRACE(QEL_TRACE_INFO, "Server Policy set to pause uploads for %d seconds", pauseSeconds);
  } else {
    TheConfig->SetServerUploadPauseSeconds(0);
  }
  if (clientPolicy.has_pause_downloads() && clientPolicy.pause_downloads()) {
    if (TheConfig->GetServerDownloadPauseSeconds() != pauseSeconds)
      TheConfig->SetServerDownloadPauseSeconds(pauseSeconds);
    QEL_TRACE(QEL_TRACE_INFO, "Server Policy set to pause downloads for %d seconds", pauseSeconds);
  } else {
    TheConfig->SetServerDownloadPauseSeconds(0);
  }

  // Only an upload pause is waited out and resent; false when a shutdown ended the wait.
  if (!uploadPause) return false;
  return !waitOrShutdown(pauseSeconds);
}

bool ServerProcessorWyreformUpload::waitOrShutdown(int seconds) { return TimedWaitMustShutdown(seconds); }

void ServerProcessorWyreformUpload::logQueueStatistics(const char* lead) {
  QEL_TRACE(QEL_TRACE_INFO, "%s task=%d  - queue full pct=%.1f %%  - avg queue size=%.1f", lead, GetQueuedTaskCount(),
            GetQueueFullPercent(), GetAverageQueueSize());
}
