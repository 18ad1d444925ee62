// The layout of "ServerDatabase.db": the tables of a new file and the steps
// that bring an older file up to the current version.

#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "app/config/ConfigManager.h"
#include "app/library/SqlFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The tables as the oldest upgradable version (38) had them, except that
// XFILES already holds the three columns that versions 42 and 43 added:
// a new file skips those two steps.
const char* const kVersion38Tables[] = {
    "create table CONFIGS ( Id integer primary key autoincrement not null, MusicFileSharingType integer, "
    "PlaylistSharingType integer, UserId text )",
    "create table REVISIONS ( Revision integer primary key not null, Additions integer not null, "
    "Deletions integer not null, PlaylistAdditions integer not null, PlaylistDeletions integer not null, "
    "PlaylistItemAdditions integer not null, PlaylistItemDeletions integer not null, Date integer, "
    "Uploaded integer not null default 0 )",
    "create table XFILES ( Id integer primary key autoincrement not null, RootId integer not null, "
    "FileHandle text not null, RevisionAdded integer not null, RevisionDeleted integer, "
    "FieldUpdateRevision integer, DisplayName text not null, DisplayPath text not null, "
    "IsFolder integer not null, Size integer not null, FileType integer not null, Usage integer not null, "
    "DateCreated integer not null, DateModified integer not null, TranscodingType integer, "
    "MusicChannels integer, MusicName text, MusicAlbum text, MusicArtist text, MusicAlbumArtist text, "
    "MusicComposer text, MusicComment text, MusicGenre text, MusicYear integer, MusicDuration integer, "
    "MusicTrackCount integer, MusicTrackNumber integer, MusicDiscCount integer, MusicDiscNumber integer, "
    "MusicCompilation integer, MusicBitRate integer, MusicSampleRate integer, MusicBpm integer, "
    "MusicAlbumArtStart integer, MusicAlbumArtSize integer, MusicAlbumArtType integer, MusicAlbumArt text, "
    "MusicStart integer, MusicLength integer, MD5Hash text, ServerId text, MusicRating integer, "
    "MusicPlayCount integer, MusicDateAdded integer, MusicDatePlayed integer, MusicUploadStatus integer, "
    "MusicUploadSelected integer not null default 0, MusicLastScanned integer, "
    "MusicIsPodcast integer default 0 )",
    "create unique index XFILES_ROOTID_FILEHANDLE_INDEX on XFILES (RootId, FileHandle)",
    "create trigger insert_scanned_time after insert on XFILES begin "
    "update XFILES set MusicLastScanned = datetime('NOW') where Id = new.Id; end",
    "create table XFILEDELETIONS ( XFileId integer not null, RevisionAdded integer not null, "
    "RevisionDeleted integer not null, MediaType integer not null )",
    "create index XFILEDELETIONS_REVISIONDELETED_INDEX on XFILEDELETIONS (RevisionDeleted)",
    "create unique index XFILEDELETIONS_XFILEID_REVISIONDELETED_INDEX on XFILEDELETIONS (XFileId, RevisionDeleted)",
    "create table ROOTS ( Id integer primary key autoincrement not null, Directory text not null, "
    "RootType integer not null, Deleted integer )",
    "create table LISTS ( Id integer primary key not null, Name text not null, MediaType integer not null, "
    "CollectionType integer not null, RevisionAdded integer not null, RevisionDeleted integer, "
    "ExternalId text not null, ServerId text )",
    "create table LISTITEMS ( Id integer primary key not null, ListId text not null, "
    "XFileId integer not null references XFILES (Id), RevisionAdded integer not null, RevisionDeleted integer, "
    "ServerListId text, ServerEntryId text )",
    "create table FILESTOUPLOAD ( XFileId integer primary key not null references XFILES (Id), "
    "Revision integer not null, Status integer not null, SessionUrl text, UploadUrl text )",
};

// One upgrade step: its statements, run in order inside the transaction
// that also stores the new version.
struct UpgradeStep {
  int from;
  // Whether a new file takes the step too (steps that only change rows, or
  // that add what the new tables already have, are left out).
  bool forNewFile;
  std::vector<const char*> statements;
};

// Step 49 -> 50 needs the configuration's track size limit, and 60 -> 61
// has a failure text of its own; both are written out in UpgradeSchema.
const UpgradeStep kUpgradeSteps[] = {
    {38, true, {"create table SCANFAILURES ( FilePath text not null, ErrorReason int not null )"}},
    {39, false, {}},
    // Failed uploads are tried again.
    {40, false, {"update XFILES set MusicUploadStatus = 0 where RevisionDeleted is null and MusicUploadStatus = 4"}},
    {41,
     false,
     {"alter table XFILES add column MusicUploadSelected integer not null default 1",
      "alter table XFILES add column MusicLastScanned integer default 0",
      "create trigger insert_scanned_time after insert on XFILES begin "
      "update XFILES set MusicLastScanned = datetime('NOW') where Id = new.Id; end"}},
    {42, false, {"alter table XFILES add column MusicIsPodcast integer default 0"}},
    {43,
     true,
     {"create table FILESTODOWNLOAD ( songId text primary key not null, title text, album text, "
      "album_artist text, artist text, track_number integer not null, Status integer not null default 0, "
      "track_size integer not null )"}},
    {44,
     true,
     {"create table FILESALREADYDOWNLOADED ( md5hash text primary key not null, description text )"}},
    {45, true, {"alter table XFILES add column StoreType integer default 0"}},
    {46, false, {}},
    {47, false, {}},
    {48, true, {"alter table XFILES add column MusicLabelCode text"}},
    {49, false, {}},
    // An all-zero FLAC signature was taken for the file's identity.
    {50,
     false,
     {"delete from XFILES where FileType = 12 and MD5Hash = 'AAAAAAAAAAAAAAAAAAAAAA'",
      "delete from XFILES where MusicUploadStatus in (13, 14)"}},
    // Downloads get a result; the keyed table is kept, empty, under another name.
    {51,
     true,
     {"create table TEMP ( md5hash text, description text, result integer not null default 1024 )",
      "insert into TEMP (md5hash, description, result) select md5hash, description, 1024 from FILESALREADYDOWNLOADED",
      "alter table FILESALREADYDOWNLOADED rename to FILESALREADYDOWNLOADED_OLD",
      "delete from FILESALREADYDOWNLOADED_OLD",
      "alter table TEMP rename to FILESALREADYDOWNLOADED"}},
    {52, true, {"alter table XFILES add column MusicUitsJson text"}},
    {53, true, {"alter table XFILES add column MusicContentRating integer default 0"}},
    {54, true, {"alter table XFILES add column MusicAdditionalMetadataJson text"}},
    {55,
     true,
     {"alter table FILESTODOWNLOAD add column disc_number integer default 0",
      "alter table FILESTODOWNLOAD add column total_disc_count integer default 0"}},
    {56,
     true,
     {"alter table XFILES add column DeleteAfterUpload integer not null default 0",
      "alter table XFILES add column RowLastModified integer not null default 0",
      "create trigger update_last_modified_time after update on XFILES begin "
      "update XFILES set RowLastModified = datetime('NOW') where Id = new.Id; end"}},
    {57, true, {"alter table SCANFAILURES add column Persistent integer not null default 0"}},
    {58,
     true,
     {"alter table XFILES add column MusicUploadStatusLastModified integer not null default 0",
      "create trigger update_status_last_modified_time after update of MusicUploadStatus on XFILES begin "
      "update XFILES set MusicUploadStatusLastModified = datetime('NOW') where Id = new.Id; end"}},
    {59,
     true,
     {"create table UPLOADSSEEN ( ServerId text primary key, DateAdded integer )",
      "create trigger update_uploads_seen_date after insert on UPLOADSSEEN begin "
      "update UPLOADSSEEN set DateAdded = datetime('NOW') where rowid = new.rowid; end"}},
    {60, false, {}},
    {61, false, {"delete from XFILES where MusicUploadStatus = 7"}},
    {62,
     true,
     {"create table PROCESSINGATTEMPTS ( Id integer primary key autoincrement not null, Md5Hash text, "
      "AbsolutePath text, Type integer, Attempts integer )"}},
    // The scan's inserts write both dates themselves; the trigger (and the
    // update trigger its update fires) is left for rows written without them.
    {63,
     true,
     {"drop trigger if exists insert_scanned_time",
      "create trigger insert_scanned_time after insert on XFILES when typeof(new.MusicLastScanned) != 'text' or "
      "typeof(new.RowLastModified) != 'text' begin "
      "update XFILES set MusicLastScanned = datetime('NOW') where Id = new.Id; end"}},
    // A refusal keeps the size and time of the file it refused, so the
    // unchanged file is not parsed again; older rows have neither.
    {64,
     true,
     {"alter table SCANFAILURES add column Size integer", "alter table SCANFAILURES add column DateModified integer"}},
};

const int kFirstUpgradableVersion = 38;

const UpgradeStep* FindStep(int from) {
  for (const UpgradeStep& step : kUpgradeSteps)
    if (step.from == from) return &step;
  return nullptr;
}

bool RunStatements(DatabaseHandle& handle, const std::vector<const char*>& statements) {
  for (const char* sql : statements)
    if (!handle.ExecuteSimple(sql, __LINE__, __FILE__)) return false;
  return true;
}

}  // namespace

bool FileDatabase::InitializeTables(DatabaseHandle& handle) {
  QEL_TRACE(QEL_TRACE_INFO, "Server database:  initializing tables (new database)");
  for (const char* sql : kVersion38Tables) {
    if (!handle.ExecuteSimple(sql, __LINE__, __FILE__)) {
      QEL_TRACE(QEL_TRACE_ERROR, "SQL error");
      return false;
    }
  }
  for (const UpgradeStep& step : kUpgradeSteps) {
    if (!step.forNewFile) continue;
    if (!RunStatements(handle, step.statements)) {
      QEL_TRACE(QEL_TRACE_ERROR, "SQL error");
      return false;
    }
  }
  return true;
}

bool FileDatabase::UpgradeSchema(DatabaseHandle& handle, int from, int to) {
  const UpgradeStep* step = to == from + 1 ? FindStep(from) : nullptr;
  if (step == nullptr || from < kFirstUpgradableVersion) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::UpgradeSchema(): no step from %d to %d", from, to);
    return false;
  }
  QEL_TRACE(QEL_TRACE_INFO, "FileDatabase::UpgradeSchemaFrom%dto%d()", from, to);

  bool ok = RunStatements(handle, step->statements);
  if (ok && from == 49) {
    // Files over the service's size limit that it has not matched are
    // marked too large. Versions before 50 wrote the audio length in 32
    // bits, so its low 32 bits are the unsigned length.
    int64_t limit = static_cast<int64_t>(TheConfig->GetTrackSizeLimitMb()) * 1048576;
    std::string sql = SqlFormat(
        "update XFILES set MusicUploadStatus = 10 where (MusicLength & 4294967295) > %lld "
        "and FileType not in (11, 12) and ServerId is null",
        static_cast<long long>(limit));
    ok = handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
  }
  if (ok && from == 60) {
    ok = handle.ExecuteSimple(
        "insert or ignore into UPLOADSSEEN (ServerId) select ServerId from XFILES where "
        "(RevisionDeleted is null or DeleteAfterUpload = 1) and IsFolder = 0 and MusicUploadStatus in (1, 2, 5)",
        __LINE__, __FILE__);
    if (!ok) {
      QEL_TRACE(QEL_TRACE_ERROR, "SQL error when populating UPLOADSSEEN");
      return false;
    }
  }
  if (!ok) QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::UpgradeSchemaFrom%dto%d(): SQL error", from, to);
  return ok;
}

void FileDatabase::CreateLookupIndexes(DatabaseHandle& handle) {
  static const char* const kIndexes[] = {
      // Per upload step: the service's replies name tracks by content hash.
      // A content may have thousands of copies: the rows of a hash that do
      // not hold a verdict yet, and whether one of the statuses counted is
      // held by a counted row, are found without reading the other copies,
      // and without reading the rows (the index holds every column the
      // counts read).
      "create index if not exists XFILES_MD5HASH_STATUS_INDEX on XFILES (MD5Hash, MusicUploadStatus, ServerId, "
      "RevisionAdded, IsFolder, RevisionDeleted, DeleteAfterUpload)",
      // Per scan step: every scanned file is checked against the downloads.
      "create index if not exists FILESALREADYDOWNLOADED_MD5HASH_INDEX on FILESALREADYDOWNLOADED (md5hash)",
      // Per upload step: a revision's waiting files, the batch's counts by
      // status, and the failure report's rows of one status. Both indexes
      // also hold every column the counts read, so a first upload, whose
      // batch is the whole library, counts without reading the rows.
      "create index if not exists XFILES_STATUS_REVISION_INDEX on XFILES (MusicUploadStatus, RevisionAdded, "
      "MD5Hash, IsFolder, RevisionDeleted, DeleteAfterUpload)",
      // The batch's counts over every status: the batch is its last few
      // revisions.
      "create index if not exists XFILES_REVISIONADDED_INDEX on XFILES (RevisionAdded, MusicUploadSelected, "
      "MusicUploadStatus, MD5Hash, IsFolder, RevisionDeleted, DeleteAfterUpload)",
      // The selection counts, which the shell waits for: the rows a
      // selection could still take, with every column the counts read.
      "create index if not exists XFILES_UNSELECTED_INDEX on XFILES (RootId, MusicIsPodcast, MusicLastScanned) "
      "where MusicUploadSelected = 0 and IsFolder = 0 and RevisionDeleted is null",
      // Per refused file of a pass: its earlier refusal is looked up and
      // replaced by path.
      "create index if not exists SCANFAILURES_FILEPATH_INDEX on SCANFAILURES (FilePath)",
      // Per status update: the refusals that count as failures, without
      // reading the downloaded copies, which may be a whole library; and
      // the failure report's rows of one reason.
      "create index if not exists SCANFAILURES_REASON_INDEX on SCANFAILURES (ErrorReason, Persistent)",
  };
  for (const char* sql : kIndexes) {
    if (!handle.ExecuteSimple(sql, __LINE__, __FILE__))
      QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase: cannot create a lookup index, lookups stay slow: %s", sql);
  }
  // The index on the hash and status serves every lookup by hash alone too;
  // a file of an earlier version still has one on the hash alone, which
  // every write would otherwise keep up for nothing.
  if (!handle.ExecuteSimple("drop index if exists XFILES_MD5HASH_INDEX", __LINE__, __FILE__))
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase: cannot drop the index on the content hash alone");
}
