// Every field of the compiled-in service, locker and rights schemas against
// the message tables: number, name, label, type and the value a fresh message
// reads, both through its descriptor and through the reflection of a new
// object. The rows are in declaration order, so a field moved, dropped or
// added in a schema file shows up as a mismatch at its index.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/message.h"
#include "messages/clientanalytics.pb.h"
#include "messages/download.pb.h"
#include "messages/locker.pb.h"
#include "messages/uits.pb.h"
#include "messages/upload.pb.h"

namespace {

using korvane::wyreform::Descriptor;
using korvane::wyreform::DescriptorPool;
using korvane::wyreform::FieldDescriptor;
using korvane::wyreform::FileDescriptor;
using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using korvane::wyreform::Reflection;

// Short aliases for the three labels keep each table row on one line. row.label is compared
// directly with FieldDescriptor::label().
constexpr FieldDescriptor::Label kOptional = FieldDescriptor::LABEL_OPTIONAL;
// Rows marked kRequired pin which fields are required. A field that turns optional, or one that
// becomes required, fails its row.
constexpr FieldDescriptor::Label kRequired = FieldDescriptor::LABEL_REQUIRED;
// Repeated rows are only checked for holding zero elements on a fresh message. Their initial
// column is never compared and is left empty.
constexpr FieldDescriptor::Label kRepeated = FieldDescriptor::LABEL_REPEATED;

// One field as the test expects to find it. Rows of the same message must follow that message's
// declaration order, because the nth row for a message is matched against its nth field. Rows of
// different messages may sit in any order relative to each other.
struct FieldRow {
  // FullName qualifies a name only when it has no dot. Any name containing a dot is taken as
  // already complete, which is how the wireless_pellis_quilm_quilmlog rows reach their own
  // package.
  const char* message;  // relative to wireless_pellis_zephrin unless qualified
  // The number is compared separately from the row's position, so order and number can differ. For
  // example, Track declares artist_hash (46) between artist (7) and composer (8).
  int number;
  // Compared exactly with the descriptor's field name.
  const char* name;
  // Compared exactly with the descriptor's label.
  FieldDescriptor::Label label;
  // This is the text TypeText builds. For enums the prefix is the message that declares the enum,
  // not the field's own message: TrackSample.sample_format reads "enum Track.ContentType".
  const char* type;     // scalar type, "message <Name>" or "enum <Message>.<Enum>"
  // The expected value is compared twice, once against a read from a fresh object and once against
  // the schema's declared default. Message fields yield "" from both helpers. Strings compare raw,
  // so TransactionId.version expects the declared default "1".
  const char* initial;  // what an unset singular scalar or enum reads
};

// clang-format off
const FieldRow kFields[] = {
      {"UploadResponse", 1, "response_type", kOptional, "enum UploadResponse.ResponseType", "METADATA_RESPONSE"},
      {"UploadResponse", 2, "metadata_response", kOptional, "message UploadMetadataResponse", ""},
      {"UploadResponse", 3, "playlist_response", kOptional, "message UploadPlaylistResponse", ""},
      {"UploadResponse", 4, "playlist_entry_response", kOptional, "message UploadPlaylistEntryResponse", ""},
      {"UploadResponse", 5, "sample_response", kOptional, "message UploadSampleResponse", ""},
      {"UploadResponse", 7, "getjobs_response", kOptional, "message GetJobsResponse", ""},
      {"UploadResponse", 8, "clientstate_response", kOptional, "message ClientStateResponse", ""},
      {"UploadResponse", 6, "policy", kOptional, "message ClientPolicy", ""},
      {"UploadResponse", 11, "auth_status", kOptional, "enum UploadResponse.AuthStatus", "OK"},
      {"UploadResponse", 12, "auth_error", kOptional, "bool", "false"},
      {"UploadResponse", 13, "upauth_response", kOptional, "message UpAuthResponse", ""},
      {"ClientPolicy", 1, "pause_uploads", kOptional, "bool", "false"},
      {"ClientPolicy", 2, "abort", kOptional, "bool", "false"},
      {"ClientPolicy", 3, "retry_in_minutes", kOptional, "int32", "0"},
      {"ClientPolicy", 4, "bandwidth_cap_kbps", kOptional, "int32", "0"},
      {"ClientPolicy", 5, "pause_downloads", kOptional, "bool", "false"},
      {"ClientPolicy", 6, "download_bandwidth_cap_kbps", kOptional, "int32", "0"},
      {"ClientPolicy", 7, "send_analytics", kOptional, "bool", "false"},
      {"ClientPolicy", 8, "analytics_url", kOptional, "string", ""},
      {"ClientPolicy", 9, "enable_gapless", kOptional, "bool", "false"},
      {"ClientPolicy", 10, "enable_m4p", kOptional, "bool", "false"},
      {"UpAuthRequest", 1, "uploader_id", kRequired, "string", ""},
      {"UpAuthRequest", 2, "friendly_name", kOptional, "string", ""},
      {"UpAuthRequest", 3, "mac_identifier", kOptional, "string", ""},
      {"UpAuthRequest", 4, "hash_identifier", kOptional, "string", ""},
      {"UpAuthResponse", 1, "uploader_id", kOptional, "string", ""},
      {"ClientStateRequest", 1, "uploader_id", kRequired, "string", ""},
      {"ClientStateRequest", 2, "get_purchased_tracks_since", kOptional, "int64", "0"},
      {"ClientStateResponse", 1, "locker_track_limit", kOptional, "int64", "0"},
      {"ClientStateResponse", 2, "user_songs_in_locker", kOptional, "int64", "0"},
      {"ClientStateResponse", 3, "track_size_limit_in_mb", kOptional, "int32", "0"},
      {"ClientStateResponse", 4, "user_purchased_tracks_since", kOptional, "int64", "0"},
      {"ClientStateResponse", 5, "total_track_count", kOptional, "int64", "0"},
      {"ClientStateResponse", 6, "override_config", kOptional, "message OverrideConfigValueCollection", ""},
      {"OverrideConfigValue", 1, "key", kOptional, "string", ""},
      {"OverrideConfigValue", 2, "value", kOptional, "string", ""},
      {"OverrideConfigValue", 3, "priority", kOptional, "enum OverrideConfigValue.OverridePriority", "DEFAULT_PRIORITY"},
      {"OverrideConfigValueCollection", 1, "value", kRepeated, "message OverrideConfigValue", ""},
      {"DeleteUploadRequestedRequest", 1, "uploader_id", kRequired, "string", ""},
      {"UpdateUploadStateRequest", 1, "state", kRequired, "enum UpdateUploadStateRequest.UploadState", "START"},
      {"UpdateUploadStateRequest", 2, "uploader_id", kRequired, "string", ""},
      {"GetJobsRequest", 1, "uploader_id", kRequired, "string", ""},
      {"GetJobsResponse", 1, "tracks_to_upload", kRepeated, "message TracksToUpload", ""},
      {"GetJobsResponse", 2, "get_tracks_success", kRequired, "bool", "false"},
      {"TracksToUpload", 1, "client_id", kRequired, "string", ""},
      {"TracksToUpload", 2, "server_id", kRequired, "string", ""},
      {"TracksToUpload", 5, "status", kRequired, "enum TracksToUpload.TrackStatus", "FORCE_REUPLOAD"},
      {"ResponseStatus", 1, "response_code", kRequired, "enum ResponseStatus.ResponseCode", "OK"},
      {"UploadOperation", 1, "operation", kRequired, "enum UploadOperation.Operation", "OPERATION_CREATE"},
      {"UploadMetadataRequest", 1, "track", kRepeated, "message Track", ""},
      {"UploadMetadataRequest", 2, "uploader_id", kRequired, "string", ""},
      {"UploadMetadataResponse", 1, "signed_challenge_info", kRepeated, "message SignedChallengeInfo", ""},
      {"UploadMetadataResponse", 2, "upload_id", kRepeated, "string", ""},
      {"UploadMetadataResponse", 3, "track_sample_response", kRepeated, "message TrackSampleResponse", ""},
      {"UploadMetadataInternalRequest", 1, "ostrelid", kRequired, "uint64", "0"},
      {"UploadMetadataInternalRequest", 2, "request", kRequired, "message UploadMetadataRequest", ""},
      {"UploadPlaylistRequest", 1, "upload_operation", kRequired, "message UploadOperation", ""},
      {"UploadPlaylistRequest", 2, "playlist", kRepeated, "message Playlist", ""},
      {"UploadPlaylistRequest", 3, "uploader_id", kRequired, "string", ""},
      {"UploadPlaylistEntryRequest", 1, "upload_operation", kRequired, "message UploadOperation", ""},
      {"UploadPlaylistEntryRequest", 2, "playlist_entry", kRepeated, "message PlaylistEntry", ""},
      {"UploadPlaylistEntryRequest", 3, "uploader_id", kRequired, "string", ""},
      {"PlaylistResponse", 1, "response_status", kRequired, "message ResponseStatus", ""},
      {"PlaylistResponse", 2, "client_id", kOptional, "string", ""},
      {"PlaylistResponse", 3, "server_id", kOptional, "string", ""},
      {"PlaylistEntryResponse", 1, "response_status", kRequired, "message ResponseStatus", ""},
      {"PlaylistEntryResponse", 2, "client_id", kOptional, "string", ""},
      {"PlaylistEntryResponse", 3, "server_id", kOptional, "string", ""},
      {"UploadPlaylistResponse", 1, "playlist_response", kRepeated, "message PlaylistResponse", ""},
      {"UploadPlaylistEntryResponse", 1, "playlist_entry_response", kRepeated, "message PlaylistEntryResponse", ""},
      {"EnhancedChallenge", 1, "hash_algorithm", kOptional, "enum EnhancedChallenge.HashAlgorithm", "SHA_256"},
      {"EnhancedChallenge", 2, "random_seed", kOptional, "bytes", ""},
      {"ClientFpChallenge", 1, "fingerprint_algorithm", kOptional, "enum ClientFpChallenge.FingerprintAlgorithm", "NONE"},
      {"ChallengeInfo", 1, "client_track_id", kRequired, "string", ""},
      {"ChallengeInfo", 2, "start_millis", kRequired, "int32", "0"},
      {"ChallengeInfo", 3, "duration_millis", kRequired, "int32", "0"},
      {"ChallengeInfo", 4, "challenge_user_id", kOptional, "string", ""},
      {"ChallengeInfo", 5, "challenge_timestamp", kOptional, "int64", "0"},
      {"ChallengeInfo", 6, "expect_match", kOptional, "bool", "false"},
      {"ChallengeInfo", 7, "enhanced_challenge", kOptional, "message EnhancedChallenge", ""},
      {"ChallengeInfo", 8, "candidates", kRepeated, "string", ""},
      {"ChallengeInfo", 9, "client_fp_challenge", kOptional, "message ClientFpChallenge", ""},
      {"SignedChallengeInfo", 1, "challenge_info", kRequired, "message ChallengeInfo", ""},
      {"SignedChallengeInfo", 2, "signature", kRequired, "bytes", ""},
      {"EnhancedChallengeResponse", 1, "challenge_answer", kOptional, "bytes", ""},
      {"ImageUnion", 1, "user_album_art", kOptional, "bytes", ""},
      {"ImageUnion", 2, "album_art_url", kOptional, "string", ""},
      {"TrackSample", 1, "track", kRequired, "message Track", ""},
      {"TrackSample", 2, "signed_challenge_info", kRequired, "message SignedChallengeInfo", ""},
      {"TrackSample", 3, "sample", kOptional, "bytes", ""},
      {"TrackSample", 4, "sample_format", kOptional, "enum Track.ContentType", "MP3"},
      {"TrackSample", 5, "user_album_art", kOptional, "message ImageUnion", ""},
      {"TrackSample", 6, "enhanced_challenge_response", kOptional, "bytes", ""},
      {"TrackSampleResponse", 1, "client_track_id", kRequired, "string", ""},
      {"TrackSampleResponse", 2, "response_code", kRequired, "enum TrackSampleResponse.ResponseCode", "MATCHED"},
      {"TrackSampleResponse", 3, "server_track_id", kOptional, "string", ""},
      {"TrackSampleResponse", 4, "album_art_url", kOptional, "string", ""},
      {"TrackSampleResponse", 5, "expect_match", kOptional, "bool", "false"},
      {"UploadSampleRequest", 1, "track_sample", kRepeated, "message TrackSample", ""},
      {"UploadSampleRequest", 2, "uploader_id", kRequired, "string", ""},
      {"UploadSampleResponse", 1, "track_sample_response", kRepeated, "message TrackSampleResponse", ""},
      {"GetTracksToExportRequest", 2, "client_id", kRequired, "string", ""},
      {"GetTracksToExportRequest", 3, "continuation_token", kOptional, "string", ""},
      {"GetTracksToExportRequest", 4, "export_type", kOptional, "enum GetTracksToExportRequest.TracksToExportType", "ALL"},
      {"GetTracksToExportRequest", 5, "updated_min", kOptional, "int64", "0"},
      {"DownloadTrackInfo", 1, "id", kOptional, "string", ""},
      {"DownloadTrackInfo", 2, "title", kOptional, "string", ""},
      {"DownloadTrackInfo", 3, "album", kOptional, "string", ""},
      {"DownloadTrackInfo", 4, "album_artist", kOptional, "string", ""},
      {"DownloadTrackInfo", 5, "artist", kOptional, "string", ""},
      {"DownloadTrackInfo", 6, "track_number", kOptional, "int32", "0"},
      {"DownloadTrackInfo", 7, "track_size", kOptional, "int64", "0"},
      {"DownloadTrackInfo", 8, "disc_number", kOptional, "int32", "0"},
      {"DownloadTrackInfo", 9, "total_disc_count", kOptional, "int32", "0"},
      {"GetTracksToExportResponse", 1, "status", kRequired, "enum GetTracksToExportResponse.TracksToExportStatus", "OK"},
      {"GetTracksToExportResponse", 2, "download_track_info", kRepeated, "message DownloadTrackInfo", ""},
      {"GetTracksToExportResponse", 3, "continuation_token", kOptional, "string", ""},
      {"GetTracksToExportResponse", 4, "updated_min", kOptional, "int64", "0"},
      {"wireless_pellis_quilm_quilmlog.LogEventKeyValues", 1, "key", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.LogEventKeyValues", 2, "value", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.LogEvent", 1, "event_time_ms", kOptional, "int64", "0"},
      {"wireless_pellis_quilm_quilmlog.LogEvent", 2, "tag", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.LogEvent", 3, "value", kRepeated, "message LogEventKeyValues", ""},
      {"wireless_pellis_quilm_quilmlog.PellisDeviceInfo", 1, "sdk_version", kOptional, "int32", "0"},
      {"wireless_pellis_quilm_quilmlog.PellisDeviceInfo", 2, "model", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.PellisDeviceInfo", 3, "product", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.PellisDeviceInfo", 4, "build_id", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.PellisDeviceInfo", 5, "logging_id", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.PellisDeviceInfo", 6, "pellis_id", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.PellisClientInfo", 1, "pellis_id", kOptional, "int64", "0"},
      {"wireless_pellis_quilm_quilmlog.PellisClientInfo", 2, "logging_id", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.PellisClientInfo", 3, "sdk_version", kOptional, "int32", "0"},
      {"wireless_pellis_quilm_quilmlog.PellisClientInfo", 4, "model", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.PellisClientInfo", 5, "product", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.PellisClientInfo", 6, "os_build", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.PellisClientInfo", 7, "application_build", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.DesktopClientInfo", 1, "client_id", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.DesktopClientInfo", 2, "logging_id", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.DesktopClientInfo", 3, "os", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.DesktopClientInfo", 4, "os_major_version", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.DesktopClientInfo", 5, "os_full_version", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.DesktopClientInfo", 6, "application_build", kOptional, "string", ""},
      {"wireless_pellis_quilm_quilmlog.ClientInfo", 1, "client_type", kOptional, "enum ClientInfo.ClientType", "UNKNOWN"},
      {"wireless_pellis_quilm_quilmlog.ClientInfo", 2, "pellis_client_info", kOptional, "message PellisClientInfo", ""},
      {"wireless_pellis_quilm_quilmlog.ClientInfo", 3, "desktop_client_info", kOptional, "message DesktopClientInfo", ""},
      {"wireless_pellis_quilm_quilmlog.LogRequest", 1, "client_info", kOptional, "message ClientInfo", ""},
      {"wireless_pellis_quilm_quilmlog.LogRequest", 2, "log_source", kOptional, "enum LogRequest.LogSource", "STORE"},
      {"wireless_pellis_quilm_quilmlog.LogRequest", 3, "log_event", kRepeated, "message LogEvent", ""},
      {"ProductId", 1, "type", kRequired, "enum ProductId.Type", "UPC"},
      {"ProductId", 2, "completed", kOptional, "bool", "false"},
      {"ProductId", 3, "id", kRequired, "string", ""},
      {"AssetId", 1, "type", kRequired, "enum AssetId.Type", "ISRC"},
      {"AssetId", 2, "id", kRequired, "string", ""},
      {"TransactionId", 1, "version", kRequired, "string", "1"},
      {"TransactionId", 2, "id", kRequired, "string", ""},
      {"MediaId", 1, "algorithm_type", kRequired, "enum MediaId.AlgorithmType", "SHA256"},
      {"MediaId", 2, "hash", kRequired, "string", ""},
      {"UrlInfo", 1, "type", kRequired, "enum UrlInfo.Type", "WCOM"},
      {"UrlInfo", 2, "url", kRequired, "string", ""},
      {"CopyrightStatus", 1, "type", kRequired, "enum CopyrightStatus.Type", "UNSPECIFIED"},
      {"CopyrightStatus", 2, "copyright", kOptional, "string", ""},
      {"Extra", 1, "type", kRequired, "string", ""},
      {"Extra", 2, "value", kRequired, "string", ""},
      {"UitsMetadata", 1, "nonce", kRequired, "string", ""},
      {"UitsMetadata", 2, "distributor_id", kRequired, "string", ""},
      {"UitsMetadata", 3, "transaction_date", kRequired, "string", ""},
      {"UitsMetadata", 4, "product_id", kRequired, "message ProductId", ""},
      {"UitsMetadata", 5, "asset_id", kRequired, "message AssetId", ""},
      {"UitsMetadata", 6, "transaction_id", kRequired, "message TransactionId", ""},
      {"UitsMetadata", 7, "media_id", kRequired, "message MediaId", ""},
      {"UitsMetadata", 8, "url_info", kOptional, "message UrlInfo", ""},
      {"UitsMetadata", 9, "parental_advisory_type", kOptional, "enum UitsMetadata.ParentalAdvisoryType", "UNSPECIFIED"},
      {"UitsMetadata", 10, "copyright_status", kOptional, "message CopyrightStatus", ""},
      {"UitsMetadata", 11, "extra", kRepeated, "message Extra", ""},
      {"UitsSignature", 1, "algorithm_type", kRequired, "enum UitsSignature.AlgorithmType", "RSA2048"},
      {"UitsSignature", 2, "canonicalization_type", kRequired, "enum UitsSignature.CanonicalizationType", "NONE"},
      {"UitsSignature", 3, "key_id", kRequired, "string", ""},
      {"UitsSignature", 4, "value", kRequired, "string", ""},
      {"Uits", 1, "metadata", kRequired, "message UitsMetadata", ""},
      {"Uits", 2, "signature", kRequired, "message UitsSignature", ""},
      {"AudioRef", 1, "store", kRequired, "enum AudioRef.Store", "MORAVEL"},
      {"AudioRef", 2, "ref", kRequired, "bytes", ""},
      {"AudioRef", 4, "url", kOptional, "string", ""},
      {"AudioRef", 5, "bit_rate", kOptional, "int32", "0"},
      {"AudioRef", 6, "sample_rate", kOptional, "int32", "0"},
      {"AudioRef", 7, "downloadable", kOptional, "bool", "false"},
      {"AudioRef", 8, "duration_millis", kOptional, "int64", "0"},
      {"AudioRef", 9, "rematch_timestamp", kOptional, "int64", "0"},
      {"AudioRef", 10, "invalid_due_to_wipeout", kOptional, "bool", "false"},
      {"ImageRef", 1, "store", kOptional, "enum ImageRef.Store", "TINCROFT"},
      {"ImageRef", 2, "width", kOptional, "uint32", "0"},
      {"ImageRef", 3, "height", kOptional, "uint32", "0"},
      {"ImageRef", 6, "url", kOptional, "string", ""},
      {"ImageRef", 7, "invalid_due_to_wipeout", kOptional, "bool", "false"},
      {"ImageRef", 8, "origin", kOptional, "enum ImageRef.Origin", "PERSONAL"},
      {"UploadedUitsId3Tag", 1, "owner", kOptional, "string", ""},
      {"UploadedUitsId3Tag", 2, "data", kOptional, "bytes", ""},
      {"AdditionalMetadata", 1, "tag_name", kRequired, "string", ""},
      {"AdditionalMetadata", 2, "value", kRequired, "bytes", ""},
      {"TrackExtras", 2, "additional_metadata", kRepeated, "message AdditionalMetadata", ""},
      {"TrackExtras", 3, "candidates", kRepeated, "string", ""},
      {"TrackExtras", 4, "original_sample_rate", kOptional, "int32", "0"},
      {"Track", 1, "id", kOptional, "string", ""},
      {"Track", 2, "client_id", kOptional, "string", ""},
      {"Track", 3, "creation_timestamp", kOptional, "int64", "0"},
      {"Track", 4, "last_modified_timestamp", kOptional, "int64", "0"},
      {"Track", 5, "deleted", kOptional, "bool", "false"},
      {"Track", 6, "title", kOptional, "string", ""},
      {"Track", 7, "artist", kOptional, "string", ""},
      {"Track", 46, "artist_hash", kOptional, "int64", "0"},
      {"Track", 8, "composer", kOptional, "string", ""},
      {"Track", 9, "album", kOptional, "string", ""},
      {"Track", 10, "album_artist", kOptional, "string", ""},
      {"Track", 56, "canonical_album", kOptional, "string", ""},
      {"Track", 57, "canonical_artist", kOptional, "string", ""},
      {"Track", 58, "canonical_genre_album", kOptional, "string", ""},
      {"Track", 11, "year", kOptional, "int32", "0"},
      {"Track", 12, "comment", kOptional, "string", ""},
      {"Track", 13, "track_number", kOptional, "int32", "0"},
      {"Track", 14, "genre", kOptional, "string", ""},
      {"Track", 15, "duration_millis", kOptional, "int64", "0"},
      {"Track", 16, "beats_per_minute", kOptional, "int32", "0"},
      {"Track", 44, "original_bit_rate", kOptional, "int32", "0"},
      {"Track", 17, "audio_ref", kRepeated, "message AudioRef", ""},
      {"Track", 18, "album_art_ref", kRepeated, "message ImageRef", ""},
      {"Track", 19, "availability_status", kOptional, "enum Track.AvailabilityStatus", "PENDING"},
      {"Track", 20, "play_count", kOptional, "int32", "0"},
      {"Track", 25, "content_type", kOptional, "enum Track.ContentType", "MP3"},
      {"Track", 26, "total_track_count", kOptional, "int32", "0"},
      {"Track", 27, "disc_number", kOptional, "int32", "0"},
      {"Track", 28, "total_disc_count", kOptional, "int32", "0"},
      {"Track", 29, "channels", kOptional, "enum Track.Channels", "MONO"},
      {"Track", 30, "track_type", kOptional, "enum Track.TrackType", "MATCHED_TRACK"},
      {"Track", 59, "use_single_server_copy", kOptional, "bool", "false"},
      {"Track", 31, "rating", kOptional, "enum Track.Rating", "NOT_RATED"},
      {"Track", 32, "estimated_size", kOptional, "int64", "0"},
      {"Track", 33, "store_id", kOptional, "string", ""},
      {"Track", 34, "sarnoq_id", kOptional, "string", ""},
      {"Track", 43, "sarnoq_id_confidence", kOptional, "double", "0"},
      {"Track", 35, "uits", kOptional, "string", ""},
      {"Track", 40, "uits_metadata", kOptional, "message UitsMetadata", ""},
      {"Track", 36, "compilation", kOptional, "bool", "false"},
      {"Track", 37, "client_date_added", kOptional, "int64", "0"},
      {"Track", 38, "recent_timestamp", kOptional, "int64", "0"},
      {"Track", 39, "do_not_rematch", kOptional, "bool", "false"},
      {"Track", 41, "from_album_purchase", kOptional, "bool", "false"},
      {"Track", 42, "album_sarnoq_id", kOptional, "string", ""},
      {"Track", 45, "transaction_id", kOptional, "string", ""},
      {"Track", 47, "debug_track", kOptional, "bool", "false"},
      {"Track", 48, "normalized_title", kOptional, "string", ""},
      {"Track", 49, "normalized_artist", kOptional, "string", ""},
      {"Track", 50, "normalized_album", kOptional, "string", ""},
      {"Track", 51, "normalized_album_artist", kOptional, "string", ""},
      {"Track", 54, "normalized_canonical_album", kOptional, "string", ""},
      {"Track", 55, "normalized_canonical_artist", kOptional, "string", ""},
      {"Track", 52, "uploader_id", kOptional, "string", ""},
      {"Track", 53, "client_album_id", kOptional, "string", ""},
      {"Track", 60, "label_owner_code", kOptional, "string", ""},
      {"Track", 61, "original_content_type", kOptional, "enum Track.ContentType", "MP3"},
      {"Track", 71, "uploaded_uits", kRepeated, "message UploadedUitsId3Tag", ""},
      {"Track", 74, "explicit_type", kOptional, "enum Track.ExplicitType", "EXPLICIT"},
      {"Track", 75, "track_extras", kOptional, "message TrackExtras", ""},
      {"Tracks", 1, "track", kRepeated, "message Track", ""},
      {"Playlist", 1, "id", kOptional, "string", ""},
      {"Playlist", 2, "client_id", kOptional, "string", ""},
      {"Playlist", 3, "creation_timestamp", kOptional, "int64", "0"},
      {"Playlist", 4, "last_modified_timestamp", kOptional, "int64", "0"},
      {"Playlist", 5, "deleted", kOptional, "bool", "false"},
      {"Playlist", 6, "name", kOptional, "string", ""},
      {"Playlist", 7, "playlist_type", kOptional, "enum Playlist.PlaylistType", "USER_GENERATED"},
      {"Playlist", 8, "playlist_art_ref", kOptional, "message ImageRef", ""},
      {"Playlist", 9, "recent_timestamp", kOptional, "int64", "0"},
      {"PlaylistEntry", 1, "playlist_id", kOptional, "string", ""},
      {"PlaylistEntry", 2, "absolute_position", kOptional, "int64", "0"},
      {"PlaylistEntry", 3, "place_after_entry_id", kOptional, "string", ""},
      {"PlaylistEntry", 4, "track_id", kOptional, "string", ""},
      {"PlaylistEntry", 5, "id", kOptional, "string", ""},
      {"PlaylistEntry", 6, "client_id", kOptional, "string", ""},
      {"PlaylistEntry", 7, "creation_timestamp", kOptional, "int64", "0"},
      {"PlaylistEntry", 8, "last_modified_timestamp", kOptional, "int64", "0"},
      {"PlaylistEntry", 9, "deleted", kOptional, "bool", "false"},
      {"PlaylistEntry", 10, "relative_position_id_type", kOptional, "enum PlaylistEntry.RelativePositionIdType", "SERVER"},
      {"PlaylistEntry", 15, "track", kOptional, "message Track", ""},
      {"PlaylistEntry", 16, "place_before_entry_id", kOptional, "string", ""},
      {"PlaylistEntry", 17, "string_position", kOptional, "string", ""},
      {"TrackSearchRestriction", 1, "attribute", kRequired, "enum TrackSearchRestriction.TrackAttribute", "TITLE"},
      {"TrackSearchRestriction", 2, "value", kRequired, "string", ""},
      {"TrackSearchRestriction", 3, "comparison_type", kRequired, "enum TrackSearchRestriction.ComparisonType", "EQUAL"},
      {"TrackSearchRestrictionSet", 1, "type", kOptional, "enum TrackSearchRestrictionSet.RestrictionSetType", "AND"},
      {"TrackSearchRestrictionSet", 2, "restriction", kRepeated, "message TrackSearchRestriction", ""},
      {"TrackSearchRestrictionSet", 3, "sub_set", kRepeated, "message TrackSearchRestrictionSet", ""},
      {"TrackSortOrder", 1, "attribute", kOptional, "enum TrackSortOrder.TrackAttribute", "LAST_MODIFIED_TIME"},
      {"TrackSortOrder", 2, "descending", kOptional, "bool", "true"},
      {"GetTracksRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"GetTracksRequest", 2, "updated_min", kOptional, "int64", "0"},
      {"GetTracksRequest", 3, "include_deleted", kOptional, "bool", "false"},
      {"GetTracksRequest", 4, "max_results", kOptional, "int32", "0"},
      {"GetTracksRequest", 5, "continuation_token", kOptional, "string", ""},
      {"GetTracksRequest", 6, "search_restriction", kRepeated, "message TrackSearchRestriction", ""},
      {"GetTracksRequest", 7, "sort_order", kRepeated, "message TrackSortOrder", ""},
      {"GetTracksRequest", 8, "restriction_set", kOptional, "message TrackSearchRestrictionSet", ""},
      {"GetTracksRequest", 9, "track_projection", kOptional, "enum GetTracksRequest.TrackProjection", "FULL"},
      {"GetTracksResponse", 1, "response_code", kRequired, "enum GetTracksResponse.ResponseCode", "OK"},
      {"GetTracksResponse", 2, "track", kRepeated, "message Track", ""},
      {"GetTracksResponse", 3, "estimated_total_results", kOptional, "int64", "0"},
      {"GetTracksResponse", 4, "continuation_token", kOptional, "string", ""},
      {"LookupTrackRequest", 1, "id", kOptional, "string", ""},
      {"LookupTrackRequest", 2, "client_id", kOptional, "string", ""},
      {"LookupPlaylistEntryRequest", 1, "id", kOptional, "string", ""},
      {"LookupPlaylistEntryRequest", 2, "client_id", kOptional, "string", ""},
      {"LookupPlaylistRequest", 1, "id", kOptional, "string", ""},
      {"LookupPlaylistRequest", 2, "client_id", kOptional, "string", ""},
      {"BatchLookupRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"BatchLookupRequest", 2, "track", kRepeated, "message LookupTrackRequest", ""},
      {"BatchLookupRequest", 3, "playlist", kRepeated, "message LookupPlaylistRequest", ""},
      {"BatchLookupRequest", 4, "metadata_type", kOptional, "enum BatchLookupRequest.MetadataType", "TRACK"},
      {"BatchLookupRequest", 5, "playlist_entry", kRepeated, "message LookupPlaylistEntryRequest", ""},
      {"BatchLookupRequest", 6, "include_deleted", kOptional, "bool", "false"},
      {"BatchLookupResponse", 1, "track", kRepeated, "message Track", ""},
      {"BatchLookupResponse", 2, "playlist", kRepeated, "message Playlist", ""},
      {"BatchLookupResponse", 3, "playlist_entry", kRepeated, "message PlaylistEntry", ""},
      {"GetPlaylistEntriesRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"GetPlaylistEntriesRequest", 2, "updated_min", kOptional, "int64", "0"},
      {"GetPlaylistEntriesRequest", 3, "include_deleted", kOptional, "bool", "false"},
      {"GetPlaylistEntriesRequest", 4, "max_results", kOptional, "int32", "0"},
      {"GetPlaylistEntriesRequest", 5, "continuation_token", kOptional, "string", ""},
      {"GetPlaylistEntriesRequest", 6, "playlist_id_filter", kOptional, "string", ""},
      {"GetPlaylistEntriesRequest", 7, "include_all_track_metadata", kOptional, "bool", "false"},
      {"GetPlaylistEntriesRequest", 8, "only_show_available_tracks", kOptional, "bool", "true"},
      {"GetPlaylistEntriesResponse", 1, "response_code", kRequired, "enum GetPlaylistEntriesResponse.ResponseCode", "OK"},
      {"GetPlaylistEntriesResponse", 2, "playlist_entry", kRepeated, "message PlaylistEntry", ""},
      {"GetPlaylistEntriesResponse", 3, "estimated_total_results", kOptional, "int64", "0"},
      {"GetPlaylistEntriesResponse", 4, "continuation_token", kOptional, "string", ""},
      {"PlaylistSortOrder", 1, "attribute", kOptional, "enum PlaylistSortOrder.PlaylistAttribute", "LAST_MODIFIED_TIME"},
      {"PlaylistSortOrder", 2, "descending", kOptional, "bool", "false"},
      {"GetPlaylistsRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"GetPlaylistsRequest", 2, "updated_min", kOptional, "int64", "0"},
      {"GetPlaylistsRequest", 3, "include_deleted", kOptional, "bool", "false"},
      {"GetPlaylistsRequest", 4, "max_results", kOptional, "int32", "0"},
      {"GetPlaylistsRequest", 5, "continuation_token", kOptional, "string", ""},
      {"GetPlaylistsRequest", 6, "sort_order", kOptional, "message PlaylistSortOrder", ""},
      {"GetPlaylistsResponse", 1, "response_code", kRequired, "enum GetPlaylistsResponse.ResponseCode", "OK"},
      {"GetPlaylistsResponse", 2, "playlist", kRepeated, "message Playlist", ""},
      {"GetPlaylistsResponse", 3, "estimated_total_results", kOptional, "int64", "0"},
      {"GetPlaylistsResponse", 4, "continuation_token", kOptional, "string", ""},
      {"MutateTrackRequest", 1, "create_track", kOptional, "message Track", ""},
      {"MutateTrackRequest", 2, "update_track", kOptional, "message Track", ""},
      {"MutateTrackRequest", 3, "delete_track", kOptional, "string", ""},
      {"MutateTrackRequest", 4, "partial_update", kOptional, "bool", "false"},
      {"MutateTrackRequest", 5, "update_last_modified", kOptional, "bool", "true"},
      {"MutateTrackRequest", 6, "undelete_track", kOptional, "string", ""},
      {"MutateResponse", 1, "response_code", kOptional, "enum MutateResponse.MutateResponseCode", "OK"},
      {"MutateResponse", 2, "id", kOptional, "string", ""},
      {"MutateResponse", 3, "child_id", kRepeated, "string", ""},
      {"MutateResponse", 4, "client_id", kOptional, "string", ""},
      {"MutateResponse", 5, "availability_status", kOptional, "enum MutateResponse.AvailabilityStatus", "PENDING"},
      {"MutateResponse", 6, "error_message", kOptional, "string", ""},
      {"BatchMutateTracksRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"BatchMutateTracksRequest", 2, "track_mutation", kRepeated, "message MutateTrackRequest", ""},
      {"BatchMutateTracksRequest", 3, "send_notification", kOptional, "bool", "true"},
      {"BatchMutateTracksRequest", 4, "detect_timestamp_conflict", kOptional, "bool", "true"},
      {"BatchMutateTracksRequest", 5, "notify_fine_grained_updates", kOptional, "bool", "true"},
      {"BatchMutateTracksResponse", 1, "response_code", kRepeated, "enum BatchMutateTracksResponse.BatchMutateTracksResponseCode", ""},
      {"BatchMutateTracksResponse", 2, "mutate_response", kRepeated, "message MutateResponse", ""},
      {"MutatePlaylistRequest", 1, "create_playlist", kOptional, "message Playlist", ""},
      {"MutatePlaylistRequest", 2, "update_playlist", kOptional, "message Playlist", ""},
      {"MutatePlaylistRequest", 3, "delete_playlist", kOptional, "string", ""},
      {"MutatePlaylistRequest", 4, "partial_update", kOptional, "bool", "false"},
      {"MutatePlaylistRequest", 5, "playlist_entry", kRepeated, "message PlaylistEntry", ""},
      {"MutatePlaylistRequest", 6, "update_last_modified", kOptional, "bool", "true"},
      {"MutatePlaylistRequest", 7, "undelete_playlist", kOptional, "string", ""},
      {"BatchMutatePlaylistsRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"BatchMutatePlaylistsRequest", 2, "playlist_mutation", kRepeated, "message MutatePlaylistRequest", ""},
      {"BatchMutatePlaylistsRequest", 3, "send_notification", kOptional, "bool", "true"},
      {"BatchMutatePlaylistsRequest", 4, "detect_timestamp_conflict", kOptional, "bool", "true"},
      {"BatchMutatePlaylistsRequest", 5, "notify_fine_grained_updates", kOptional, "bool", "false"},
      {"BatchMutatePlaylistsResponse", 1, "response_code", kRepeated, "enum BatchMutatePlaylistsResponse.BatchMutatePlaylistsResponseCode", ""},
      {"BatchMutatePlaylistsResponse", 2, "mutate_response", kRepeated, "message MutateResponse", ""},
      {"MutatePlaylistEntryRequest", 1, "create_playlist_entry", kOptional, "message PlaylistEntry", ""},
      {"MutatePlaylistEntryRequest", 2, "update_playlist_entry", kOptional, "message PlaylistEntry", ""},
      {"MutatePlaylistEntryRequest", 3, "delete_playlist_entry", kOptional, "message PlaylistEntry", ""},
      {"MutatePlaylistEntryRequest", 4, "update_last_modified", kOptional, "bool", "true"},
      {"MutatePlaylistEntryRequest", 5, "undelete_playlist_entry", kOptional, "string", ""},
      {"BatchMutatePlaylistEntriesRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"BatchMutatePlaylistEntriesRequest", 2, "playlist_entry_mutation", kRepeated, "message MutatePlaylistEntryRequest", ""},
      {"BatchMutatePlaylistEntriesRequest", 3, "send_notification", kOptional, "bool", "true"},
      {"BatchMutatePlaylistEntriesRequest", 4, "detect_timestamp_conflict", kOptional, "bool", "true"},
      {"BatchMutatePlaylistEntriesRequest", 5, "notify_fine_grained_updates", kOptional, "bool", "false"},
      {"BatchMutatePlaylistEntriesResponse", 1, "response_code", kRepeated, "enum BatchMutatePlaylistEntriesResponse.BatchMutatePlaylistEntriesResponseCode", ""},
      {"BatchMutatePlaylistEntriesResponse", 2, "mutate_response", kRepeated, "message MutateResponse", ""},
      {"MagicPlaylistSeed", 1, "seed_type", kRequired, "enum MagicPlaylistSeed.SeedType", "TRACK"},
      {"MagicPlaylistSeed", 2, "seed", kRequired, "string", ""},
      {"MagicPlaylistRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"MagicPlaylistRequest", 2, "playlist_name", kOptional, "string", ""},
      {"MagicPlaylistRequest", 3, "playlist_id", kOptional, "string", ""},
      {"MagicPlaylistRequest", 4, "seed", kRepeated, "message MagicPlaylistSeed", ""},
      {"MagicPlaylistRequest", 5, "num_recommendations", kOptional, "int32", "0"},
      {"MagicPlaylistRequest", 6, "include_all_track_metadata", kOptional, "bool", "false"},
      {"MagicPlaylistRequest", 7, "model_name", kOptional, "string", ""},
      {"MagicPlaylistResponse", 1, "playlist", kOptional, "message Playlist", ""},
      {"MagicPlaylistResponse", 2, "playlist_entry", kRepeated, "message PlaylistEntry", ""},
      {"FlushLockerRequest", 1, "ostrel_id", kOptional, "int64", "0"},
      {"FlushLockerRequest", 2, "ostrel_cookie", kOptional, "string", ""},
      {"FlushLockerRequest", 3, "remove_audio_binaries", kOptional, "bool", "true"},
      {"FlushLockerRequest", 4, "remove_image_binaries", kOptional, "bool", "true"},
      {"FlushLockerRequest", 5, "send_notification", kOptional, "bool", "true"},
      {"FlushLockerRequest", 6, "reset_subscription_type", kOptional, "bool", "false"},
      {"FlushLockerRequest", 8, "notify_fine_grained_updates", kOptional, "bool", "true"},
      {"FlushLockerResponse", 1, "tracks_removed", kOptional, "int32", "0"},
      {"FlushLockerResponse", 2, "entries_removed", kOptional, "int32", "0"},
      {"FlushLockerResponse", 3, "playlists_removed", kOptional, "int32", "0"},
      {"FlushLockerResponse", 4, "success_reset_subscription_type", kOptional, "bool", "false"},
      {"LockerNotification", 1, "ostrel_id", kRequired, "int64", "0"},
      {"LockerNotification", 2, "payload", kOptional, "bytes", ""},
      {"RemoteControlCommandRequest", 1, "ostrel_id", kOptional, "int64", "0"},
      {"RemoteControlCommandRequest", 2, "command", kOptional, "string", ""},
      {"RemoteControlCommandResponse", 1, "response_code", kOptional, "enum RemoteControlCommandResponse.ResponseCode", "OK"},
      {"Album", 1, "name", kOptional, "string", ""},
      {"Album", 2, "album_artist", kOptional, "string", ""},
      {"Album", 3, "album_art", kOptional, "message ImageRef", ""},
      {"Album", 4, "track_count", kOptional, "int32", "0"},
      {"Album", 5, "last_time_played", kOptional, "int64", "0"},
      {"Album", 6, "is_compilation", kOptional, "bool", "false"},
      {"Album", 7, "album_sarnoq_id", kOptional, "string", ""},
      {"Album", 8, "creation_timestamp", kOptional, "int64", "0"},
      {"Album", 9, "artist", kOptional, "string", ""},
      {"AlbumSortOrder", 1, "attribute", kOptional, "enum AlbumSortOrder.AlbumAttribute", "LAST_PLAYED_TIME"},
      {"AlbumSortOrder", 2, "descending", kOptional, "bool", "false"},
      {"GetAlbumsRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"GetAlbumsRequest", 2, "sort_order", kOptional, "message AlbumSortOrder", ""},
      {"GetAlbumsRequest", 3, "max_results", kOptional, "int32", "0"},
      {"GetAlbumsResponse", 1, "album", kRepeated, "message Album", ""},
      {"Artist", 1, "name", kOptional, "string", ""},
      {"Artist", 2, "total_track_count", kOptional, "int32", "0"},
      {"Artist", 3, "album", kRepeated, "message Album", ""},
      {"ArtistSortOrder", 2, "descending", kOptional, "bool", "false"},
      {"GetArtistsRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"GetArtistsRequest", 2, "sort_order", kOptional, "message ArtistSortOrder", ""},
      {"GetArtistsRequest", 3, "max_results", kOptional, "int32", "0"},
      {"GetArtistsResponse", 1, "artist", kRepeated, "message Artist", ""},
      {"MusicGenre", 1, "name", kOptional, "string", ""},
      {"MusicGenre", 2, "total_track_count", kOptional, "int32", "0"},
      {"MusicGenre", 3, "album", kRepeated, "message Album", ""},
      {"GenreSortOrder", 2, "descending", kOptional, "bool", "false"},
      {"GetGenresRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"GetGenresRequest", 2, "sort_order", kOptional, "message GenreSortOrder", ""},
      {"GetGenresRequest", 3, "max_results", kOptional, "int32", "0"},
      {"GetGenresResponse", 1, "genre", kRepeated, "message MusicGenre", ""},
      {"GetDynamicPlaylistEntriesRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"GetDynamicPlaylistEntriesRequest", 4, "playlist_entries_type", kRequired, "enum GetDynamicPlaylistEntriesRequest.DynamicPlaylistEntriesType", "PURCHASED"},
      {"GetDynamicPlaylistEntriesRequest", 2, "max_results", kOptional, "int32", "0"},
      {"GetDynamicPlaylistEntriesRequest", 3, "continuation_token", kOptional, "string", ""},
      {"GetDynamicPlaylistEntriesRequest", 5, "include_all_track_metadata", kOptional, "bool", "false"},
      {"GetDynamicPlaylistEntriesResponse", 1, "response_code", kRequired, "enum GetDynamicPlaylistEntriesResponse.ResponseCode", "OK"},
      {"GetDynamicPlaylistEntriesResponse", 2, "playlist_entry", kRepeated, "message PlaylistEntry", ""},
      {"GetDynamicPlaylistEntriesResponse", 3, "estimated_total_results", kOptional, "int64", "0"},
      {"GetDynamicPlaylistEntriesResponse", 4, "continuation_token", kOptional, "string", ""},
      {"GetDynamicPlaylistEntriesResponse", 5, "playlist_entries_type", kOptional, "enum GetDynamicPlaylistEntriesResponse.DynamicPlaylistEntriesType", "PURCHASED"},
      {"GetAggregationsByTrackTypeRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"TrackTypeAggregate", 1, "track_type_value", kOptional, "enum TrackTypeAggregate.TrackType", "MATCHED_TRACK"},
      {"TrackTypeAggregate", 2, "count", kOptional, "int32", "0"},
      {"GetAggregationsByTrackTypeResponse", 1, "track_type_aggregate", kRepeated, "message TrackTypeAggregate", ""},
      {"GetAggregationsByAvailabilityStatusRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"AvailabilityStatusAggregate", 1, "availability_status", kOptional, "enum AvailabilityStatusAggregate.AvailabilityStatus", "PENDING"},
      {"AvailabilityStatusAggregate", 2, "count", kOptional, "int32", "0"},
      {"GetAggregationsByAvailabilityStatusResponse", 1, "availability_status_aggregate", kRepeated, "message AvailabilityStatusAggregate", ""},
      {"AddPromoTracksRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"AddPromoTracksRequest", 2, "genre", kRepeated, "string", ""},
      {"AddPromoTracksResponse", 1, "track", kRepeated, "message Track", ""},
      {"GetPlaylistAggregationsRequest", 1, "ostrel_id", kRequired, "int64", "0"},
      {"GetPlaylistAggregationsRequest", 2, "max_results", kOptional, "int32", "14"},
      {"PlaylistAggregate", 1, "playlist_id", kOptional, "string", ""},
      {"PlaylistAggregate", 2, "name", kOptional, "string", ""},
      {"PlaylistAggregate", 3, "album_art", kOptional, "message ImageRef", ""},
      {"PlaylistAggregate", 4, "track_count", kOptional, "int64", "0"},
      {"PlaylistAggregate", 5, "last_time_played", kOptional, "int64", "0"},
      {"GetPlaylistAggregationsResponse", 1, "playlist_aggregate", kRepeated, "message PlaylistAggregate", ""},
};
// clang-format on

std::string FullName(const char* message) {
  // Qualifies only a name without a dot. For example, "Track" becomes
  // "wireless_pellis_zephrin.Track", while "wireless_pellis_quilm_quilmlog.LogEvent" passes
  // through unchanged.
  const std::string name = message;
  // Any dot counts, so a nested-message name such as "Outer.Inner" would be looked up unqualified.
  // The lookup would then find nothing, and the row's ASSERT would stop the test.
  return name.find('.') == std::string::npos ? "wireless_pellis_zephrin." + name : name;
}

// Builds the text of a row's type column from the descriptor, so table and schema are compared as
// plain strings.
std::string TypeText(const FieldDescriptor* field) {
  // Uses only the short name of the message, with no package. A field of another package's message
  // looks the same as a local one: LogRequest.log_event reads "message LogEvent".
  if (field->type() == FieldDescriptor::TYPE_MESSAGE) return "message " + field->message_type()->name();
  if (field->type() == FieldDescriptor::TYPE_ENUM) {
    // Joins the enum's containing message and the enum's own name. Every enum row in the table
    // names an enum nested inside a message.
    return "enum " + field->enum_type()->containing_type()->name() + "." + field->enum_type()->name();
  }
  // For scalars, uses the declared type's name. bytes and string therefore stay distinct here,
  // although both are read through CPPTYPE_STRING.
  return field->type_name();
}

// Formats a floating default the way the tables write it. %g drops trailing zeros, so 0.0 prints
// as "0", matching Track.sarnoq_id_confidence.
std::string Number(double value) {
  char text[32];
  // Thirty-two bytes hold any %g rendering of a double, since six significant digits plus sign and
  // exponent stay well under that. snprintf would truncate rather than overrun in any case.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The value an unset field reads, as the tables write it.
std::string ReadText(const Message& message, const FieldDescriptor* field) {
  // Reads through reflection rather than the typed getters, so the generic access path is checked
  // as well. On an unset field this returns the default the generated code supplies.
  const Reflection* reflection = message.GetReflection();
  // Dispatches on the C++ type rather than the declared type, so int32, sint32 and sfixed32 would
  // all format the same way.
  switch (field->cpp_type()) {
    // Decimal text of the value. GetPlaylistAggregationsRequest.max_results, for example, must
    // read "14" instead of zero.
    case FieldDescriptor::CPPTYPE_INT32: return std::to_string(reflection->GetInt32(message, field));
    case FieldDescriptor::CPPTYPE_INT64: return std::to_string(reflection->GetInt64(message, field));
    case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(reflection->GetUInt32(message, field));
    // uint64 fields such as UploadMetadataInternalRequest.ostrelid print through the unsigned
    // overload, so large values would not come out negative.
    case FieldDescriptor::CPPTYPE_UINT64: return std::to_string(reflection->GetUInt64(message, field));
    // Doubles and floats share Number, so both print with the same %g rules.
    case FieldDescriptor::CPPTYPE_DOUBLE: return Number(reflection->GetDouble(message, field));
    case FieldDescriptor::CPPTYPE_FLOAT: return Number(reflection->GetFloat(message, field));
    // Spelled as the table spells it. Some defaults are true (TrackSortOrder.descending, most
    // send_notification fields) and others false (PlaylistSortOrder.descending).
    case FieldDescriptor::CPPTYPE_BOOL: return reflection->GetBool(message, field) ? "true" : "false";
    // The enum value is compared by name, such as "EXPLICIT" for Track.explicit_type. A renumbered
    // value with the same name still passes; a default moved to another value fails.
    case FieldDescriptor::CPPTYPE_ENUM: return reflection->GetEnum(message, field)->name();
    // String and bytes fields both return their stored bytes, so a bytes default would be compared
    // raw against the row.
    case FieldDescriptor::CPPTYPE_STRING: return reflection->GetString(message, field);
    // A message field has no value to show, so only "" can match. For singular sub-messages, the
    // real check is the HasField expectation in the test.
    case FieldDescriptor::CPPTYPE_MESSAGE: return "";
  }
  // Reached only for a C++ type the switch does not list. "?" matches no row, so such a field
  // would fail its comparison instead of passing unnoticed.
  return "?";
}

// The schema's own default, as the tables write it.
std::string DefaultText(const FieldDescriptor* field) {
  // Produces the same text as ReadText, but from the descriptor's declared default, with no
  // object. Since both results are compared against one row, a generated accessor that disagreed
  // with the schema would fail.
  switch (field->cpp_type()) {
    // The declared int32 default; the "14" of GetPlaylistAggregationsRequest.max_results comes
    // from here as well as from the read.
    case FieldDescriptor::CPPTYPE_INT32: return std::to_string(field->default_value_int32());
    case FieldDescriptor::CPPTYPE_INT64: return std::to_string(field->default_value_int64());
    case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(field->default_value_uint32());
    // The declared uint64 default, printed unsigned like the reflection read.
    case FieldDescriptor::CPPTYPE_UINT64: return std::to_string(field->default_value_uint64());
    // Declared float and double defaults go through Number, so both helpers render them
    // identically.
    case FieldDescriptor::CPPTYPE_DOUBLE: return Number(field->default_value_double());
    case FieldDescriptor::CPPTYPE_FLOAT: return Number(field->default_value_float());
    // The declared bool default. Fields whose row says "true" must declare it explicitly for this
    // to match.
    case FieldDescriptor::CPPTYPE_BOOL: return field->default_value_bool() ? "true" : "false";
    // The default enum value's name. ImageRef.store, for example, must give "TINCROFT" here and on
    // the read.
    case FieldDescriptor::CPPTYPE_ENUM: return field->default_value_enum()->name();
    // The declared string default, raw. TransactionId.version gives "1" and nearly every other
    // string row gives "".
    case FieldDescriptor::CPPTYPE_STRING: return field->default_value_string();
    // Message fields have no declared default, so they produce "" like ReadText.
    case FieldDescriptor::CPPTYPE_MESSAGE: return "";
  }
  // An unknown C++ type gives "?", which no row holds, so the mismatch is reported.
  return "?";
}

// The schemas register from the generated sources' static initialisers, which
// are linked in only when the program uses a type of each file.
void UseEveryFile() {
  // Touching one type from each included generated header forces every file to register. The pool
  // lookups in all three tests run only after this call, since FindMessageTypeByName and
  // FindFileByName see only registered files.
  wireless_pellis_zephrin::UploadResponse::default_instance();
  wireless_pellis_zephrin::GetTracksToExportResponse::default_instance();
  // Track's file is also where the test below expects Track's descriptor to belong.
  wireless_pellis_zephrin::Track::default_instance();
  wireless_pellis_zephrin::Uits::default_instance();
  // The only type touched from the wireless_pellis_quilm_quilmlog package, which the table reaches
  // through its qualified rows.
  wireless_pellis_quilm_quilmlog::LogRequest::default_instance();
}

// Walks the table once, in order. For each message it keeps a running index, so each row is
// checked against the field at that position in declaration order, whatever its number.
TEST(FieldTableTest, EveryFieldMatchesItsTableRow) {
  // Must come before any pool lookup, or types of unregistered files are not found and their rows
  // fail.
  UseEveryFile();
  // The pool of compiled-in descriptors, the same one the generated message types use.
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  // Keyed by full message name; operator[] starts a new message at 0. After the loop it holds each
  // message's row count, which the final check compares with the field count.
  std::map<std::string, int> next_index;
  for (const FieldRow& row : kFields) {
    const std::string where = std::string(row.message) + "." + row.name;
    // A message missing from the pool stops the test. Continuing would only report every later row
    // of that message as well.
    const Descriptor* type = pool->FindMessageTypeByName(FullName(row.message));
    ASSERT_NE(type, nullptr) << where;
    // Post-increment gives this row the next position. For example, the third Track row,
    // creation_timestamp, gets index 2.
    const int index = next_index[type->full_name()]++;
    // A message with more rows than fields stops here, before type->field() is called out of
    // range.
    ASSERT_LT(index, type->field_count()) << where;
    const FieldDescriptor* field = type->field(index);
    // Name, number, label and type are separate expectations, so one row can report several
    // mismatches. where names the row in every message.
    EXPECT_EQ(field->name(), row.name) << where;
    // Position and number are checked independently. ArtistSortOrder's first and only field has
    // number 2, and GetTracksToExportRequest starts at 2 as well.
    EXPECT_EQ(field->number(), row.number) << where;
    EXPECT_EQ(field->label(), row.label) << where;
    EXPECT_EQ(TypeText(field), row.type) << where;

    // A new object from the generated prototype, not the default instance, so the check covers
    // what construction leaves behind. The unique_ptr deletes it at the end of each row.
    std::unique_ptr<Message> fresh(MessageFactory::generated_factory()->GetPrototype(type)->New());
    const Reflection* reflection = fresh->GetReflection();
    // Repeated fields have no single value to read. An empty field on a new object is the whole
    // check for them.
    if (field->is_repeated()) {
      EXPECT_EQ(reflection->FieldSize(*fresh, field), 0) << where;
    } else {
      // A new object must have no presence bits set, even for fields whose default is non-zero.
      EXPECT_FALSE(reflection->HasField(*fresh, field)) << where;
      // Both must equal the row, so a drift in the generated default or in the schema's declared
      // default fails. On message rows, both helpers give "" and only HasField carries weight.
      EXPECT_EQ(ReadText(*fresh, field), row.initial) << where;
      EXPECT_EQ(DefaultText(field), row.initial) << where;
    }
  }
  // No message carries a field the tables do not list.
  for (const auto& entry : next_index) {
    // The row count must equal the field count. Messages with no row at all are not in the map and
    // are not checked here; the file counts in the next test cover them.
    EXPECT_EQ(pool->FindMessageTypeByName(entry.first)->field_count(), entry.second) << entry.first;
  }
}

// For each file, checks how many top-level messages it has and, where a list is given, their
// order. A message's index() is its position in that order.
TEST(FieldTableTest, FilesListTheirMessagesInRegistrationOrder) {
  // All 34 top-level messages of upload.proto, in the order the file gives. This order differs
  // from the table's, which starts with UploadResponse, because the field table only needs each
  // message's own rows in sequence.
  const std::vector<std::string> upload = {
      "ResponseStatus", "UploadOperation", "EnhancedChallenge", "ClientFpChallenge", "ChallengeInfo",
      "EnhancedChallengeResponse", "SignedChallengeInfo", "TrackSample", "UploadPlaylistRequest",
      "PlaylistResponse", "UploadPlaylistResponse", "UploadPlaylistEntryRequest",
      "PlaylistEntryResponse", "UploadPlaylistEntryResponse", "UploadMetadataRequest",
      "UpdateUploadStateRequest", "ClientStateRequest", "ClientStateResponse",
      "UploadMetadataResponse", "TrackSampleResponse", "UploadSampleRequest",
      "UploadSampleResponse", "ImageUnion", "UploadResponse", "TracksToUpload", "GetJobsRequest",
      "GetJobsResponse", "UpAuthRequest", "UpAuthResponse", "DeleteUploadRequestedRequest",
      "ClientPolicy", "UploadMetadataInternalRequest", "OverrideConfigValue",
      "OverrideConfigValueCollection"};
  // All 67 messages of locker.proto. RemoteControlCommandRequest and RemoteControlCommandResponse
  // come last here, although the field table lists them before Album.
  const std::vector<std::string> locker = {
      "AudioRef", "ImageRef", "UploadedUitsId3Tag", "AdditionalMetadata", "TrackExtras", "Track",
      "Tracks", "Playlist", "PlaylistEntry", "TrackSearchRestriction", "TrackSearchRestrictionSet",
      "TrackSortOrder", "GetTracksRequest", "GetTracksResponse", "GetPlaylistEntriesRequest",
      "GetPlaylistEntriesResponse", "PlaylistSortOrder", "GetPlaylistsRequest",
      "GetPlaylistsResponse", "LookupTrackRequest", "LookupPlaylistEntryRequest",
      "LookupPlaylistRequest", "BatchLookupRequest", "BatchLookupResponse", "MutateTrackRequest",
      "MutateResponse", "BatchMutateTracksRequest", "BatchMutateTracksResponse",
      "MutatePlaylistRequest", "BatchMutatePlaylistsRequest", "BatchMutatePlaylistsResponse",
      "MutatePlaylistEntryRequest", "BatchMutatePlaylistEntriesRequest",
      "BatchMutatePlaylistEntriesResponse", "MagicPlaylistSeed", "MagicPlaylistRequest",
      "MagicPlaylistResponse", "FlushLockerRequest", "FlushLockerResponse", "LockerNotification",
      "Album", "AlbumSortOrder", "GetAlbumsRequest", "GetAlbumsResponse", "Artist",
      "ArtistSortOrder", "GetArtistsRequest", "GetArtistsResponse", "MusicGenre", "GenreSortOrder",
      "GetGenresRequest", "GetGenresResponse", "GetDynamicPlaylistEntriesRequest",
      "GetDynamicPlaylistEntriesResponse", "GetAggregationsByTrackTypeRequest",
      "TrackTypeAggregate", "GetAggregationsByTrackTypeResponse",
      "GetAggregationsByAvailabilityStatusRequest", "AvailabilityStatusAggregate",
      "GetAggregationsByAvailabilityStatusResponse", "AddPromoTracksRequest",
      "AddPromoTracksResponse", "GetPlaylistAggregationsRequest", "PlaylistAggregate",
      "GetPlaylistAggregationsResponse", "RemoteControlCommandRequest",
      "RemoteControlCommandResponse"};
  // The ten messages of uits.proto, ending with Uits, whose index is checked below.
  const std::vector<std::string> uits = {"ProductId",       "AssetId",      "TransactionId",
                                         "MediaId",         "UrlInfo",      "CopyrightStatus",
                                         "Extra",           "UitsMetadata", "UitsSignature",
                                         "Uits"};
  // messages may be shorter than count, or empty, in which case only the count is checked, as for
  // download.proto and clientanalytics.proto.
  struct Case {
    const char* file;
    std::vector<std::string> messages;
    int count;
  };
  // Registration must happen before FindFileByName, as in the field test.
  UseEveryFile();
  // clientanalytics.proto's 7 are the seven wireless_pellis_quilm_quilmlog messages the field
  // table names, the only file in that package according to the next test.
  const Case cases[] = {{"upload.proto", upload, 34},
                        {"locker.proto", locker, 67},
                        {"uits.proto", uits, 10},
                        {"download.proto", {}, 3},
                        {"clientanalytics.proto", {}, 7}};
  for (const Case& c : cases) {
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(c.file);
    ASSERT_NE(file, nullptr) << c.file;
    // The count is checked separately from the order, so an extra or dropped message shows up here
    // even when the listed names match.
    EXPECT_EQ(file->message_type_count(), c.count) << c.file;
    // Bounded by both the list and the file, so a file with fewer messages than listed is not
    // indexed past its end; the count failure above already reports it.
    for (size_t i = 0; i < c.messages.size() && static_cast<int>(i) < file->message_type_count(); ++i) {
      EXPECT_EQ(file->message_type(static_cast<int>(i))->name(), c.messages[i]) << c.file << " " << i;
    }
  }
  using namespace wireless_pellis_zephrin;
  // index() is the position in the owning file's list above. AudioRef is first in locker.proto,
  // Track sixth (index 5), and Playlist and PlaylistEntry eighth and ninth.
  EXPECT_EQ(AudioRef::descriptor()->index(), 0);
  EXPECT_EQ(Track::descriptor()->index(), 5);
  EXPECT_EQ(Playlist::descriptor()->index(), 7);
  EXPECT_EQ(PlaylistEntry::descriptor()->index(), 8);
  // Uits is the last of the ten uits.proto messages.
  EXPECT_EQ(Uits::descriptor()->index(), 9);
  // Each descriptor names its owning file. Track is in locker.proto even though locker imports
  // uits.proto and uses its messages.
  EXPECT_EQ(Track::descriptor()->file()->name(), "locker.proto");
  EXPECT_EQ(Uits::descriptor()->file()->name(), "uits.proto");
}

// For each file, checks its package, its one import if any, and three file options.
TEST(FieldTableTest, FilesCarryTheirPackageImportsAndOptions) {
  UseEveryFile();
  // A null import means the file has no dependencies at all. A null outer_class means the option
  // is absent, not present with some value.
  struct Case {
    const char* file;
    const char* package;
    const char* import;
    const char* java_package;
    const char* outer_class;
    bool multiple_files;
  };
  // The imports form a chain: upload.proto imports locker.proto, which imports uits.proto. This
  // matches the field table, where UploadMetadataRequest.track is a Track and Track.uits_metadata
  // is a UitsMetadata.
  const Case cases[] = {
      {"uits.proto", "wireless_pellis_zephrin", nullptr, "com.korvane.wireless.pellis.zephrin.proto",
       nullptr, true},
      {"locker.proto", "wireless_pellis_zephrin", "uits.proto",
       "com.korvane.wireless.pellis.zephrin.proto", nullptr, false},
      {"upload.proto", "wireless_pellis_zephrin", "locker.proto",
       "com.korvane.wireless.pellis.zephrin.upload.proto", nullptr, false},
      {"download.proto", "wireless_pellis_zephrin", nullptr,
       "com.korvane.wireless.pellis.zephrin.proto", nullptr, false},
      {"clientanalytics.proto", "wireless_pellis_quilm_quilmlog", nullptr,
       "com.korvane.wireless.pellis.quilm.quilmlog.proto", "ClientAnalytics", false},
  };
  for (const Case& c : cases) {
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(c.file);
    ASSERT_NE(file, nullptr) << c.file;
    EXPECT_EQ(file->package(), c.package) << c.file;
    // An ASSERT, so dependency(0) is read only when the count is right. A file expected to have an
    // import must have exactly one.
    ASSERT_EQ(file->dependency_count(), c.import ? 1 : 0) << c.file;
    if (c.import) {
      EXPECT_EQ(file->dependency(0)->name(), c.import) << c.file;
    }
    // upload.proto's Java package differs from the one the other wireless_pellis_zephrin files
    // share.
    EXPECT_EQ(file->options().java_package(), c.java_package) << c.file;
    // Checks presence, not just the value, so an explicitly set empty name would fail for files
    // expected to leave it unset. Only clientanalytics.proto sets it.
    EXPECT_EQ(file->options().has_java_outer_classname(), c.outer_class != nullptr) << c.file;
    if (c.outer_class) {
      EXPECT_EQ(file->options().java_outer_classname(), c.outer_class) << c.file;
    }
    // Reads false unless the file sets it. Among these five files, uits.proto is the only one
    // expected to set it to true.
    EXPECT_EQ(file->options().java_multiple_files(), c.multiple_files) << c.file;
  }
}

}  // namespace
