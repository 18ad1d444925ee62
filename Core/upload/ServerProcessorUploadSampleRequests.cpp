/*
 * Builds one UploadSampleRequest for each SampleUploadRequest task and records the service's
 * verdicts in the local file database. processUploadSampleRequest reads the challenged file by its
 * MD5 and answers the challenge with AnswerChallenge. It attaches album art and hands the task to
 * the base class's processWyreformMessage, which posts it and passes each reply through
 * handleWyreformResponse to handleSampleResponse. The task's answered pointer links the reply
 * handler back to the sending call: a revision whose challenge ended without a settling reply goes
 * into _unanswered, which TakeUnanswered reads and clears under _unansweredMutex.
 */
#include "Core/upload/ServerProcessorUploadSampleRequests.h"

#include "Core/upload/AlbumArtUrlCache.h"
#include "Core/upload/HashFileRange.h"
#include "Core/upload/SampleUploadRequest.h"
#include "MusicTranscoder/ClientFingerprint.h"
#include "MusicTranscoder/MusicTranscoder.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/Base64.h"
#include "Shared/QelThread/QelMutexLock.h"
#include "app/config/ConfigManager.h"
#include "app/config/OverrideKeys.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/media/MediaFileParser.h"
#include "app/media/ParsedAlbumArt.h"
#include "app/records/XFile.h"
#include "messages/upload.pb.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using wireless_pellis_zephrin::ChallengeInfo;
using wireless_pellis_zephrin::ClientFpChallenge;
using wireless_pellis_zephrin::EnhancedChallenge;
using wireless_pellis_zephrin::TrackSample;
using wireless_pellis_zephrin::TrackSampleResponse;
using wireless_pellis_zephrin::UploadResponse;
using wireless_pellis_zephrin::UploadSampleRequest;
using wireless_pellis_zephrin::UploadSampleResponse;

namespace {

// Step of the wait while the user has paused uploads: the pause setting is read again after each
// step.
const int kPauseStepSeconds = 5;
// Room per second of transcoded sample: far above what 128 kbit/s MP3 needs.
const uint64_t kSampleBytesPerSecond = 131072;
// Bit rate ceiling of the transcoded sample in kbit/s; a lower source bit rate is kept.
const uint16_t kMaxSampleKbps = 128;

}  // namespace

// The thread count comes from the SampleUploadThreads override; at most 4096 tasks wait in the
// queue.
ServerProcessorUploadSampleRequests::ServerProcessorUploadSampleRequests(FileServer* fileServer)
    : ServerProcessorWyreformUpload("ServerProcessorUploadSampleRequests",
                                    OverrideKeys::GetInt("SampleUploadThreads"), 4096),
      _fileServer(fileServer) {}

ServerProcessorUploadSampleRequests::~ServerProcessorUploadSampleRequests() {
  logQueueStatistics("ServerProcessorUploadSampleRequests::~ServerProcessorUploadSampleRequests(): queued");
}

// Testing and erasing in one step under the mutex reports each mark once: a second call for the
// same revision returns false until another challenge of it ends unanswered.
bool ServerProcessorUploadSampleRequests::TakeUnanswered(int revision) {
  QelMutexLock lock(_unansweredMutex);
  return _unanswered.erase(revision) != 0;
}

// A task of another type is deleted unsent. A shutdown ends the pause wait, and the request is
// still handed on.
void ServerProcessorUploadSampleRequests::ProcessTask(TaskState* task) {
  SampleUploadRequest* request = dynamic_cast<SampleUploadRequest*>(task);
  if (request == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s was given a task that is no sample request", Name().c_str());
    delete task;
    return;
  }
  while (TheConfig->GetUserUploadsPaused() && !MustShutdown()) TimedWaitMustShutdown(kPauseStepSeconds);
  processUploadSampleRequest(request);
}

// Takes ownership of the task: it is deleted here on each early return, or by
// processWyreformMessage once released to it.
void ServerProcessorUploadSampleRequests::processUploadSampleRequest(SampleUploadRequest* task) {
  std::unique_ptr<SampleUploadRequest> owned(task);
  const ChallengeInfo& challenge = task->signedChallenge.challenge_info();
  LocalFileDatabase& database = *_fileServer->GetDatabase();

  std::unique_ptr<UploadSampleRequest> request(new UploadSampleRequest);
  request->set_uploader_id(TheConfig->GetMachineIdentifierText());
  TrackSample& sample = *request->add_track_sample();
  sample.mutable_track();

  // A challenge for a file that is gone or unreadable cannot be answered at
  // any later try either: it does not hold the revision back.
  XFile file;
  if (!database.ReadXFileByMD5(challenge.client_track_id(), file)) {
    QEL_TRACE(QEL_TRACE_ERROR, "ServerProcessorMetadataUpload::handleMetadataResponse() failed to readXFile");
    return;
  }
  FileDatabase::ReadTrackFromXFile(file, *sample.mutable_track());
  sample.mutable_track()->set_client_id(challenge.client_track_id());
  *sample.mutable_signed_challenge_info() = task->signedChallenge;

  QelFilePath path;
  // A file without a path is marked XFILE_UPLOAD_ERROR and, like an unread file, does not mark the
  // revision unanswered.
  if (!database.GetFilePathById(file.id, path)) {
    QEL_TRACE(QEL_TRACE_ERROR, "ServerProcessorMetadataUpload::handleMetadataResponse() failed to get Path");
    if (!database.SetUploadStatusByMD5(file.id, file.Music().md5Hash, XFILE_UPLOAD_ERROR))
      QEL_TRACE(QEL_TRACE_ERROR, "ServerProcessorMusicUpload::handleMetadataResponse() failed to delete upload item");
    return;
  }

  const XMusic& music = file.Music();
  // The event shows the album artist when there is one, else the track artist;
  // handleSampleResponse completes it with the verdict.
  task->statusEvent.reset(new StatusEvent(StatusEvent::UPLOAD_SAMPLE, path, music.md5Hash, music.name, music.album,
                                          music.albumArtist.empty() ? music.artist : music.albumArtist));
  QEL_TRACE(QEL_TRACE_DEBUG, "ProcessUploadSampleRequest: \n Enhanced: %d\n Client fp: %d\n Start: %d\n Length: %d\n",
            challenge.has_enhanced_challenge() ? 1 : 0, challenge.has_client_fp_challenge() ? 1 : 0,
            challenge.start_millis() / 1000, challenge.duration_millis() / 1000);
  AnswerChallenge(path, file, challenge, sample);
  AttachAlbumArt(path, file, sample);

  task->url = OverrideKeys::GetString("SampleUploadUrl");
  // The revision travels as the context, which the base class hands back to handleWyreformResponse
  // and so to handleSampleResponse.
  task->context = task->revision;
  task->request.reset(request.release());
  // answered lives in this frame and is set through task->answered; processWyreformMessage handles
  // every reply before it returns, so the pointer is not used after this call.
  bool answered = false;
  task->answered = &answered;
  // Copied first because processWyreformMessage deletes the task before it returns.
  const int revision = task->revision;
  processWyreformMessage(owned.release(), OverrideKeys::GetInt("SampleUploadBandwidthPriority"));
  // Reached after a failed send, a non-200 status, the send limit, a shutdown, a reply without
  // this track's verdict, or a transient error on the last reply handled.
  if (!answered) {
    QEL_TRACE(QEL_TRACE_ERROR, "Challenge for %s at revision %d ended unanswered", music.md5Hash.c_str(), revision);
    QelMutexLock lock(_unansweredMutex);
    _unanswered.insert(revision);
  }
}

// An enhanced challenge wins over a client fingerprint challenge; a challenge with neither gets a
// transcoded MP3 sample.
void ServerProcessorUploadSampleRequests::AnswerChallenge(const QelFilePath& path, const XFile& file,
                                                          const ChallengeInfo& challenge, TrackSample& sample) {
  if (challenge.has_enhanced_challenge())
    answerContentHash(path, file, challenge, sample);
  else if (challenge.has_client_fp_challenge())
    answerFingerprint(path, file, challenge, sample);
  else
    answerTranscodedSample(path, file, challenge, sample);
}

// Hashes the file's music range given by music.start and music.length, seeded with the service's
// random seed; the 32-byte digest encodes to 44 Base64 characters, the last one padding.
void ServerProcessorUploadSampleRequests::answerContentHash(const QelFilePath& path, const XFile& file,
                                                            const ChallengeInfo& challenge, TrackSample& sample) {
  const EnhancedChallenge& enhanced = challenge.enhanced_challenge();
  if (enhanced.hash_algorithm() == EnhancedChallenge::SHA_256) {
    const XMusic& music = file.Music();
    const std::string& seed = enhanced.random_seed();
    unsigned char digest[32];
    // When hashing fails no answer field is set, and the request goes out without one.
    if (HashFileRange(path, music.start, music.length, reinterpret_cast<const unsigned char*>(seed.data()),
                      seed.size(), digest)) {
      std::string answer;
      Base64().EncodeBuffer(reinterpret_cast<const char*>(digest), sizeof digest, answer, false);
      // The service takes the 43 characters without the one "=".
      answer.pop_back();
      QEL_TRACE(QEL_TRACE_DEBUG, "Answer for %s start: %ld length: %ld answer: %s", path.GetBytes(),
                static_cast<long>(music.start), static_cast<long>(music.length), answer.c_str());
      sample.set_enhanced_challenge_response(answer);
    }
  } else {
    QEL_TRACE(QEL_TRACE_ERROR, "EnhancedChallenge: invalid hash algorithm %d",
              static_cast<int>(enhanced.hash_algorithm()));
  }
  // Cleared on every path here, so a content-hash answer carries no audio.
  sample.clear_sample();
}

void ServerProcessorUploadSampleRequests::answerFingerprint(const QelFilePath& path, const XFile& file,
                                                            const ChallengeInfo& challenge, TrackSample& sample) {
  const ClientFpChallenge& fpChallenge = challenge.client_fp_challenge();
  // An unknown algorithm leaves the sample unset, while the failures below send an empty sample.
  if (fpChallenge.fingerprint_algorithm() != ClientFpChallenge::LIGHTMP3FP_CLIENT) {
    QEL_TRACE(QEL_TRACE_ERROR, "ClientFpChallenge: invalid fingerprint algorithm %d",
              static_cast<int>(fpChallenge.fingerprint_algorithm()));
    return;
  }
  const XMusic& music = file.Music();
  // Milliseconds become whole seconds, negatives clamped to zero: 12500 ms gives 12, and -300
  // gives 0.
  int start = std::max(challenge.start_millis(), 0) / 1000;
  int length = std::max(challenge.duration_millis(), 0) / 1000;
  if (file.fileType != FILETYPE_MP3) {
    QEL_TRACE(QEL_TRACE_ERROR, "ClientFpChallenge failed for file %s (offset %d, length %d, file format %d, sample rate %u)",
              path.GetBytes(), start, length, static_cast<int>(file.fileType), music.sampleRate);
    sample.set_sample(std::string());
    return;
  }
  std::vector<uint8_t> fingerprint;
  if (!ClientFingerprint::OfRange(path, file.fileType, music.channels, music.sampleRate, static_cast<uint32_t>(start),
                                  static_cast<uint32_t>(length), fingerprint)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error decoding file %s (ClientFpChallenge at offset %d for length %d)",
              path.GetBytes(), start, length);
    sample.set_sample(std::string());
    return;
  }
  sample.set_sample(fingerprint.data(), fingerprint.size());
  QEL_TRACE(QEL_TRACE_DEBUG, "Client fingerprint generated for file %s at offset %d for length %d (%d bytes)",
            path.GetBytes(), start, length, static_cast<int>(fingerprint.size()));
}

void ServerProcessorUploadSampleRequests::answerTranscodedSample(const QelFilePath& path, const XFile& file,
                                                                 const ChallengeInfo& challenge,
                                                                 TrackSample& sample) {
  const XMusic& music = file.Music();
  uint32_t durationSeconds = music.duration / 1000;
  uint32_t start = static_cast<uint32_t>(std::max(challenge.start_millis(), 0)) / 1000;
  // The service's number alone would size the buffer: held to the track and
  // to a ceiling.
  uint32_t length = static_cast<uint32_t>(std::max(challenge.duration_millis(), 0)) / 1000;
  length = std::min(length, kMaxSampleSeconds);
  // A 200 s track with start 180 and a request of 90 s gives min(90, 60) = 60, then min(60, 20) =
  // 20; a start at or past the end gives 0.
  length = std::min(length, start < durationSeconds ? durationSeconds - start : 0);

  // MP3 at the source bit rate but no more than kMaxSampleKbps, over seconds start to start +
  // length.
  std::unique_ptr<MusicTranscoder> transcoder(MusicTranscoder::CreateTranscoder(
      path, file.fileType, durationSeconds, music.channels, music.sampleRate, FILETYPE_MP3,
      std::min<uint16_t>(music.bitRate, kMaxSampleKbps), nullptr, 0, start, start + length));
  if (!transcoder->Init(static_cast<int64_t>(music.start), music.bitRate, false)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Music Transcoder Initialization Failed!");
    sample.set_sample(std::string());
    return;
  }
  // Length times kSampleBytesPerSecond: 20 s allows 2,621,440 bytes, and a zero length allows no
  // non-empty buffer.
  const uint64_t capacity = static_cast<uint64_t>(length) * kSampleBytesPerSecond;
  std::string bytes;
  int size = 0;
  while (const uint8_t* buffer = transcoder->GetNextBuffer(size)) {
    // A negative size, or a buffer that would cross the ceiling, stops the read and that buffer is
    // dropped, so the sample stays within capacity.
    if (size < 0 || bytes.size() + static_cast<uint64_t>(size) > capacity) break;
    bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
  }
  QEL_TRACE(QEL_TRACE_DEBUG, "Sample generated for file %s at offset %d for length %d (%d bytes)", path.GetBytes(),
            static_cast<int>(start), static_cast<int>(length), static_cast<int>(bytes.size()));
  sample.set_sample(bytes);
}

// A cached URL saves sending the picture bytes; with neither a URL nor a readable picture, the art
// field is still present but empty, since mutable_user_album_art created it.
void ServerProcessorUploadSampleRequests::AttachAlbumArt(QelFilePath& path, const XFile& file, TrackSample& sample) {
  wireless_pellis_zephrin::ImageUnion& art = *sample.mutable_user_album_art();
  std::string url;
  if (AlbumArtUrlCache::Instance().GetUrl(file, url)) {
    art.set_album_art_url(url);
    return;
  }
  ParsedAlbumArt picture;
  if (MediaFileParser::ReadAlbumArt(path, file.usage, picture)) {
    QEL_ASSERT(!picture.bEncoded);
    art.set_user_album_art(picture.data.get(), picture.length);
  }
}

// A pause waited out by handleCommonResponse sends the request again. A reply of another type is
// only logged; its sample_response() is then the empty default with no verdict, so it neither
// retries nor settles.
bool ServerProcessorUploadSampleRequests::handleWyreformResponse(KorvaneWyreformWrapper* task, const char* data,
                                                                 int length, int context) {
  UploadResponse response;
  if (handleCommonResponse(data, length, response)) return true;
  if (response.response_type() != UploadResponse::SAMPLE_RESPONSE)
    QEL_TRACE(QEL_TRACE_ERROR, "Assertion failure <%s>",
              "uploadResponse.response_type() == UploadResponse_ResponseType_SAMPLE_RESPONSE");
  return handleSampleResponse(static_cast<SampleUploadRequest*>(task), response.sample_response(), context);
}

// Records every verdict in the reply, also those for other tracks, but only the challenged track's
// verdict settles the challenge; returns true, asking for another send, when any verdict was a
// transient error.
bool ServerProcessorUploadSampleRequests::handleSampleResponse(SampleUploadRequest* task,
                                                               const UploadSampleResponse& response, int revision) {
  LocalFileDatabase& database = *_fileServer->GetDatabase();
  bool retry = false;
  bool verdictForTrack = false;
  for (const TrackSampleResponse& entry : response.track_sample_response()) {
    // After a shutdown the verdicts not yet read are neither recorded nor counted toward the
    // settling.
    if (MustShutdown()) break;
    const std::string& client = entry.client_track_id();
    const std::string& server = entry.server_track_id();
    StatusEvent* event = task->statusEvent.get();
    if (client == task->signedChallenge.challenge_info().client_track_id()) verdictForTrack = true;
    switch (entry.response_code()) {
      case TrackSampleResponse::MATCHED:
      case TrackSampleResponse::ALREADY_EXISTS: {
        bool matched = entry.response_code() == TrackSampleResponse::MATCHED;
        QEL_TRACE(QEL_TRACE_DEBUG,
                  "ServerProcessorUploadRequests::handleSampleResponse track %s for Client Id %s Server id %s at "
                  "Revision %d",
                  matched ? "matched" : "already exists", client.c_str(), server.c_str(), revision);
        database.UpdateServerId(client, server.c_str(), matched ? XFILE_MATCHED : XFILE_ALREADY_EXISTS);
        if (event != nullptr) event->complete(StatusEvent::SUCCESS, StatusEvent::SUCCESS, XFILE_READY_TO_UPLOAD);
        break;
      }
      case TrackSampleResponse::UPLOAD_REQUESTED:
        QEL_TRACE(QEL_TRACE_DEBUG,
                  "ServerProcessorUploadRequests::handleSampleResponse upload requested for Client Id %s Server id %s "
                  "at Revision %d",
                  client.c_str(), server.c_str(), revision);
        database.AddToUpload(client, revision);
        database.UpdateServerId(client, server.c_str(), XFILE_READY_TO_UPLOAD);
        if (event != nullptr) event->complete(StatusEvent::SUCCESS, StatusEvent::IN_PROGRESS, XFILE_READY_TO_UPLOAD);
        break;
      case TrackSampleResponse::TRANSIENT_ERROR:
        QEL_TRACE(QEL_TRACE_ERROR,
                  "ServerProcessorUploadRequests::handleSampleResponse transient error for Client Id %s Revision %d",
                  client.c_str(), revision);
        // The base class then sends the whole request again after its back-off.
        retry = true;
        if (event != nullptr) event->complete(StatusEvent::FAILURE, StatusEvent::IN_PROGRESS, XFILE_READY_TO_UPLOAD);
        break;
      default:
        QEL_TRACE(QEL_TRACE_ERROR,
                  "ServerProcessorUploadRequests::handleSampleResponse permanent error for Client Id %s Revision %d",
                  client.c_str(), revision);
        // Any other code counts as permanent: the server id is cleared and the file marked
        // XFILE_IDENTIFY_ERROR.
        database.UpdateServerId(client, "", XFILE_IDENTIFY_ERROR);
        if (event != nullptr) event->complete(StatusEvent::FAILURE, StatusEvent::FAILURE, XFILE_IDENTIFY_ERROR);
        break;
    }
    // Cached per file whatever the verdict, so a later AttachAlbumArt sends the address instead of
    // the bytes.
    if (entry.has_album_art_url()) {
      XFile file;
      if (database.ReadXFileByMD5(client, file))
        AlbumArtUrlCache::Instance().SetUrl(file, entry.album_art_url().c_str());
    }
  }
  // Refreshed once per reply, after all its verdicts were written.
  database.UpdateStatusCounters();
  // A reply without this track's verdict (one that did not parse included)
  // settles nothing.
  if (!retry && verdictForTrack && task->answered != nullptr) *task->answered = true;
  return retry;
}
