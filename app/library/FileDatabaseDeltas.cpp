// The messages that tell the service about local tracks and playlists: one
// Track per file, and what one revision adds and removes.

#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "app/config/ConfigManager.h"
#include "app/library/SqlFormat.h"
#include "messages/locker.pb.h"
#include "messages/upload.pb.h"

#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <memory>
#include <set>
#include <string>

using wireless_pellis_zephrin::AdditionalMetadata;
using wireless_pellis_zephrin::Playlist;
using wireless_pellis_zephrin::PlaylistEntry;
using wireless_pellis_zephrin::Track;
using wireless_pellis_zephrin::TrackExtras;
using wireless_pellis_zephrin::UploadedUitsId3Tag;

namespace {

const char kAlbumArtHashTag[] = "ALBUM_ART_HASH";

// The JSON lists of a music record are written by the parsers, but the
// stored text is outside input all the same: anything but an array
// contributes nothing, so does an element that is not an object, and a
// member that is not a plain value reads as empty. JsonCpp throws on
// wrong-type access and on nesting beyond its limit, hence the checks and
// the catch at its edge.
bool ParseObjectArray(const std::string& text, const char* column, Json::Value& array) {
  if (text.empty()) return false;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &array, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (!parsed || !array.isArray()) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s is no JSON array, ignored: %s", column, errors.c_str());
    return false;
  }
  return true;
}

std::string MemberText(const Json::Value& element, const char* name) {
  const Json::Value& member = element[name];
  if (member.isString() || member.isBool() || member.isNumeric()) return member.asString();
  return "";
}

bool ContentTypeOf(XFileType fileType, Track::ContentType& type) {
  switch (fileType) {
    case FILETYPE_ALAC: type = Track::ALAC; return true;
    case FILETYPE_FLAC: type = Track::FLAC; return true;
    case FILETYPE_M4A: type = Track::M4A; return true;
    case FILETYPE_M4P: type = Track::M4P; return true;
    case FILETYPE_MP3: type = Track::MP3; return true;
    case FILETYPE_OGGVORBIS: type = Track::OGG; return true;
    case FILETYPE_WMA: type = Track::WMA; return true;
    default: return false;
  }
}

// For playlist filtering: the external identifiers of the playlists the
// user chose.
std::set<std::string> SelectedPlaylistIds() {
  QelFilePathList selected;
  TheConfig->GetSelectedPlaylists(selected);
  std::set<std::string> ids;
  for (const QelFilePath& id : selected) ids.insert(id.GetBytes());
  return ids;
}

// What a track weighs against the service's size limit. A FLAC file goes up
// transcoded, so its weight follows its duration (320 for each second), not
// its size on disk.
uint64_t CountedSize(const XFile& file, const XMusic& music) {
  if (file.fileType == FILETYPE_FLAC) return static_cast<uint64_t>(music.trackDuration / 1000) * 320;
  return file.size;
}

}  // namespace

void FileDatabase::ReadTrackFromXFile(const XFile& file, Track& track) {
  const XMusic& music = file.Music();
  track.set_client_id(music.md5Hash);
  if (music.storeType == 1) track.set_store_id(music.md5Hash);
  track.set_label_owner_code(music.labelCode);
  track.set_title(music.name.empty() ? file.displayName : music.name);
  track.set_artist(music.artist);
  track.set_album(music.album);
  track.set_album_artist(music.albumArtist);
  track.set_composer(music.composer);
  track.set_comment(music.comment);
  track.set_genre(music.genre);
  track.set_year(music.year);
  track.set_track_number(music.trackNumber);
  track.set_total_track_count(music.trackCount);
  track.set_disc_number(music.discNumber);
  track.set_total_disc_count(music.discCount);
  track.set_duration_millis(music.trackDuration);
  track.set_beats_per_minute(music.bpm);
  track.set_original_bit_rate(music.bitRate);
  track.set_creation_timestamp(file.dateCreated);
  track.set_last_modified_timestamp(file.dateModified);
  track.set_estimated_size(static_cast<int64_t>(file.size));
  track.set_play_count(static_cast<int32_t>(music.playCount));

  // The stored rating is 0 (none) to 5; the message counts from 1. The
  // column can hold anything, and a number outside the enumeration is no
  // rating the service knows, so it is left out. The other enumerations
  // below are mapped value by value and always valid.
  int64_t rating = static_cast<int64_t>(music.rating) + 1;
  if (rating <= Track::Rating_MAX && Track::Rating_IsValid(static_cast<int>(rating)))
    track.set_rating(static_cast<Track::Rating>(rating));
  else
    QEL_TRACE(QEL_TRACE_ERROR, "Rating %u of %s is out of range, not sent", music.rating, music.md5Hash.c_str());

  track.set_client_date_added(music.dateAdded);
  track.set_recent_timestamp(music.datePlayed);
  track.mutable_track_extras()->set_original_sample_rate(static_cast<int32_t>(music.sampleRate));

  Track::ContentType contentType;
  if (ContentTypeOf(file.fileType, contentType))
    track.set_original_content_type(contentType);
  else
    QEL_ASSERT(false);

  Json::Value uits;
  if (ParseObjectArray(music.uitsJson, "MusicUitsJson", uits)) {
    for (const Json::Value& element : uits) {
      if (!element.isObject()) continue;
      UploadedUitsId3Tag* tag = track.add_uploaded_uits();
      tag->set_owner(MemberText(element, "owner"));
      tag->set_data(MemberText(element, "data"));
    }
  }

  // Clean content (2) goes as EDITED, not CLEAN, as the service has always
  // been told it.
  if (music.contentRating == 1)
    track.set_explicit_type(Track::EXPLICIT);
  else if (music.contentRating == 2)
    track.set_explicit_type(Track::EDITED);

  std::string albumArtHash;
  bool hasAlbumArtHash = false;
  Json::Value additional;
  if (ParseObjectArray(music.additionalMetadataJson, "MusicAdditionalMetadataJson", additional)) {
    TrackExtras* extras = track.mutable_track_extras();
    for (const Json::Value& element : additional) {
      if (!element.isObject()) continue;
      AdditionalMetadata* metadata = extras->add_additional_metadata();
      std::string tagName = MemberText(element, "tag_name");
      std::string value = MemberText(element, "value");
      metadata->set_tag_name(tagName);
      metadata->set_value(value);
      if (tagName == kAlbumArtHashTag) {
        albumArtHash = value;
        hasAlbumArtHash = true;
      }
    }
  }

  // Album key and album-art hash let the service group the tracks of one
  // album.
  std::string albumId;
  if (!music.albumKey.empty()) albumId = "P" + music.albumKey;
  if (hasAlbumArtHash) {
    if (!albumId.empty()) albumId += " ";
    albumId += "A" + albumArtHash;
  }
  track.set_client_album_id(albumId);
}

void FileDatabase::ReadDeltaFromDatabase(wireless_pellis_zephrin::UploadMetadataRequest& metadata,
                                         wireless_pellis_zephrin::UploadPlaylistRequest& playlistAdditions,
                                         wireless_pellis_zephrin::UploadPlaylistRequest& playlistDeletions,
                                         wireless_pellis_zephrin::UploadPlaylistEntryRequest& entryAdditions,
                                         wireless_pellis_zephrin::UploadPlaylistEntryRequest& entryDeletions,
                                         uint32_t toRevision, std::vector<std::string>& overLimitHashes) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  QEL_ASSERT(toRevision <= _revision);

  // Revision 1 is never sent on its own: revision 2 carries it.
  long long to = toRevision;
  long long from = toRevision == 2 ? 0 : to - 1;
  int64_t sizeLimit = static_cast<int64_t>(TheConfig->GetTrackSizeLimitMb()) * 1048576;

  DatabaseHandle handle(GetDatabase());

  std::string sql = SqlFormat(
      "select * from XFILES where RevisionAdded > %lld and RevisionAdded <= %lld and RevisionDeleted is null and "
      "MusicUploadSelected = 1 and MusicUploadStatus = %d group by md5hash order by Id",
      from, to, static_cast<int>(XFILE_READY_TO_UPLOAD));
  if (handle.BeginQuery(sql.c_str())) {
    while (handle.NextRow(__LINE__, __FILE__)) {
      XFile file;
      readXFileFromRow(handle, file);
      if (file.isFolder) continue;
      // A row without tags has no identity to send.
      if (file.GetMediaType() != MEDIATYPE_MUSIC) {
        QEL_TRACE(QEL_TRACE_ERROR, "File %u has no music metadata, not sent", file.id);
        continue;
      }
      const XMusic& music = file.Music();
      if (sizeLimit >= 0 && CountedSize(file, music) > static_cast<uint64_t>(sizeLimit)) {
        overLimitHashes.push_back(music.md5Hash);
        continue;
      }
      ReadTrackFromXFile(file, *metadata.add_track());
    }
    handle.EndQuery();
  }

  sql = SqlFormat(
      "select * from LISTS where RevisionAdded > %lld and RevisionAdded <= %lld and RevisionDeleted is null", from, to);
  if (handle.BeginQuery(sql.c_str())) {
    bool filtering = TheConfig->GetPlaylistFiltering();
    std::set<std::string> selected;
    if (filtering) selected = SelectedPlaylistIds();
    while (handle.NextRow(__LINE__, __FILE__)) {
      std::string externalId = handle.GetString("ExternalId");
      if (filtering && selected.count(externalId) == 0) continue;
      Playlist* playlist = playlistAdditions.add_playlist();
      playlist->set_client_id(externalId);
      playlist->set_name(handle.GetString("Name"));
    }
    handle.EndQuery();
  }

  // Deleted within the window, and known to the service before it.
  sql = SqlFormat(
      "select ServerId, ExternalId, Name from LISTS where RevisionDeleted is not null and RevisionDeleted > %lld and "
      "RevisionDeleted <= %lld and RevisionDeleted > %lld and RevisionAdded <= %lld and ServerId is not null",
      from, to, from, from);
  if (handle.BeginQuery(sql.c_str())) {
    while (handle.NextRow(__LINE__, __FILE__)) {
      std::string serverId = handle.GetString("ServerId");
      if (serverId.empty()) continue;
      Playlist* playlist = playlistDeletions.add_playlist();
      playlist->set_id(serverId);
      playlist->set_client_id(handle.GetString("ExternalId"));
      playlist->set_name(handle.GetString("Name"));
    }
    handle.EndQuery();
  }

  sql = SqlFormat(
      "select l.Id, XFileId, ListId, ServerListId, ServerId from LISTITEMS as l inner join XFILES as x on "
      "l.XFileId = x.Id where l.RevisionAdded > %lld and l.RevisionAdded <= %lld and l.RevisionDeleted is null and "
      "ServerId is not null",
      from, to);
  if (handle.BeginQuery(sql.c_str())) {
    while (handle.NextRow(__LINE__, __FILE__)) {
      std::string trackId = handle.GetString("ServerId");
      std::string serverListId = handle.GetString("ServerListId");
      if (trackId.empty() || serverListId.empty()) {
        QEL_TRACE(QEL_TRACE_ERROR, "Don't send Playlist Entry create for empty server id or server list id (%s, %s)",
                  trackId.c_str(), serverListId.c_str());
        continue;
      }
      int64_t entryId = handle.GetInteger64("Id");
      PlaylistEntry* entry = entryAdditions.add_playlist_entry();
      entry->set_client_id(std::to_string(entryId) + "-" + handle.GetString("ListId"));
      entry->set_playlist_id(serverListId);
      entry->set_track_id(trackId);
      entry->set_absolute_position(entryId);
    }
    handle.EndQuery();
  }

  sql = SqlFormat(
      "select ServerListId, ServerEntryId from LISTITEMS where RevisionDeleted is not null and RevisionDeleted > %lld "
      "and RevisionDeleted <= %lld and RevisionDeleted > %lld  and RevisionAdded <= %lld",
      from, to, from, from);
  if (handle.BeginQuery(sql.c_str())) {
    while (handle.NextRow(__LINE__, __FILE__)) {
      std::string serverEntryId = handle.GetString("ServerEntryId");
      if (serverEntryId.empty()) continue;
      PlaylistEntry* entry = entryDeletions.add_playlist_entry();
      entry->set_playlist_id(handle.GetString("ServerListId"));
      entry->set_id(serverEntryId);
    }
    handle.EndQuery();
  }
}
