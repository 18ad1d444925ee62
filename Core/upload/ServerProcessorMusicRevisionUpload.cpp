#include "Core/upload/ServerProcessorMusicRevisionUpload.h"

#include "Core/upload/MusicRevisionUploadRequest.h"
#include "Core/upload/MusicUploadRequest.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/library/UploadInfo.h"

#include <memory>
#include <vector>

namespace {
// How often a paused pipeline looks at the user's pause again.
const int kPauseStepSeconds = 5;
}  // namespace

ServerProcessorMusicRevisionUpload::ServerProcessorMusicRevisionUpload(ServerProcessorMusicUpload* musicUpload,
                                                                       FileServer* fileServer)
    : ProcessorWithTaskQueue("ServerProcessorMusicRevisionUpload", 1, 4096),
      _musicUpload(musicUpload),
      _fileServer(fileServer) {}

ServerProcessorMusicRevisionUpload::~ServerProcessorMusicRevisionUpload() {
  QEL_TRACE(QEL_TRACE_INFO,
            "ServerProcessorMusicRevisionUpload::~ServerProcessorMusicRevisionUpload(): queued task=%d  - queue full "
            "pct=%.1f %%  - avg queue size=%.1f",
            GetQueuedTaskCount(), GetQueueFullPercent(), GetAverageQueueSize());
}

void ServerProcessorMusicRevisionUpload::ProcessTask(TaskState* task) {
  std::unique_ptr<MusicRevisionUploadRequest> request(static_cast<MusicRevisionUploadRequest*>(task));
  while (TheConfig->GetUserUploadsPaused() && !MustShutdown()) TimedWaitMustShutdown(kPauseStepSeconds);

  std::vector<std::unique_ptr<UploadInfo>> uploads;
  _fileServer->GetDatabase()->GetMusicToUpload(uploads, request->revision);
  for (std::unique_ptr<UploadInfo>& upload : uploads) {
    int retryDelay = TheConfig->GetOverrideConfigInt("ExponentialRetryStartSeconds", 5);
    // Without a server id the service has not asked for this track's audio
    // yet; the status check leaves it alone as well.
    if (upload->file.Music().serverId.empty()) continue;
    auto* uploadTask = new MusicUploadRequest(std::unique_ptr<XFile>(new XFile(std::move(upload->file))),
                                              MusicUploadRequest::kAttempts, upload->SessionUrl, upload->UploadUrl,
                                              retryDelay, false);
    // Waits while the music upload's queue is full, so a revision is never
    // split; a shutting-down processor deletes the task itself.
    _musicUpload->QueueTask(uploadTask, true, false);
  }
}
