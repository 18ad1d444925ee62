/*
 * Keeps the server file database in ServerDatabase.db inside the given folder, guarded by a
 * recursive mutex. Initialize opens it at the schema version, restores the current revision and
 * the last uploaded revision from REVISIONS, builds the lookup indexes and stores the uploaded
 * file count in the configuration. Methods that need the database check initialization first,
 * under the lock. readXFileFromRow turns the current row of a query into an XFile and fills the
 * music fields only for rows that have a music name.
 */
#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/DatabaseQuery.h"
#include "app/config/ConfigManager.h"
#include "app/library/DisplayPath.h"
#include "app/library/TextHash.h"
#include "app/library/WalCheckpointer.h"

FileDatabase::FileDatabase(Processor& owner, const QelFilePath& databaseFolder, uint32_t maxChangePerDelta)
    : _databaseFilePath(databaseFolder),
      _revision(1),
      _metadataUploadRevision(1),
      _owner(owner),
      _isInitialized(false),
      _maxChangePerDelta(maxChangePerDelta) {
  _databaseFilePath.Append(QelUtf8String("ServerDatabase.db"));
  QEL_ASSERT(maxChangePerDelta > 1);
}

FileDatabase::~FileDatabase() = default;

bool FileDatabase::Initialize() {
  // A recursive mutex lets a thread that already holds the lock call another locking method
  // without blocking itself.
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (_isInitialized) {
    QEL_TRACE(QEL_TRACE_ERROR, "SERVER DATABASE: Initialize() invoked more than once");
    // A second call logs an error but reports success and does nothing more.
    return true;
  }
  if (!InitializeDatabase(_databaseFilePath, kSchemaVersion)) return false;

  DatabaseHandle handle(GetDatabase());
  if (!handle.IsValid()) return false;
  int revision = handle.QueryInteger("select max(Revision) from REVISIONS");
  // A result that is not above 0 keeps the starting revision of 1.
  if (revision > 0) _revision = static_cast<uint32_t>(revision);
  int uploaded = handle.QueryInteger("select max(Revision) from REVISIONS where Uploaded=1");
  // Unlike _revision, the upload revision drops to 0 when no uploaded revision is found.
  _metadataUploadRevision = uploaded > 0 ? static_cast<uint32_t>(uploaded) : 0;
  CreateLookupIndexes(handle);

  // Distinct hashes make duplicate copies count once. A row counts if it is not deleted, or if it
  // is deleted but marked to be deleted after upload; folders are excluded.
  int uploadedFiles = handle.QueryInteger(
      "select count(distinct(md5hash)) from XFILES where (xfiles.RevisionDeleted is null or "
      "xfiles.DeleteAfterUpload = 1) and isFolder = 0 and MusicUploadStatus in (1, 2, 5)");
  // A negative result is stored as 0.
  TheConfig->SetMusicFilesUploaded(uploadedFiles > 0 ? uploadedFiles : 0);

  QEL_TRACE(QEL_TRACE_INFO, "SERVER DATABASE current revision: %d", static_cast<int>(_revision));
  _isInitialized = true;
  return true;
}

bool FileDatabase::IsInitialized() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _isInitialized;
}

bool FileDatabase::CheckInitialized() {
  // This does not lock, so callers hold _mutex; it returns the flag so they can give up after the
  // assert.
  QEL_ASSERT(_isInitialized);
  return _isInitialized;
}

uint64_t FileDatabase::StoredSize(int64_t stored) {
  // A negative value keeps only its low 32 bits: -1 reads as 4294967295, and -2147483648 reads as
  // 2147483648. Values that are not negative pass through unchanged, including those above 32
  // bits.
  return stored < 0 ? static_cast<uint64_t>(stored) & 0xffffffffu : static_cast<uint64_t>(stored);
}

int FileDatabase::GetCurrentSignature() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return 0;
  // Returns 0 while the database is not initialized.
  return GetDatabaseSignature();
}

void FileDatabase::readXFileFromRow(DatabaseHandle& handle, XFile& file) {
  file.id = static_cast<uint32_t>(handle.GetInteger64("Id"));
  file.displayName = handle.GetString("DisplayName");
  file.isFolder = handle.GetInteger("IsFolder") != 0;
  file.size = StoredSize(handle.GetInteger64("Size"));
  file.fileType = static_cast<XFileType>(handle.GetInteger("FileType"));
  file.usage = static_cast<XFileUsage>(handle.GetInteger("Usage"));
  file.dateCreated = static_cast<uint32_t>(handle.GetInteger64("DateCreated"));
  file.dateModified = static_cast<uint32_t>(handle.GetInteger64("DateModified"));
  file.deleteAfterUpload = handle.GetInteger("DeleteAfterUpload") != 0;
  std::string displayPath = handle.GetString("DisplayPath");
  // The raw display path is kept as well, because albumKey is derived from it below.
  file.pathParts = SplitDisplayPath(displayPath);

  // Without a music name the row stays a plain file: no media type is set here and the music
  // fields keep their defaults.
  if (handle.IsNull("MusicName", true)) return;
  file.SetMediaType(MEDIATYPE_MUSIC);
  XMusic& music = file.Music();
  // A track counts as parsed whenever its upload status is anything other than XFILE_NOT_PARSED.
  music.parsed = handle.GetInteger("MusicUploadStatus") != XFILE_NOT_PARSED;
  music.transcodingType = static_cast<uint32_t>(handle.GetInteger64("TranscodingType"));
  music.channels = static_cast<uint16_t>(handle.GetInteger("MusicChannels"));
  music.name = handle.GetString("MusicName");
  music.album = handle.GetString("MusicAlbum");
  music.artist = handle.GetString("MusicArtist");
  music.albumArtist = handle.GetString("MusicAlbumArtist");
  music.composer = handle.GetString("MusicComposer");
  music.comment = handle.GetString("MusicComment");
  music.genre = handle.GetString("MusicGenre");
  music.year = static_cast<uint16_t>(handle.GetInteger("MusicYear"));
  music.duration = static_cast<uint32_t>(handle.GetInteger64("MusicDuration"));
  // trackDuration takes the same stored duration, since the row has no separate column for it.
  music.trackDuration = music.duration;
  music.trackCount = static_cast<uint16_t>(handle.GetInteger("MusicTrackCount"));
  music.trackNumber = static_cast<uint16_t>(handle.GetInteger("MusicTrackNumber"));
  music.discCount = static_cast<uint16_t>(handle.GetInteger("MusicDiscCount"));
  music.discNumber = static_cast<uint16_t>(handle.GetInteger("MusicDiscNumber"));
  music.compilation = static_cast<uint8_t>(handle.GetInteger("MusicCompilation"));
  music.bitRate = static_cast<uint16_t>(handle.GetInteger("MusicBitRate"));
  music.sampleRate = static_cast<uint32_t>(handle.GetInteger64("MusicSampleRate"));
  music.bpm = static_cast<uint16_t>(handle.GetInteger("MusicBpm"));
  music.albumArtStart = static_cast<uint32_t>(handle.GetInteger64("MusicAlbumArtStart"));
  music.albumArtSize = static_cast<uint32_t>(handle.GetInteger64("MusicAlbumArtSize"));
  music.albumArt = handle.GetString("MusicAlbumArt");
  // Start and length go through StoredSize, so negative stored values read back as 32-bit unsigned
  // numbers.
  music.start = StoredSize(handle.GetInteger64("MusicStart"));
  music.length = StoredSize(handle.GetInteger64("MusicLength"));
  music.md5Hash = handle.GetString("MD5Hash");
  music.serverId = handle.GetString("ServerId");
  music.rating = static_cast<uint32_t>(handle.GetInteger64("MusicRating"));
  music.playCount = static_cast<uint32_t>(handle.GetInteger64("MusicPlayCount"));
  music.dateAdded = static_cast<uint32_t>(handle.GetInteger64("MusicDateAdded"));
  music.datePlayed = static_cast<uint32_t>(handle.GetInteger64("MusicDatePlayed"));
  music.isPodcast = handle.GetInteger("MusicIsPodcast") != 0;
  music.uploadSelected = handle.GetInteger("MusicUploadSelected") != 0;
  music.storeType = static_cast<uint32_t>(handle.GetInteger64("StoreType"));
  music.labelCode = handle.GetString("MusicLabelCode");
  music.uitsJson = handle.GetString("MusicUitsJson");
  music.contentRating = static_cast<uint32_t>(handle.GetInteger64("MusicContentRating"));
  music.additionalMetadataJson = handle.GetString("MusicAdditionalMetadataJson");
  // The key is a hash of the raw stored path, so files with the same folder path get the same
  // albumKey.
  music.albumKey = TextHash(displayPath);
}
