/*
 * Sends one library revision's changes to the service and decides whether the revision counts as
 * uploaded. ProcessTask parses the revision's unparsed files, reads the delta into one metadata
 * request and four playlist requests, and sends each non-empty one in turn through send, which
 * hands it to processWyreformMessage and then reads back _settled. The response handlers set
 * _settled. For metadata they also queue the signed challenges to the sample processor, store each
 * track's verdict and set _uploadRequested. Only when every kind settled is the revision marked
 * uploaded; then, if some track was asked for and no music upload is running, the upload state is
 * set to started.
 */
#include "Core/upload/ServerProcessorUploadRequests.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/upload/MusicRevisionUploadRequest.h"
#include "Core/upload/SampleUploadRequest.h"
#include "Core/upload/ServerProcessorMusicUpload.h"
#include "Core/upload/ServerProcessorUploadSampleRequests.h"
#include "Core/upload/ServerProcessorUploadState.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/config/OverrideKeys.h"
#include "app/library/FileServer.h"
#include "app/library/LocalFileDatabase.h"
#include "app/media/MediaFileParser.h"
#include "app/media/ParseStop.h"
#include "app/records/PeerSignals.h"
#include "messages/upload.pb.h"

#include <memory>
#include <string>
#include <vector>

using wireless_pellis_zephrin::PlaylistEntryResponse;
using wireless_pellis_zephrin::PlaylistResponse;
using wireless_pellis_zephrin::ResponseStatus;
using wireless_pellis_zephrin::SignedChallengeInfo;
using wireless_pellis_zephrin::TrackSampleResponse;
using wireless_pellis_zephrin::UpdateUploadStateRequest;
using wireless_pellis_zephrin::UploadMetadataRequest;
using wireless_pellis_zephrin::UploadMetadataResponse;
using wireless_pellis_zephrin::UploadOperation;
using wireless_pellis_zephrin::UploadPlaylistEntryRequest;
using wireless_pellis_zephrin::UploadPlaylistEntryResponse;
using wireless_pellis_zephrin::UploadPlaylistRequest;
using wireless_pellis_zephrin::UploadPlaylistResponse;
using wireless_pellis_zephrin::UploadResponse;

namespace {

// Whether a playlist or entry reply leaves the change to be sent again.
bool KeepsPending(const ResponseStatus& status, const char* kind, const std::string& clientId, int revision) {
  // OK and ALREADY_EXISTS settle the item. METADATA_TOO_LARGE settles it too, so an item too large
  // for the service cannot hold the revision back. Any other code keeps it pending.
  switch (status.response_code()) {
    case ResponseStatus::OK:
    case ResponseStatus::ALREADY_EXISTS:
      return false;
    case ResponseStatus::METADATA_TOO_LARGE:
      QEL_TRACE(QEL_TRACE_ERROR, "%s %s at revision %d is too large for the service", kind, clientId.c_str(),
                revision);
      return false;
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "%s %s at revision %d not stored by the service", kind, clientId.c_str(), revision);
      return true;
  }
}

}  // namespace

// The four collaborators are only held; the destructor deletes none of them.
ServerProcessorUploadRequests::ServerProcessorUploadRequests(ServerProcessorUploadSampleRequests* sampleRequests,
                                                             ServerProcessorUploadState* uploadState,
                                                             ServerProcessorMusicUpload* musicUpload,
                                                             FileServer* fileServer)
    : ServerProcessorWyreformUpload("ServerProcessorUploadRequests", 1, 4096),
      _sampleRequests(sampleRequests),
      _uploadState(uploadState),
      _musicUpload(musicUpload),
      _fileServer(fileServer),
      _settled(false),
      _uploadRequested(false) {}

ServerProcessorUploadRequests::~ServerProcessorUploadRequests() {
  logQueueStatistics("ServerProcessorUploadRequests::~ServerProcessorUploadRequests(): queued");
}

void ServerProcessorUploadRequests::parseUnparsedFiles(int revision) {
  LocalFileDatabase& database = *_fileServer->GetDatabase();
  std::vector<XFile> files;
  database.GetUnparsedXFilesForRevision(revision, files);
  // A shutdown ends the read of a large file in the middle of its parse,
  // whose outcome then says nothing about the file.
  ParseStop stop(*this);
  // Music already marked parsed is skipped; files of other media types are parsed whatever their
  // flag.
  for (XFile& file : files) {
    if (file.GetMediaType() == MEDIATYPE_MUSIC && file.Music().parsed) continue;
    QelFilePath path;
    XFileErrorReason reason = ERROR_REASON_NONE;
    // A file with no stored path is not parsed, but it is still written back below with reason
    // ERROR_REASON_NONE.
    if (database.GetFilePathById(file.id, path)) MediaFileParser::ParseFile(file, path, reason, true);
    // Checked before the write, so a parse cut short by shutdown is never stored.
    if (MustShutdown()) return;
    database.UpdateXFile(file, reason);
  }
}

void ServerProcessorUploadRequests::ProcessTask(TaskState* task) {
  // Owning the task here frees it on every return path, including the early ones.
  std::unique_ptr<MusicRevisionUploadRequest> owned(dynamic_cast<MusicRevisionUploadRequest*>(task));
  if (!owned) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s was given a task that is no revision", Name().c_str());
    delete task;
    return;
  }
  const int revision = owned->revision;
  LocalFileDatabase& database = *_fileServer->GetDatabase();
  // Runs first so that files parsed now are in the database before the delta is read below.
  parseUnparsedFiles(revision);

  std::unique_ptr<UploadMetadataRequest> metadata(new UploadMetadataRequest);
  std::unique_ptr<UploadPlaylistRequest> playlistAdditions(new UploadPlaylistRequest);
  std::unique_ptr<UploadPlaylistRequest> playlistDeletions(new UploadPlaylistRequest);
  std::unique_ptr<UploadPlaylistEntryRequest> entryAdditions(new UploadPlaylistEntryRequest);
  std::unique_ptr<UploadPlaylistEntryRequest> entryDeletions(new UploadPlaylistEntryRequest);
  std::vector<std::string> tooLarge;
  database.ReadDeltaFromDatabase(*metadata, *playlistAdditions, *playlistDeletions, *entryAdditions, *entryDeletions,
                                 static_cast<uint32_t>(revision), tooLarge);
  const std::string uploaderId = TheConfig->GetMachineIdentifierText();
  // Each hash the delta read reports as too large is marked XFILE_TOO_LARGE with no server id.
  for (const std::string& hash : tooLarge) database.UpdateServerId(hash, nullptr, XFILE_TOO_LARGE);

  const bool anything = metadata->track_size() > 0 || playlistDeletions->playlist_size() > 0 ||
                        playlistAdditions->playlist_size() > 0 || entryDeletions->playlist_entry_size() > 0 ||
                        entryAdditions->playlist_entry_size() > 0;
  // A revision with nothing to send is marked uploaded at once, with no call to the service.
  if (!anything) {
    database.MarkRevisionUploaded(revision);
    QEL_TRACE(QEL_TRACE_INFO, "No Additions for Revision %d", revision);
    database.UpdateStatusCounters();
    return;
  }

  // Every kind the revision holds goes out, each after the one before has
  // ended; one that is not settled keeps the whole revision pending.
  QEL_TRACE(QEL_TRACE_DEBUG, "Sending Metadata Update for Revision %d", revision);
  // Cleared so that a track requested in an earlier revision does not start the upload state for
  // this one.
  _uploadRequested = false;
  bool settled = true;
  if (metadata->track_size() > 0) {
    metadata->set_uploader_id(uploaderId);
    // send comes before && so that it runs even when an earlier kind failed. Written as settled &&
    // send(...), a failed metadata send would skip every later kind. release hands each request to
    // the wrapper that send builds.
    settled = send("MetadataUploadUrl", metadata.release(), revision) && settled;
  }
  // Metadata alone goes out without a shutdown check. Later kinds are skipped once shutdown
  // starts, and the check below then keeps the revision pending.
  if (playlistDeletions->playlist_size() > 0 && !MustShutdown()) {
    playlistDeletions->set_uploader_id(uploaderId);
    playlistDeletions->mutable_upload_operation()->set_operation(UploadOperation::OPERATION_DELETE);
    settled = send("PlaylistUploadUrl", playlistDeletions.release(), revision) && settled;
  }
  if (playlistAdditions->playlist_size() > 0 && !MustShutdown()) {
    playlistAdditions->set_uploader_id(uploaderId);
    playlistAdditions->mutable_upload_operation()->set_operation(UploadOperation::OPERATION_CREATE);
    settled = send("PlaylistUploadUrl", playlistAdditions.release(), revision) && settled;
  }
  if (entryDeletions->playlist_entry_size() > 0 && !MustShutdown()) {
    entryDeletions->set_uploader_id(uploaderId);
    entryDeletions->mutable_upload_operation()->set_operation(UploadOperation::OPERATION_DELETE);
    settled = send("PlaylistEntryUploadUrl", entryDeletions.release(), revision) && settled;
  }
  if (entryAdditions->playlist_entry_size() > 0 && !MustShutdown()) {
    entryAdditions->set_uploader_id(uploaderId);
    entryAdditions->mutable_upload_operation()->set_operation(UploadOperation::OPERATION_CREATE);
    settled = send("PlaylistEntryUploadUrl", entryAdditions.release(), revision) && settled;
  }

  // A shutdown during the last send also keeps the revision pending, since a handler may have
  // stopped part way.
  if (settled && !MustShutdown()) {
    database.MarkRevisionUploaded(revision);
    database.UpdateStatusCounters();
    PeerSignals::metadataUploaded.Emit(revision);
    QEL_TRACE(QEL_TRACE_INFO, "Metadata Uploaded for Revision %d", revision);
    // START goes out only when some track of this revision was asked for and the music processor
    // has no task running, so it is not sent while an upload is under way.
    if (_uploadRequested && _musicUpload->TasksInProgress() <= 0) {
      std::unique_ptr<UpdateUploadStateRequest> state(new UpdateUploadStateRequest);
      state->set_state(UpdateUploadStateRequest::START);
      state->set_uploader_id(uploaderId);
      std::unique_ptr<KorvaneWyreformWrapper> stateTask(
          new KorvaneWyreformWrapper(OverrideKeys::GetString("UploadStateUrl"), 0, state.release(), true));
      QEL_TRACE(QEL_TRACE_DEBUG, "Set Upload State in UploadFE to STARTED");
      // On success the upload-state processor owns the task; otherwise the unique_ptr deletes it.
      // A full queue is logged only when that processor is not shutting down.
      if (_uploadState->QueueTask(stateTask.get(), false, false))
        stateTask.release();
      else if (!_uploadState->MustShutdown())
        QEL_TRACE(QEL_TRACE_ERROR, "UploadState queue full");
    }
  } else {
    database.UpdateStatusCounters();
    QEL_TRACE(QEL_TRACE_INFO, "Revision %d stays pending", revision);
  }
}

bool ServerProcessorUploadRequests::send(const std::string& urlKey, korvane::wyreform::MessageLite* request,
                                         int revision) {
  // Only the response handlers set _settled true, so a request whose reply ends in the common
  // handler or an unknown type reads as unsettled. The revision travels as the wrapper's context
  // and comes back to the handlers as `context`.
  _settled = false;
  processWyreformMessage(new KorvaneWyreformWrapper(OverrideKeys::GetString(urlKey), revision, request, true),
                         BandwidthManager::kUnmanaged);
  return _settled;
}

bool ServerProcessorUploadRequests::handleWyreformResponse(KorvaneWyreformWrapper*, const char* data, int length,
                                                           int context) {
  QEL_TRACE(QEL_TRACE_DEBUG, "Handling Common Response for Revision %d", context);
  UploadResponse response;
  if (handleCommonResponse(data, length, response)) return true;
  // A reply without a type (one that did not parse is left empty) must not
  // read as the default, a metadata reply, which would mark the revision.
  switch (response.has_response_type() ? response.response_type() : 0) {
    case UploadResponse::METADATA_RESPONSE:
      QEL_TRACE(QEL_TRACE_DEBUG, "Handling Metadata Response for Revision %d", context);
      return handleMetadataResponse(response.metadata_response(), context);
    case UploadResponse::PLAYLIST_RESPONSE:
      QEL_TRACE(QEL_TRACE_DEBUG, "Handling Playlist Response for Revision %d", context);
      return handlePlaylistResponse(response.playlist_response(), context);
    case UploadResponse::PLAYLIST_ENTRY_RESPONSE:
      QEL_TRACE(QEL_TRACE_DEBUG, "Handling Playlist Entry Response for Revision %d", context);
      return handlePlaylistEntryResponse(response.playlist_entry_response(), context);
    // Any other type leaves _settled false, so the revision stays pending.
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unkonwn Response for Revision %d", context);
      return false;
  }
}

bool ServerProcessorUploadRequests::handleMetadataResponse(const UploadMetadataResponse& response, int r) {
  LocalFileDatabase& database = *_fileServer->GetDatabase();
  bool retry = false;
  // Marks left by an earlier try of this revision do not count against this one.
  _sampleRequests->TakeUnanswered(r);
  for (const SignedChallengeInfo& challenge : response.signed_challenge_info()) {
    if (MustShutdown()) break;
    // A processor that is shutting down deletes the task itself.
    _sampleRequests->QueueTask(new SampleUploadRequest(challenge, r), true, false);
  }
  // Verdicts are stored in reply order, and the track-limit flag is set in turn. With
  // [TRACK_COUNT_LIMIT_REACHED, MATCHED] the flag ends false.
  for (const TrackSampleResponse& entry : response.track_sample_response()) {
    if (MustShutdown()) break;
    const std::string& client = entry.client_track_id();
    const std::string& server = entry.server_track_id();
    const int code = entry.response_code();
    switch (code) {
      case TrackSampleResponse::MATCHED:
      case TrackSampleResponse::ALREADY_EXISTS:
        QEL_TRACE(QEL_TRACE_DEBUG,
                  "ServerProcessorUploadRequests::handleMetadataResponse track %s for Client Id %s Server id %s at "
                  "Revision %d",
                  code == TrackSampleResponse::MATCHED ? "matched" : "already exists", client.c_str(), server.c_str(),
                  r);
        database.UpdateServerId(client, server.c_str(), XFILE_MATCHED);
        TheConfig->SetTrackLimitExceeded(false);
        break;
      case TrackSampleResponse::UPLOAD_REQUESTED:
        // A requested track with no server id cannot be uploaded, so it is marked a bad server
        // response and the revision is retried.
        if (!server.empty()) {
          database.AddToUpload(client, r);
          database.UpdateServerId(client, server.c_str(), XFILE_READY_TO_UPLOAD);
          TheConfig->SetTrackLimitExceeded(false);
          _uploadRequested = true;
        } else {
          QEL_TRACE(QEL_TRACE_ERROR, "No ServerId received for ClientId %s at revision %d", client.c_str(), r);
          database.UpdateServerId(client, server.c_str(), XFILE_BAD_SERVER_RESPONSE);
          retry = true;
        }
        break;
      // A transient error changes nothing stored; only the retry flag records it.
      case TrackSampleResponse::TRANSIENT_ERROR:
        QEL_TRACE(QEL_TRACE_ERROR, "Transient Error received for ClientId %s at revision %d", client.c_str(), r);
        retry = true;
        break;
      case TrackSampleResponse::PERMANENT_ERROR:
        QEL_TRACE(QEL_TRACE_ERROR, "Permanent Error received for ClientId %s at revision %d", client.c_str(), r);
        database.UpdateServerId(client, server.c_str(), XFILE_PERMANENT_SERVER_ERROR);
        break;
      case TrackSampleResponse::TRACK_COUNT_LIMIT_REACHED:
        QEL_TRACE(QEL_TRACE_ERROR, "Track Limit Exceeded - Track %s at revision %d not uploaded", client.c_str(), r);
        database.UpdateServerId(client, server.c_str(), XFILE_TRACK_LIMIT);
        TheConfig->SetTrackLimitExceeded(true);
        break;
      case TrackSampleResponse::REJECT_STORE_TRACK:
        QEL_TRACE(QEL_TRACE_ERROR, "Reject Store Track received for ClientId %s at revision %d", client.c_str(), r);
        database.UpdateServerId(client, server.c_str(), XFILE_REJECTED_STORE_TRACK);
        break;
      case TrackSampleResponse::REJECT_STORE_TRACK_BY_LABEL:
        QEL_TRACE(QEL_TRACE_ERROR, "Reject by Label Code received for ClientId %s at revision %d", client.c_str(), r);
        database.UpdateServerId(client, server.c_str(), XFILE_REJECTED_BY_LABEL);
        break;
      case TrackSampleResponse::REJECT_DRM_TRACK:
        QEL_TRACE(QEL_TRACE_ERROR, "Rejected DRM received for ClientId %s at revision %d", client.c_str(), r);
        database.UpdateServerId(client, server.c_str(), XFILE_REJECTED_DRM);
        break;
      default:
        QEL_TRACE(QEL_TRACE_ERROR, "Unknown Error %d received for ClientId %s at revision %d", code, client.c_str(),
                  r);
        database.UpdateServerId(client, server.c_str(), XFILE_PERMANENT_SERVER_ERROR);
        break;
    }
  }

  // Every challenge queued anywhere must end before the verdicts of this
  // revision count.
  while (!MustShutdown() && _sampleRequests->TasksInProgress() > 0) TimedWaitMustShutdown(kSampleWaitSeconds);
  // A shutdown while waiting leaves _settled false and asks for no retry.
  if (MustShutdown()) return false;
  // A retry returns true with _settled still false, so this pass keeps the revision pending.
  if (retry) {
    QEL_TRACE(QEL_TRACE_DEBUG, "Metadata Upload for Revision %d needs retry", r);
    return true;
  }
  // A challenge that ended with no answer keeps the revision pending without a retry.
  if (_sampleRequests->TakeUnanswered(r)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Challenges of revision %d ended unanswered", r);
    return false;
  }
  _settled = true;
  return false;
}

bool ServerProcessorUploadRequests::handlePlaylistResponse(const UploadPlaylistResponse& response, int revision) {
  LocalFileDatabase& database = *_fileServer->GetDatabase();
  bool pending = false;
  // An empty response settles at once, since nothing is pending.
  for (const PlaylistResponse& entry : response.playlist_response()) {
    // Returning here leaves _settled false from send, so the revision stays pending.
    if (MustShutdown()) return false;
    if (KeepsPending(entry.response_status(), "Playlist", entry.client_id(), revision)) {
      pending = true;
      continue;
    }
    // A too-large playlist counts as settled but has no server id stored.
    if (entry.response_status().response_code() != ResponseStatus::METADATA_TOO_LARGE)
      database.UpdatePlaylists(entry.client_id(), entry.server_id());
  }
  if (!pending) QEL_TRACE(QEL_TRACE_INFO, "Playlists Uploaded for Revision %d", revision);
  _settled = !pending;
  return false;
}

bool ServerProcessorUploadRequests::handlePlaylistEntryResponse(const UploadPlaylistEntryResponse& response,
                                                                int revision) {
  LocalFileDatabase& database = *_fileServer->GetDatabase();
  bool pending = false;
  for (const PlaylistEntryResponse& entry : response.playlist_entry_response()) {
    if (MustShutdown()) return false;
    if (KeepsPending(entry.response_status(), "Playlist entry", entry.client_id(), revision)) {
      pending = true;
      continue;
    }
    // A deletion goes out with the service's entry id alone, so its
    // acknowledgement names no local entry and leaves nothing to store.
    if (entry.client_id().empty()) continue;
    // An addition went out as "<row id>-<playlist>"; the row id names it.
    if (entry.response_status().response_code() != ResponseStatus::METADATA_TOO_LARGE)
      database.UpdatePlaylistEntry(entry.client_id().substr(0, entry.client_id().find('-')), entry.server_id());
  }
  if (!pending) QEL_TRACE(QEL_TRACE_INFO, "Playlist Items Uploaded for Revision %d", revision);
  // One pending entry leaves the revision unsettled, while entries stored before it stay stored.
  _settled = !pending;
  return false;
}
