// Single XFILES rows: lookups, paths on disk, the row written after a parse,
// and the row writers the scan shares.

#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/DatabaseQuery.h"
#include "Shared/QelOpt/DatabaseStatement.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "app/library/DisplayPath.h"
#include "app/library/SqlFormat.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Column names with their values, bound as parameters: numbers keep all
// 64 bits and no text is ever pasted into the statement.
class RowValues {
 public:
  // Values keep the order in which they are added. That order is both the order of the ?
  // placeholders in the generated text and the order Bind uses.
  void Add(const char* column, int64_t value) { _values.emplace_back(column, value); }
  void Add(const char* column, const std::string& value) { _values.emplace_back(column, value); }
  // A column whose value is an SQL expression of this class's own, written
  // into the text; it takes no parameter.
  void AddExpression(const char* column, const char* expression) { _expressions.emplace_back(column, expression); }

  // "A = ?, B = ?"
  std::string Assignments() const {
    // Only _values are listed here, never expressions, so the number of placeholders equals
    // Count(). Expressions are used only by ColumnsAndPlaceholders.
    std::string text;
    for (const auto& value : _values) {
      if (!text.empty()) text += ", ";
      text += value.first;
      text += " = ?";
    }
    return text;
  }
  // "(A, B, C) values (?, ?, expression)"
  std::string ColumnsAndPlaceholders() const {
    std::string columns;
    std::string placeholders;
    // The separator goes into both lists together, so the Nth column always lines up with the Nth
    // value.
    auto add = [&](const char* column, const char* value) {
      if (!columns.empty()) {
        columns += ", ";
        placeholders += ", ";
      }
      columns += column;
      placeholders += value;
    };
    // Values come before expressions, so the placeholders are parameters 1..Count() in Bind's
    // order. For example, DisplayName and Size plus the expression RowLastModified give
    // "(DisplayName, Size, RowLastModified) values (?, ?, datetime('NOW'))".
    for (const auto& value : _values) add(value.first, "?");
    for (const auto& expression : _expressions) add(expression.first, expression.second);
    return "(" + columns + ") values (" + placeholders + ")";
  }
  // Binds the values to parameters 1..n; the texts live in this object.
  bool Bind(DatabaseStatement& statement) const {
    // Parameter indexes start at 1. Binding stops at the first failure and returns false, and the
    // callers then skip the execute.
    int index = 0;
    for (const auto& value : _values) {
      ++index;
      bool ok = std::holds_alternative<int64_t>(value.second)
                    ? statement.BindInteger64(index, std::get<int64_t>(value.second))
                    : statement.BindString(index, std::get<std::string>(value.second).c_str());
      if (!ok) return false;
    }
    return true;
  }
  // This is the number of parameters the row itself uses; UpdateXFile binds the row id at Count()
  // + 1.
  int Count() const { return static_cast<int>(_values.size()); }

 private:
  // Column names are kept as pointers, not copied. Every caller here passes a string literal.
  std::vector<std::pair<const char*, std::variant<int64_t, std::string>>> _values;
  std::vector<std::pair<const char*, const char*>> _expressions;
};

// The columns of a row without music metadata, as the scan and the parse
// write them.
void AddFileColumns(RowValues& row, const XFile& file) {
  // These columns are written for folders and files alike.
  row.Add("DisplayName", file.displayName);
  row.Add("DisplayPath", JoinDisplayPath(file.pathParts));
  row.Add("IsFolder", file.isFolder ? 1 : 0);
  row.Add("Size", static_cast<int64_t>(file.size));
  row.Add("FileType", static_cast<int64_t>(file.fileType));
  row.Add("Usage", static_cast<int64_t>(file.usage));
  row.Add("DateCreated", static_cast<int64_t>(file.dateCreated));
  row.Add("DateModified", static_cast<int64_t>(file.dateModified));
}

// The music columns up to MusicUploadStatus.
void AddMusicColumns(RowValues& row, const XMusic& music, int status) {
  // The fixed order of these Add calls is what lets insertXFile reuse one cached insert text:
  // every music row yields the same columns in the same positions.
  row.Add("TranscodingType", static_cast<int64_t>(music.transcodingType));
  row.Add("MusicChannels", static_cast<int64_t>(music.channels));
  row.Add("MusicName", music.name);
  row.Add("MusicAlbum", music.album);
  row.Add("MusicArtist", music.artist);
  row.Add("MusicAlbumArtist", music.albumArtist);
  row.Add("MusicComposer", music.composer);
  row.Add("MusicComment", music.comment);
  row.Add("MusicGenre", music.genre);
  row.Add("MusicYear", static_cast<int64_t>(music.year));
  row.Add("MusicDuration", static_cast<int64_t>(music.duration));
  row.Add("MusicTrackCount", static_cast<int64_t>(music.trackCount));
  row.Add("MusicTrackNumber", static_cast<int64_t>(music.trackNumber));
  row.Add("MusicDiscCount", static_cast<int64_t>(music.discCount));
  row.Add("MusicDiscNumber", static_cast<int64_t>(music.discNumber));
  row.Add("MusicCompilation", static_cast<int64_t>(music.compilation));
  row.Add("MusicBitRate", static_cast<int64_t>(music.bitRate));
  row.Add("MusicSampleRate", static_cast<int64_t>(music.sampleRate));
  row.Add("MusicBpm", static_cast<int64_t>(music.bpm));
  row.Add("MusicAlbumArtStart", static_cast<int64_t>(music.albumArtStart));
  row.Add("MusicAlbumArtSize", static_cast<int64_t>(music.albumArtSize));
  // The album-art type is always written as 0, whatever the parsed music holds.
  row.Add("MusicAlbumArtType", 0);
  row.Add("MusicAlbumArt", music.albumArt);
  row.Add("MusicStart", static_cast<int64_t>(music.start));
  row.Add("MusicLength", static_cast<int64_t>(music.length));
  row.Add("MD5Hash", music.md5Hash);
  row.Add("MusicRating", static_cast<int64_t>(music.rating));
  row.Add("MusicPlayCount", static_cast<int64_t>(music.playCount));
  row.Add("MusicDateAdded", static_cast<int64_t>(music.dateAdded));
  row.Add("MusicDatePlayed", static_cast<int64_t>(music.datePlayed));
  // The status comes from the caller: StatusOfParse for a new row, or, in UpdateXFile, a status
  // taken from the error reason.
  row.Add("MusicUploadStatus", status);
}

// The music columns after MusicUploadStatus (and the selection, which only
// a new row writes).
void AddLaterMusicColumns(RowValues& row, const XMusic& music) {
  // The selection column, written only by insertXFile, sits between AddMusicColumns and these
  // columns in insert order.
  row.Add("MusicIsPodcast", music.isPodcast ? 1 : 0);
  row.Add("StoreType", static_cast<int64_t>(music.storeType));
  row.Add("MusicLabelCode", music.labelCode);
  row.Add("MusicUitsJson", music.uitsJson);
  row.Add("MusicContentRating", static_cast<int64_t>(music.contentRating));
  row.Add("MusicAdditionalMetadataJson", music.additionalMetadataJson);
}

// A parsed file becomes ready to upload, and an unparsed one stays not parsed; UpdateXFile can
// still replace this with an error status.
int StatusOfParse(const XMusic& music) { return music.parsed ? XFILE_READY_TO_UPLOAD : XFILE_NOT_PARSED; }

}  // namespace

// Only rows not marked deleted are searched. If several carry the hash, only the first row the
// query yields is read into file.
bool FileDatabase::ReadXFileByMD5(const std::string& md5Hash, XFile& file) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  // Every row whose tags were not read yet has an empty hash.
  if (md5Hash.empty()) return false;
  DatabaseHandle handle(GetDatabase());
  std::string sql =
      SqlFormat("select * from XFILES where md5hash = '%q' and RevisionDeleted is null", md5Hash.c_str());
  if (!handle.BeginQuery(sql.c_str())) return false;
  bool found = handle.NextRow(__LINE__, __FILE__);
  if (found) {
    readXFileFromRow(handle, file);
    QEL_ASSERT(!file.isFolder);
  }
  handle.EndQuery();
  return found;
}

// Appends to files without clearing it, in Id order. Only live rows of exactly this revision that
// are still unparsed are read.
void FileDatabase::GetUnparsedXFilesForRevision(int revision, std::vector<XFile>& files) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat(
      "select * from XFILES where RevisionAdded = %d and RevisionDeleted is null and MusicUploadStatus = %d order by Id",
      revision, static_cast<int>(XFILE_NOT_PARSED));
  if (!handle.BeginQuery(sql.c_str())) return;
  while (handle.NextRow(__LINE__, __FILE__)) {
    files.emplace_back();
    readXFileFromRow(handle, files.back());
  }
  handle.EndQuery();
}

// path is cleared first, so it is empty on every false return except a failed stat, where it holds
// the path that could not be read.
bool FileDatabase::GetFilePathById(uint32_t fileId, QelFilePath& path, XFileType* fileType) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  path = QelFilePath();
  // This checks _isInitialized directly and asserts, where the other methods call
  // CheckInitialized.
  if (!_isInitialized) {
    QEL_ASSERT(false);
    return false;
  }
  bool isFolder = false;
  QelFilePath fileHandle;
  int rootId = 0;
  bool deleteAfterUpload = false;
  {
    DatabaseHandle handle(GetDatabase());
    std::string sql = SqlFormat(
        "select * from XFILES where Id = %u and  (xfiles.RevisionDeleted is null or xfiles.DeleteAfterUpload = 1) ",
        fileId);
    if (handle.BeginQuery(sql.c_str())) {
      if (handle.NextRow(__LINE__, __FILE__)) {
        isFolder = handle.GetInteger("IsFolder") != 0;
        fileHandle = QelFilePath(handle.GetString("FileHandle"));
        rootId = handle.GetInteger("RootId");
        deleteAfterUpload = handle.GetInteger("DeleteAfterUpload") != 0;
        if (fileType != nullptr) *fileType = static_cast<XFileType>(handle.GetInteger("FileType"));
      }
      handle.EndQuery();
    }
  }
  // With no matching row fileHandle stays empty, so an unknown id and a folder both end here. In
  // the trace, rootId is 0 for an unknown id.
  if (fileHandle.IsEmpty() || isFolder) {
    QEL_TRACE(QEL_TRACE_INFO,
              "LocalFileDatabase::GetFilePathById(): failed to retrieve XFILE for fileId=%u (rootId=%d and isFolder=%d)",
              fileId, rootId, isFolder ? 1 : 0);
    return false;
  }
  if (!GetAbsolutePathByRootId(rootId, fileHandle, path)) return false;
  // A file deleted after its upload is expected to be gone from disk.
  if (!deleteAfterUpload && GetFilePathInfo(path, nullptr, nullptr, nullptr) != 0) {
    QEL_TRACE(QEL_TRACE_INFO, "LocalFileDatabase::GetFilePathById(): failed to stat file %s", path.GetBytes());
    return false;
  }
  return true;
}

// status is written only when the row exists. Rows marked deleted are not filtered out here.
bool FileDatabase::GetMusicUploadStatusById(uint32_t fileId, FileTransferStatus& status) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat("select MusicUploadStatus from XFILES where Id = %u", fileId);
  if (!handle.BeginQuery(sql.c_str())) return false;
  const bool found = handle.NextRow(__LINE__, __FILE__);
  if (found) status = static_cast<FileTransferStatus>(handle.GetInteger("MusicUploadStatus"));
  handle.EndQuery();
  return found;
}

// Root 0 means fileHandle is already a full path: it is returned as is, before the lock and
// without any query. Otherwise the root's Directory is joined with it, so root "/Music" and handle
// "A/b.mp3" give the directory with the handle appended by QelFilePath.
bool FileDatabase::GetAbsolutePathByRootId(int rootId, const QelFilePath& fileHandle, QelFilePath& path) {
  if (rootId == 0) {
    path = fileHandle;
    return true;
  }
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  QelFilePath directory;
  if (CheckInitialized()) {
    DatabaseHandle handle(GetDatabase());
    // A deleted root gives no row, exactly like an unknown id, and ends in the failure below.
    std::string sql = SqlFormat("select * from ROOTS where Id == %d and Deleted == 0", rootId);
    if (handle.BeginQuery(sql.c_str())) {
      if (handle.NextRow(__LINE__, __FILE__)) directory = QelFilePath(handle.GetString("Directory"));
      handle.EndQuery();
    }
  }
  if (directory.IsEmpty()) {
    QEL_TRACE(QEL_TRACE_INFO,
              "LocalFileDatabase::GetFilePathById(): failed to retrieve root directory for rootId=%d (fileHandle=%s)",
              rootId, fileHandle.GetBytes());
    return false;
  }
  path = directory;
  path.Append(fileHandle);
  return true;
}

// Rewrites the row from a parsed XFile. RootId, FileHandle, RevisionAdded and MusicUploadSelected
// are never touched. A non-music row gets only the file columns and DeleteAfterUpload.
void FileDatabase::UpdateXFile(const XFile& file, XFileErrorReason reason) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;

  RowValues row;
  AddFileColumns(row, file);
  if (file.GetMediaType() == MEDIATYPE_MUSIC) {
    const XMusic& music = file.Music();
    int status = StatusOfParse(music);
    // The already-downloaded check runs only when no other reason is set, so a real parse failure
    // keeps its own reason.
    if (reason == ERROR_REASON_NONE && IsAlreadyDownloaded(music.md5Hash)) reason = ERROR_REASON_ALREADY_DOWNLOADED;
    // A file that cannot be uploaded keeps its place on disk even when it
    // is marked for deletion after upload: it never reached the service.
    if (reason != ERROR_REASON_NONE) status = XFile::TransferStatusFromErrorReason(reason);
    AddMusicColumns(row, music, status);
    AddLaterMusicColumns(row, music);
  }
  row.Add("DeleteAfterUpload", file.deleteAfterUpload ? 1 : 0);

  DatabaseHandle handle(GetDatabase());
  // The parse gives the row its content hash and maybe a failure: the
  // counters follow both the hash the row had and the one it gets.
  bool kept = statusCountersKept();
  // oldHash stays empty when counters are not kept or the row is missing.
  std::string oldHash;
  if (kept) {
    DatabaseQuery query(handle, std::string("select MD5Hash from XFILES where Id = ?"),
                        DatabaseStatement::KeptOnConnection());
    if (query.BindInteger64(1, static_cast<int64_t>(file.id)) && query.NextRow(__LINE__, __FILE__))
      oldHash = query.GetString("MD5Hash");
  }
  // A non-music row keeps its old hash, so countBoth counts only one group.
  std::string newHash = file.GetMediaType() == MEDIATYPE_MUSIC ? file.Music().md5Hash : oldHash;
  // This counts both the group of the old hash and the group of the new one, once before the write
  // and once after. For example, when a row moves from hash A to hash B, the counts summed over A
  // and B before and after differ only by this row's move, and moveStatusCounters applies that
  // difference.
  auto countBoth = [&]() {
    HashCounts counts = countHash(handle, oldHash);
    if (newHash != oldHash) {
      HashCounts other = countHash(handle, newHash);
      counts.uploaded += other.uploaded;
      counts.failed += other.failed;
      counts.downloadedCopy += other.downloadedCopy;
    }
    return counts;
  };
  HashCounts before = kept ? countBoth() : HashCounts();

  std::string sql = "update XFILES set " + row.Assignments() + " where id = ?";
  // The text is the same for every music row and for every other row, so the statement compiled on
  // this connection is reused.
  DatabaseStatement statement(handle, sql, DatabaseStatement::KeptOnConnection());
  // The id is bound after all row values, at Count() + 1, matching the trailing "where id = ?".
  bool ok = statement.IsPrepared() && row.Bind(statement) &&
            statement.BindInteger64(row.Count() + 1, static_cast<int64_t>(file.id)) &&
            statement.Execute(__LINE__, __FILE__);
  // The counts taken before may no longer match the table, so the counters are marked stale
  // instead of moved.
  if (!ok) {
    QEL_TRACE(QEL_TRACE_ERROR, "SQL error");
    markStatusCountersStale();
    return;
  }
  if (kept) moveStatusCounters(before, countBoth());
}

// Writes one row on the caller's handle without taking the lock. It returns the new row id, or 0
// when prepare, bind or execute fails.
uint64_t FileDatabase::insertXFile(DatabaseHandle& handle, const XFile& file, uint32_t rootId,
                                   const std::string& relativePath, int revisionAdded, bool selected) {
  RowValues row;
  row.Add("RootId", static_cast<int64_t>(rootId));
  row.Add("FileHandle", relativePath);
  row.Add("RevisionAdded", revisionAdded);
  AddFileColumns(row, file);
  if (file.GetMediaType() == MEDIATYPE_MUSIC) {
    const XMusic& music = file.Music();
    AddMusicColumns(row, music, StatusOfParse(music));
    row.Add("MusicUploadSelected", selected ? 1 : 0);
    AddLaterMusicColumns(row, music);
  }
  row.Add("DeleteAfterUpload", file.deleteAfterUpload ? 1 : 0);
  // The two dates the insert and update triggers would otherwise write, in
  // two further updates of the new row.
  row.AddExpression("MusicLastScanned", "datetime('NOW')");
  row.AddExpression("RowLastModified", "datetime('NOW')");

  // The scan writes thousands of rows of the same two shapes (folders and
  // music files), each always with the same columns: the text of each is
  // made once, its statement compiled once per connection.
  auto text = [&row] { return "insert into XFILES " + row.ColumnsAndPlaceholders(); };
  const std::string* sql;
  if (file.GetMediaType() == MEDIATYPE_MUSIC) {
    // The static text is built from the first music row seen and reused for all later ones. This
    // holds only because every music row adds the same columns in the same order, and likewise
    // every other row. A column added on only some calls would bind values against the wrong
    // placeholders.
    static const std::string musicRow = text();
    sql = &musicRow;
  } else {
    static const std::string otherRow = text();
    sql = &otherRow;
  }
  DatabaseStatement statement(handle, *sql, DatabaseStatement::KeptOnConnection());
  if (!statement.IsPrepared() || !row.Bind(statement) || !statement.Execute(__LINE__, __FILE__)) {
    QEL_TRACE(QEL_TRACE_ERROR, "insertXFile(): SQL error");
    return 0;
  }
  // This is the row id of the insert just run on this handle.
  return static_cast<uint64_t>(handle.GetLastInsertRowId());
}

// Runs on the caller's handle without the lock. A path already listed is skipped, so the first
// reason recorded for it stays.
void FileDatabase::insertScanFailureWithHandle(DatabaseHandle& handle, const QelFilePath& absolutePath,
                                               XFileErrorReason reason, bool persistent, const FileStamp* stamp) {
  std::string sql = SqlFormat("select count(*) from SCANFAILURES where FilePath = '%q'", absolutePath.GetBytes());
  if (handle.QueryInteger(sql.c_str()) > 0) {
    QEL_TRACE(QEL_TRACE_INFO, "File already in scan failures, skipping: %s", absolutePath.GetBytes());
    return;
  }
  DatabaseStatement insert(handle,
                           "insert into SCANFAILURES (FilePath, ErrorReason, Persistent, Size, DateModified) "
                           "values (?, ?, ?, ?, ?)");
  bool ok = insert.IsPrepared() && insert.BindString(1, absolutePath.GetBytes()) &&
            insert.BindInteger(2, static_cast<int>(reason)) && insert.BindInteger(3, persistent ? 1 : 0);
  // Without a stamp, Size and DateModified are stored as NULL.
  if (stamp != nullptr) {
    ok = ok && insert.BindInteger64(4, static_cast<int64_t>(stamp->size)) &&
         insert.BindInteger64(5, static_cast<int64_t>(stamp->modificationTime));
  } else {
    ok = ok && insert.BindNull(4) && insert.BindNull(5);
  }
  // A failure is only traced, and the caller gets no result.
  if (!ok || !insert.Execute(__LINE__, __FILE__)) QEL_TRACE(QEL_TRACE_ERROR, "InsertScanFailure(): SQL error");
}
