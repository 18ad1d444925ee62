/*
 * Turns rows of the file database's download queue into DownloadRequest tasks for the download
 * processor, each with the track's file name, folder and title. One queue request runs a loop:
 * each pass reads the download folder from the configuration and queues a batch of rows. When no
 * rows are left, export is off and the database reports the downloads done, the loop switches
 * downloading off. The constructor puts handed-out rows back into the queue and removes
 * temporaries before any request runs.
 */
#include "Core/download/PersistentDownloadQueueProcessor.h"

#include "Core/download/DownloadFileClient.h"
#include "Core/download/DownloadProcessor.h"
#include "Core/download/DownloadRequest.h"
#include "Core/download/PersistentDownloadQueueRequest.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelPathUtils.h"
#include "app/config/ConfigManager.h"
#include "app/library/FileDownloadInfo.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The length limit passed to MakeSafeFilePathString for each artist, album or title part.
const int kSafeNameLength = 30;

std::string Safe(const std::string& text) {
  QelUtf8String safe;
  QelPathUtils::MakeSafeFilePathString(QelUtf8String(text), kSafeNameLength, &safe);
  // If the conversion reports an error, the part contributes no text.
  return safe.GetError() == 0 ? std::string(safe.GetBytes()) : std::string();
}

}  // namespace

PersistentDownloadQueueProcessor::PersistentDownloadQueueProcessor(DownloadProcessor& download, FileServer& fileServer,
                                                                   int pollSeconds)
    : ProcessorWithTaskQueue("PersistentDownloadQueueProcessor", 1, 4096),
      _download(download),
      _fileServer(fileServer),
      _pollSeconds(pollSeconds) {
  // Runs before any request is processed, so rows left in progress by an earlier run can be
  // downloaded again.
  _fileServer.GetDatabase()->ResetInProgressDownloads();
  DownloadFileClient::RemoveTemporaries();
}

PersistentDownloadQueueProcessor::~PersistentDownloadQueueProcessor() {
  QEL_TRACE(QEL_TRACE_INFO, "%s: queued task=%d  - queue full pct=%.1f %%  - avg queue size=%.1f", Name().c_str(),
            GetQueuedTaskCount(), GetQueueFullPercent(), GetAverageQueueSize());
}

std::string PersistentDownloadQueueProcessor::TrackFolder(const std::string& downloadPath,
                                                          const FileDownloadInfo& song) {
  QelFilePath folder(downloadPath);
  // The album artist takes precedence over the track artist so that one album's tracks share a
  // folder. Example: album artist "Various", artist "X" and album "Y" give downloadPath/Various/Y.
  // A track with neither artist goes directly under the album folder, or under the download
  // folder.
  if (!song.album_artist.empty())
    folder.Append(QelUtf8String(Safe(song.album_artist)));
  else if (!song.artist.empty())
    folder.Append(QelUtf8String(Safe(song.artist)));
  if (!song.album.empty()) folder.Append(QelUtf8String(Safe(song.album)));
  return folder.GetBytes();
}

std::string PersistentDownloadQueueProcessor::TrackTitle(const FileDownloadInfo& song) {
  char number[32];
  // For a set of two or more discs, any positive disc number is shown; otherwise it is shown only
  // when above 1. Example: disc 2, track 3 gives "2-03 Title"; disc 1 of 1, track 6 gives "06
  // Title".
  bool withDisc = song.total_disc_count < 2 ? song.disc_number > 1 : song.disc_number > 0;
  if (withDisc)
    snprintf(number, sizeof number, "%d-%02d", song.disc_number, song.track_number);
  else
    snprintf(number, sizeof number, "%02d", song.track_number);
  return std::string(number) + " " + Safe(song.title);
}

void PersistentDownloadQueueProcessor::ProcessTask(TaskState* task) {
  // Owned here, so the task is deleted on every return.
  std::unique_ptr<TaskState> owned(task);
  if (dynamic_cast<PersistentDownloadQueueRequest*>(task) == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: not a download queue request, dropped", Name().c_str());
    return;
  }
  LocalFileDatabase& database = *_fileServer.GetDatabase();
  while (!MustShutdown()) {
    // A relative folder would put the user's music wherever the program
    // happens to run.
    QelUtf8String path;
    TheConfig->GetDownloadPath(path);
    std::string downloadPath = path.GetError() == 0 ? path.GetBytes() : "";
    // A path that cannot be read counts as empty and also stops downloads, ending this request.
    if (downloadPath.empty() || downloadPath[0] != '/') {
      QEL_TRACE(QEL_TRACE_ERROR, "The download folder <%s> is no absolute path: downloads stop", downloadPath.c_str());
      return;
    }
    // A batch was queued, so the queue is checked again at once without waiting.
    if (queueBatch(downloadPath)) continue;
    // While GetExportMusic is true, the loop keeps polling even when the database reports it is
    // done.
    if (!TheConfig->GetExportMusic() && database.IsDoneWithDownloads()) {
      TheConfig->SetDownloadMusic(false);
      database.ClearSongsToDownload();
      // The songs a failed listing never named were not downloaded: that
      // download did not finish, whatever it stored.
      if (TheConfig->GetDownloadListingFailed())
        QEL_TRACE(QEL_TRACE_WARNING, "%s: The download failed: its listing did not finish",
                  "PersistentDownloadQueueProcessor::ProcessTask()");
      else
        QEL_TRACE(QEL_TRACE_INFO, "%s: Finished with the download", "PersistentDownloadQueueProcessor::ProcessTask()");
      return;
    }
    // Waits _pollSeconds between checks while rows are neither queued nor finished.
    TimedWaitMustShutdown(_pollSeconds);
  }
}

bool PersistentDownloadQueueProcessor::queueBatch(const std::string& downloadPath) {
  FileDatabase& database = *_fileServer.GetDatabase();
  std::vector<std::unique_ptr<FileDownloadInfo>> songs;
  database.GetSongsToDownload(songs);
  if (songs.empty()) return false;
  for (const std::unique_ptr<FileDownloadInfo>& song : songs) {
    // What is left stays handed out, and goes back to the queue when the
    // download side is made again.
    if (MustShutdown()) break;
    // A row with no title would give a name made only of the track number, so it is marked failed
    // instead of queued.
    if (song->title.empty()) {
      QEL_TRACE(QEL_TRACE_ERROR, "Missing song title: songId=%s", song->songId.c_str());
      database.SetDownloadStatus(song->songId, DOWNLOAD_FAILED);
      continue;
    }
    std::string title = TrackTitle(*song);
    // The file name is the title plus ".mp3", while the display title has no extension. The track
    // size and retry count pass through unchanged.
    _download.QueueTask(new DownloadRequest(song->songId, title + ".mp3", TrackFolder(downloadPath, *song), title,
                                            song->track_size, song->retry),
                        true, false);
  }
  return true;
}
