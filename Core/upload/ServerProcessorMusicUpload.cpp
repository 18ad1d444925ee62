/*
 * Uploads the audio of queued tracks, one MusicUploadRequest per task, on a pool of threads. Each
 * task first waits out server and user pauses. It then claims the file id so duplicates are
 * dropped, checks the database, and goes through processDoxelUpload. That method builds the
 * session fields and album art, opens a stream (the file itself, an optimized M4A copy, or a
 * transcoder), resumes or opens a session through DoxelClient, and sends the body.
 * HandleUploadResult and retryUpload record outcomes, and a retry is requeued as a new task.
 * Threads share the in-flight file map, the sync schedule and the last upload speed, each behind
 * its own mutex. When the last task ends, a STOPPED upload state is posted.
 */
#include "Core/upload/ServerProcessorMusicUpload.h"

#include "Core/HttpClients/CommonHttpClientImpl.h"
#include "Core/HttpClients/HttpClientInputStream.h"
#include "Core/HttpClients/ServiceAddresses.h"
#include "Core/OverrideThreadCount.h"
#include "Core/upload/AlbumArtUrlCache.h"
#include "Core/upload/KorvaneWyreformWrapper.h"
#include "Core/upload/MP4Optimizer.h"
#include "Core/upload/MusicFileInputStream.h"
#include "Core/upload/MusicUploadRequest.h"
#include "Core/upload/TranscoderInputStream.h"
#include "MusicTranscoder/MusicTranscoder.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/QelMonotonicClock.h"
#include "Shared/QelThread/QelMutexLock.h"
#include "app/config/ConfigManager.h"
#include "app/config/OverrideKeys.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/media/MediaFileParser.h"
#include "app/media/ParsedAlbumArt.h"
#include "app/records/PeerSignals.h"
#include "messages/upload.pb.h"

#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <memory>

using wireless_pellis_zephrin::UpdateUploadStateRequest;
using wireless_pellis_zephrin::UploadResponse;

namespace {

// How often a user-paused upload checks the pause again.
const int kUserPauseStepSeconds = 5;
// Transcoded tracks are encoded at no more than this bitrate.
const uint16_t kMaxTranscodeKbps = 320;
// Floor, in bytes per second, of the speed used for transfer timeouts.
const double kMinimumSpeed = 8192.0;
// No transfer timeout is shorter than this.
const long kMinimumTimeoutSeconds = 60;
// Up to this many waiting tasks every upload asks the service to sync: the
// end of a burst is near.
const int kSyncNowQueueLength = 9;

// Labels the start and remove signals, so a listener can match a track's events by the thread that
// sent them.
unsigned long ThreadId() { return static_cast<unsigned long>(pthread_self()); }

// Percent-encoding of a URL component: only unreserved characters stay.
std::string PercentEncoded(const std::string& text) {
  // Each other byte becomes %XX in upper-case hex. A space gives "%20", and the UTF-8 bytes C3 A9
  // give "%C3%A9".
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

// The text as it is when it is valid UTF-8; the service takes nothing else,
// so an invalid one goes empty (the check logs it).
std::string Utf8OrEmpty(const std::string& text) {
  QelUtf8String checked(text.data(), static_cast<int>(text.size()), true);
  return checked.GetError() == 0 ? text : std::string();
}

// True for tracks sent without transcoding: MP3 always, M4A only while M4A uploads are enabled.
// AddAlbumArt sends art offsets only for these.
bool SentAsItIs(const XFile& file, bool m4aUploads) {
  return file.fileType == FILETYPE_MP3 || (file.fileType == FILETYPE_M4A && m4aUploads);
}

}  // namespace

// A guard that was armed and never disarmed pulls the next sync time to now. The next upload then
// asks for a sync again, since this one's request did not end in success.
ServerProcessorMusicUpload::TickleDeviceNow::~TickleDeviceNow() {
  if (!_armed) return;
  QelMutexLock lock(_owner->_tickleMutex);
  _owner->_nextTickleTime = NowSeconds();
}

// The first sync falls one interval after start-up, unless the queue is short enough before then.
ServerProcessorMusicUpload::ServerProcessorMusicUpload(ProcessorWithTaskQueue* uploadStateProcessor,
                                                       FileServer* fileServer)
    : ServerProcessorWyreformUpload("ServerProcessorMusicUpload", OverrideThreadCount("MusicUploadThreads", 2), 4096),
      _fileServer(fileServer),
      _uploadStateProcessor(uploadStateProcessor),
      _lastUploadSpeed(0),
      _tickleInterval(OverrideKeys::GetInt("TickleIncrement")),
      _nextTickleTime(NowSeconds() + _tickleInterval) {
  // Copies whose uploads a stopped run never finished serve no one now.
  if (TheConfig != nullptr) MP4Optimizer::RemoveLeftoverCopies(TheConfig->_databaseFolder);
}

ServerProcessorMusicUpload::~ServerProcessorMusicUpload() {
  QEL_TRACE(QEL_TRACE_INFO, "Queued task=%d  - queue full pct=%.1f %%  - avg queue size=%.1f", GetQueuedTaskCount(),
            GetQueueFullPercent(), GetAverageQueueSize());
}

// Whole seconds of the monotonic clock, so the sync schedule ignores changes to the wall clock.
int64_t ServerProcessorMusicUpload::NowSeconds() { return QelMonotonicClock::NowMs() / 1000; }

void ServerProcessorMusicUpload::ProcessTask(TaskState* task) {
  // A task of another type leaves the pointer null, so it is deleted by hand below.
  std::unique_ptr<MusicUploadRequest> request(dynamic_cast<MusicUploadRequest*>(task));
  if (!request) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s was given a task that is no music upload", Name().c_str());
    delete task;
  } else if (!request->file) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s was given a music upload without its file", Name().c_str());
  } else {
    processMusicUploadRequest(*request);
  }
  // This task is still counted: 1 means nothing else is queued or running.
  if (TasksInProgress() == 1) postStoppedState();
}

// Queued without waiting. A full queue deletes the task here, and with it the request it owns.
void ServerProcessorMusicUpload::postStoppedState() {
  if (_uploadStateProcessor == nullptr) return;
  auto* request = new UpdateUploadStateRequest();
  request->set_state(UpdateUploadStateRequest::STOPPED);
  request->set_uploader_id(TheConfig->GetMachineIdentifierText());
  auto* task = new KorvaneWyreformWrapper(ServiceAddresses::Get("UploadStateUrl"), 0, request, true);
  QEL_TRACE(QEL_TRACE_DEBUG, "Set Upload State in UploadFE to STOPPED");
  if (!_uploadStateProcessor->QueueTask(task, false, false)) {
    QEL_TRACE(QEL_TRACE_ERROR, "UploadState queue full");
    delete task;
  }
}

// Always returns true. A reply that fails the common handling is only logged, unless it is an
// update-upload-state reply.
bool ServerProcessorMusicUpload::handleWyreformResponse(KorvaneWyreformWrapper*, const char* data, int length, int) {
  UploadResponse response;
  if (!handleCommonResponse(data, length, response) &&
      response.response_type() != UploadResponse::UPDATE_UPLOAD_STATE_RESPONSE)
    QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>",
              "uploadResponse.response_type() == UploadResponse_ResponseType_UPDATE_UPLOAD_STATE_RESPONSE");
  return true;
}

void ServerProcessorMusicUpload::processMusicUploadRequest(MusicUploadRequest& request) {
  // The server's pause is read again after each wait, so a renewed pause keeps the task waiting.
  for (int pause = TheConfig->GetServerUploadPauseSeconds(); pause > 0 && !MustShutdown();
       pause = TheConfig->GetServerUploadPauseSeconds()) {
    QEL_TRACE(QEL_TRACE_INFO, "Server Policy set to pause uploads for %d seconds", pause);
    TimedWaitMustShutdown(pause);
  }
  while (TheConfig->GetUserUploadsPaused() && !MustShutdown()) TimedWaitMustShutdown(kUserPauseStepSeconds);
  // A task dropped at shutdown was never claimed, so nothing has to be released.
  if (MustShutdown()) return;

  XFile& file = *request.file;
  // A duplicate of a task that is running or already done is dropped as it
  // is: the task that owns the upload records its outcome.
  if (!claimFile(request)) {
    QEL_TRACE(QEL_TRACE_INFO, "Upload of file id %u already in progress, task dropped", file.id);
    return;
  }
  FileTransferStatus status = XFILE_READY_TO_UPLOAD;
  QelFilePath path;
  // Only a recorded UPLOADED status skips the track. A failed lookup goes on with the upload.
  if (_fileServer->GetDatabase()->GetMusicUploadStatusById(file.id, status) && status == XFILE_UPLOADED) {
    QEL_TRACE(QEL_TRACE_INFO, "File id %u already uploaded, task dropped", file.id);
  } else if (!_fileServer->GetDatabase()->GetFilePathById(file.id, path)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to get Path");
    if (!_fileServer->GetDatabase()->SetUploadStatusByMD5(file.id, file.Music().md5Hash, XFILE_MISSING))
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to delete upload item");
  } else {
    processDoxelUpload(request, path);
  }
  // retryUpload may have released the file and let a retry claim it under another request.
  // releaseFile's pointer check leaves that claim in place.
  releaseFile(request);
}

bool ServerProcessorMusicUpload::claimFile(const MusicUploadRequest& request) {
  QelMutexLock lock(_inFlightMutex);
  // Fails, leaving the map unchanged, when the id is already claimed.
  return _filesInFlight.emplace(request.file->id, &request).second;
}

void ServerProcessorMusicUpload::releaseFile(const MusicUploadRequest& request) {
  QelMutexLock lock(_inFlightMutex);
  const auto found = _filesInFlight.find(request.file->id);
  // Erases the entry only if this request made it, so a newer claim on the same id survives.
  if (found != _filesInFlight.end() && found->second == &request) _filesInFlight.erase(found);
}

// The failure format gets `path` as its only argument.
void ServerProcessorMusicUpload::recordStatus(MusicUploadRequest& request, FileTransferStatus status,
                                              const char* failureFormat, const char* path) {
  if (!_fileServer->GetDatabase()->SetUploadStatusByMD5(request.file->id, request.file->Music().md5Hash, status))
    QEL_TRACE(QEL_TRACE_ERROR, failureFormat, path);
}

// Emits the removal signal for this thread and marks the client's result as reported.
void ServerProcessorMusicUpload::reportRemoved(DoxelClient* client, bool fileDone, bool success,
                                               FileTransferStatus status) {
  StatusSignals::RemoveFileUploadParams params;
  params.threadId = ThreadId();
  params.fileDone = fileDone;
  params.success = success;
  params.status = status;
  PeerSignals::uploadTrackRemoved.Emit(params);
  if (client != nullptr) client->setResultReported(true);
}

// Asks for the track's metadata to be sent again and reports it as neither done nor successful.
void ServerProcessorMusicUpload::resendMetadata(const QelUtf8String& path, MusicUploadRequest& request,
                                                DoxelClient* client) {
  QEL_TRACE(QEL_TRACE_INFO, "Resend metadata for %s (id:%d)", path.GetBytes(), static_cast<int>(request.file->id));
  PeerSignals::resendMetadata.Emit(request.file->id);
  reportRemoved(client, false, false, XFILE_READY_TO_UPLOAD);
}

void ServerProcessorMusicUpload::processDoxelUpload(MusicUploadRequest& request, const QelUtf8String& path) {
  const XFile& file = *request.file;
  const XMusic& music = file.Music();
  if (music.serverId.empty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "File %s has empty ServerId", path.GetBytes());
    recordStatus(request, XFILE_UPLOAD_ERROR, "Failed to delete upload item %s", path.GetBytes());
    return;
  }

  SessionFields fields;
  AddMetadataFields(request, fields);
  // The art is read and shrunk before the stream opens the file: a
  // transcoder's decoder may hold as much as the cover (an Ogg Vorbis
  // stream keeps its comments, the picture among them), and the two would
  // be held at once.
  QelFilePath artPath(path.GetBytes());
  ParsedAlbumArt art;
  AddAlbumArt(request, fields, artPath, art);
  std::unique_ptr<HttpClientInputStream> stream(CreateInputStream(request, path, fields));
  if (!stream) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to create input stream for %s", path.GetBytes());
    return;
  }
  const size_t size = stream->get_size();
  // The limit is in MB of 1048576 bytes, so 300 gives 314,572,800. A negative setting counts as 0,
  // which rejects every non-empty stream.
  const uint64_t limit = static_cast<uint64_t>(std::max(TheConfig->GetTrackSizeLimitMb(), 0)) * 1048576;
  if (size > limit) {
    QEL_TRACE(QEL_TRACE_ERROR, "File %s exceeds max upload size", path.GetBytes());
    recordStatus(request, XFILE_TOO_LARGE, "Failed to delete upload item %s", path.GetBytes());
    return;
  }

  StatusSignals::TrackDesc track;
  track.clientId = music.md5Hash;
  track.artist = music.albumArtist.empty() ? music.artist : music.albumArtist;
  track.album = music.album;
  track.title = music.name.empty() ? file.displayName : music.name;
  track.path = path.GetBytes();
  track.size = size;
  PeerSignals::uploadTrackStarted.Emit(ThreadId(), track);

  // The guard starts disarmed. decideSyncNow arms it when this upload asks for a sync, and it is
  // disarmed only when the upload completes.
  TickleDeviceNow guard(this, false);
  fields["SyncNow"] = decideSyncNow(path, guard) ? "true" : "false";

  // Derived from the stream's size, which for a transcode is an estimate.
  const long timeout = calculateTransferTimeout(static_cast<unsigned int>(size));
  const bool m4aUploads = OverrideKeys::GetBool("EnableM4aUploads");
  // audio/mpeg covers MP3 files and every transcoded stream.
  const char* contentType = "audio/mpeg";
  if (file.fileType == FILETYPE_M4A && m4aUploads) contentType = "audio/mp4";
  if (file.fileType == FILETYPE_M4P) contentType = "audio/x-m4p";
  const std::string startUrl = ServiceAddresses::Get("MusicUploadUrlv2");

  DoxelClient client(this, file.displayName.c_str(), stream->get_path().GetBytes(),
                     static_cast<int>(stream->get_length()), contentType, timeout, request.sessionUrl.c_str(),
                     request.uploadUrl.c_str(), startUrl.c_str());

  int64_t offset = 0;
  // Only a task carrying an earlier session asks the service how far it got.
  if (!request.sessionUrl.empty()) {
    const UploadState state = client.querySessionStatus();
    if (state == UPLOAD_STATE_DONE || state == UPLOAD_STATE_READY_TO_SEND) {
      offset = client.bytes_transferred();
      // An offset equal to the session's total means the service already has the whole body, so
      // the track is recorded as uploaded without sending.
      if (offset != 0 && offset == client.bytes_total()) {
        recordStatus(request, XFILE_UPLOADED, "Failed to delete upload item %s", path.GetBytes());
        QEL_TRACE(QEL_TRACE_INFO, "Successfully uploaded %s", path.GetBytes());
        reportRemoved(&client, true, true, XFILE_READY_TO_UPLOAD);
        guard.Disarm();
        return;
      }
    } else if (state == UPLOAD_STATE_RESEND_METADATA) {
      resendMetadata(stream->get_path(), request, &client);
      return;
    } else {
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to start upload for %s", path.GetBytes());
    }
  }

  if (offset != 0) {
    if (MustShutdown()) return;
    PeerSignals::uploadBytesAlreadySent.Emit(ThreadId(), static_cast<unsigned long>(offset));
    // The stream is moved to the offset the service reported, so only the rest is sent.
    if (stream->seek(static_cast<size_t>(offset)) < 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to seek for %s", path.GetBytes());
      // The session holds more than this stream gives (the file or its
      // transcoding changed): resumed, it would fail the same way at every
      // attempt, so the track waits again for a session of its own.
      if (!_fileServer->GetDatabase()->UpdateUploadSession(file.id, 0, "", ""))
        QEL_TRACE(QEL_TRACE_ERROR, "Failed update database for  %s", path.GetBytes());
      return;
    }
  } else {
    // HandleUploadResult returns true only for READY_TO_SEND with the session saved. Every other
    // outcome, or a shutdown, ends the attempt here.
    const UploadState opened = client.startUploadSession(art.data.get(), art.length, art.bEncoded, fields);
    if (!HandleUploadResult(path, size, client, request, opened) || MustShutdown()) return;
  }

  // release() hands the stream over to doUpload, so this method no longer deletes it.
  const UploadState sent = client.doUpload(stream.release());
  HandleUploadResult(path, size, client, request, sent);
  if (sent == UPLOAD_STATE_DONE) {
    guard.Disarm();
    // A cached art URL lets later tracks of the same art send only the URL (see AddAlbumArt).
    if (!client.album_art_url().empty()) AlbumArtUrlCache::Instance().SetUrl(file, client.album_art_url().c_str());
  }
  QelMutexLock lock(_speedMutex);
  // The speed of this attempt sets the next attempt's timeout.
  _lastUploadSpeed = client.getUploadSpeed();
}

bool ServerProcessorMusicUpload::decideSyncNow(const QelUtf8String& path, TickleDeviceNow& guard) {
  int64_t due;
  {
    QelMutexLock lock(_tickleMutex);
    due = _nextTickleTime;
  }
  // No sync is asked for only while the next sync is not yet due and more than nine tasks wait.
  // Otherwise the guard is armed and the interval doubles up to the maximum. Intervals of 30 with
  // a maximum of 300 go 60, 120, 240, 300.
  if (NowSeconds() <= due && static_cast<int>(QueueLength()) > kSyncNowQueueLength) return false;
  QEL_TRACE(QEL_TRACE_DEBUG, "Send tickle for file %s", path.GetBytes());
  guard.Arm();
  QelMutexLock lock(_tickleMutex);
  _tickleInterval = std::min(2 * _tickleInterval, OverrideKeys::GetInt("TickleMaxInterval"));
  _nextTickleTime = NowSeconds() + _tickleInterval;
  return true;
}

HttpClientInputStream* ServerProcessorMusicUpload::CreateInputStream(MusicUploadRequest& request,
                                                                     const QelUtf8String& path, SessionFields& fields) {
  const XFile& file = *request.file;
  const XMusic& music = file.Music();
  const QelFilePath source(path.GetBytes());

  // The optimized copy is deleted by the stream once it is closed.
  if (file.fileType == FILETYPE_M4A && OverrideKeys::GetBool("EnableM4aUploads")) {
    fields["TrackBitRate"] = std::to_string(music.bitRate);
    MP4Optimizer optimizer(source);
    QelFilePath copy;
    if (!optimizer.Optimize(copy)) {
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to optimize file %s", path.GetBytes());
      recordStatus(request, XFILE_M4A_OPTIMIZE_ERROR, "Failed to delete upload item %s", path.GetBytes());
      return nullptr;
    }
    return new MusicFileInputStream(copy, optimizer.GetOptimizedFileSize(), true);
  }
  if (file.fileType == FILETYPE_M4P || file.fileType == FILETYPE_MP3) {
    fields["TrackBitRate"] = std::to_string(music.bitRate);
    // The file's recorded size is announced as the body length, and the stream fails if the file
    // ends short of it.
    return new MusicFileInputStream(source, static_cast<size_t>(file.size), false);
  }

  // A 1411 kbps source is transcoded at 320, and a 192 kbps one stays at 192.
  const uint16_t kbps = std::min<uint16_t>(music.bitRate, kMaxTranscodeKbps);
  fields["TrackBitRate"] = std::to_string(kbps);
  std::unique_ptr<MusicTranscoder> transcoder(MusicTranscoder::CreateTranscoder(
      source, file.fileType, 0, music.channels, music.sampleRate, FILETYPE_MP3, kbps, nullptr, 0, 0, 0));
  if (!transcoder) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to create transcoder");
    return nullptr;
  }
  const bool gapless = OverrideKeys::GetBool("EnableGapless");
  if (!transcoder->Init(static_cast<int64_t>(music.start), music.bitRate, gapless)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to init transcoder");
    recordStatus(request, XFILE_TRANSCODE_ERROR, "Failed to delete upload item %s", path.GetBytes());
    return nullptr;
  }
  if (gapless) fields["XingHeaderLength"] = std::to_string(transcoder->GetXingHeader(nullptr, 0));
  // Seconds of duration times 128 bytes per kbps, with the fraction of a second dropped. 240,000
  // ms at 320 kbps gives 240 × 128 × 320 = 9,830,400 bytes.
  const uint32_t estimate = (music.duration / 1000) * 128u * kbps;
  return new TranscoderInputStream(transcoder.release(), -1, estimate);
}

void ServerProcessorMusicUpload::AddMetadataFields(MusicUploadRequest& request, SessionFields& fields) {
  const XFile& file = *request.file;
  const XMusic& music = file.Music();
  fields["ClientId"] = PercentEncoded(music.md5Hash);
  // Estimated tracks, less those with errors, plus the unscanned estimate, floored at 0.
  const int64_t total = static_cast<int64_t>(TheConfig->GetMusicEstimationStatus()) -
                        TheConfig->GetMusicFilesWithErrors() + TheConfig->GetMusicFileUnscannedEstimate();
  fields["ClientTotalSongCount"] = std::to_string(std::max<int64_t>(total, 0));
  fields["CurrentTotalUploadedCount"] = std::to_string(TheConfig->GetMusicFilesUploaded());
  // An invalid name is not replaced by the display name: it goes empty.
  fields["CurrentUploadingTrack"] = Utf8OrEmpty(music.name.empty() ? file.displayName : music.name);
  fields["CurrentUploadingTrackArtist"] = Utf8OrEmpty(music.artist);
  fields["ServerId"] = music.serverId;
  fields["TrackDoNotRematch"] = request.trackDoNotRematch ? "true" : "false";
  fields["UploaderId"] = TheConfig->GetMachineIdentifierText();
}

void ServerProcessorMusicUpload::AddAlbumArt(MusicUploadRequest& request, SessionFields& fields,
                                             const QelFilePath& path, ParsedAlbumArt& art) {
  art.Clear();
  const XFile& file = *request.file;
  const XMusic& music = file.Music();
  std::string url;
  // A cached, non-empty URL replaces the art: nothing is read and `art` stays empty.
  if (AlbumArtUrlCache::Instance().GetUrl(file, url) && !url.empty()) {
    fields["AlbumArtUrl"] = url;
    return;
  }
  // Art inside a file sent without transcoding is given by its offset and length within the body,
  // so no art bytes are read.
  if (SentAsItIs(file, OverrideKeys::GetBool("EnableM4aUploads")) && music.albumArtStart != 0 &&
      music.albumArtSize != 0) {
    fields["AlbumArtStart"] = std::to_string(music.albumArtStart);
    fields["AlbumArtLength"] = std::to_string(music.albumArtSize);
    return;
  }
  QelFilePath readable(path);
  // Otherwise the art is read into `art`, which startUploadSession sends with the session.
  MediaFileParser::ReadAlbumArt(readable, file.usage, art);
}

// 0 means no timeout and is used only for a zero size. Otherwise the timeout is three times the
// expected time at the last speed, floored at 8192 B/s, and never below 60 seconds. 10,485,760
// bytes at the floor gives 1280 × 3 = 3840 seconds.
long ServerProcessorMusicUpload::calculateTransferTimeout(unsigned int fileSize) {
  QelMutexLock lock(_speedMutex);
  QEL_TRACE(QEL_TRACE_DEBUG, "FileSize=%d speed=%lfBs", static_cast<int>(fileSize), _lastUploadSpeed);
  if (fileSize == 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Missing file size. Using infinite timeout.");
    return 0;
  }
  // The floor is written back, so the next call starts from it too.
  if (_lastUploadSpeed < kMinimumSpeed) _lastUploadSpeed = kMinimumSpeed;
  return std::max(kMinimumTimeoutSeconds, static_cast<long>(fileSize / _lastUploadSpeed * 3.0));
}

bool ServerProcessorMusicUpload::HandleUploadResult(const QelUtf8String& path, size_t size, DoxelClient& client,
                                                    MusicUploadRequest& request, UploadState state) {
  // Returns true only when a session is open and saved, which lets the caller go on to send the
  // body.
  switch (state) {
    case UPLOAD_STATE_DONE:
      QEL_TRACE(QEL_TRACE_INFO, "Successfully uploaded %s", path.GetBytes());
      recordStatus(request, XFILE_UPLOADED, "Failed to delete upload item %s", path.GetBytes());
      reportRemoved(&client, true, true, XFILE_READY_TO_UPLOAD);
      return false;
    case UPLOAD_STATE_READY_TO_SEND:
      QEL_TRACE(QEL_TRACE_INFO, "Starting upload for %s", path.GetBytes());
      if (_fileServer->GetDatabase()->UpdateUploadSession(request.file->id, 1, client.session_control_url(),
                                                          client.upload_url()))
        return true;
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to update upload item %s", path.GetBytes());
      reportRemoved(&client, false, false, XFILE_READY_TO_UPLOAD);
      return false;
    case UPLOAD_STATE_RESEND_METADATA: resendMetadata(path, request, &client); return false;
    case UPLOAD_STATE_RETRY:
    case UPLOAD_STATE_SERVER_UNAVAILABLE: retryUpload(path, size, client, request, state); return false;
    default: {
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to upload %s with result %d", path.GetBytes(), static_cast<int>(state));
      FileTransferStatus status = XFILE_UPLOAD_ERROR;
      // TOO_LARGE and FORBIDDEN get statuses of their own; every other state is an upload error.
      if (state == UPLOAD_STATE_TOO_LARGE) status = XFILE_TOO_LARGE;
      if (state == UPLOAD_STATE_FORBIDDEN) status = XFILE_REJECTED_DRM;
      recordStatus(request, status, "Failed to delete upload item %s", path.GetBytes());
      reportRemoved(&client, true, false, status);
      return false;
    }
  }
}

// Starting from 3, retries carry 2, 1 and 0 attempts, and the task holding 0 resends metadata
// instead. This gives four tries before that.
void ServerProcessorMusicUpload::retryUpload(const QelUtf8String& path, size_t size, DoxelClient& client,
                                             MusicUploadRequest& request, UploadState state) {
  const int attempts = request.attemptsLeft;
  request.attemptsLeft = attempts - 1;
  if (attempts < 1) {
    resendMetadata(path, request, &client);
    return;
  }
  // A delay held at one second by "ExponentialRetryMaxSeconds" has no room
  // for jitter left.
  const int delay =
      static_cast<int>(std::min<int64_t>(CommonHttpClientImpl::Jittered(request.retryDelaySeconds), INT_MAX));
  // While the user has paused, there is no wait here; the requeued task waits on the pause in
  // processMusicUploadRequest.
  if (!TheConfig->GetUserUploadsPaused()) {
    QEL_TRACE(QEL_TRACE_INFO, "Resume upload for %s in %d seconds", path.GetBytes(), delay);
    TimedWaitMustShutdown(delay);
  }
  // The client's destructor reports the track as removed.
  if (MustShutdown()) return;

  const int maxDelay = OverrideKeys::GetInt("ExponentialRetryMaxSeconds");
  // Each retry's delay base doubles from the delay just waited, up to the maximum. With a maximum
  // of 60, a delay of 20 gives 40, and 40 gives 60.
  const int next = 2 * delay >= maxDelay ? maxDelay : 2 * delay;
  auto* retry = new MusicUploadRequest(std::unique_ptr<XFile>(new XFile(*request.file)), attempts - 1,
                                       client.session_control_url(), client.upload_url(), next, false);
  const int64_t acknowledged = client.last_bytes_transferred();
  // For a 1,000,000-byte body the mark is 900,000. With 950,000 bytes acknowledged the retry goes
  // to the back, unless the server was unavailable.
  const bool toFront = state == UPLOAD_STATE_SERVER_UNAVAILABLE || acknowledged < static_cast<int64_t>(size / 10 * 9);
  QEL_TRACE(QEL_TRACE_DEBUG, "Resume upload for %s queued to %s (%" PRId64 ", %d)", path.GetBytes(),
            toFront ? "front" : "back", acknowledged, static_cast<int>(size));
  const uint32_t fileId = request.file->id;
  // The retry takes the file over: another thread may start it at once.
  releaseFile(request);
  // Queued without waiting. A full queue deletes the retry here.
  if (!QueueTask(retry, false, toFront)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to requeue %s", path.GetBytes());
    delete retry;
  }
  if (!_fileServer->GetDatabase()->UpdateUploadSession(fileId, 0, client.session_control_url(), client.upload_url()))
    QEL_TRACE(QEL_TRACE_ERROR, "Failed update database for  %s", path.GetBytes());
  reportRemoved(&client, false, false, XFILE_READY_TO_UPLOAD);
}
