// Revisions, the audio-upload queue, server identifiers and the counters of
// the current upload batch.

#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/DatabaseQuery.h"
#include "Shared/QelOpt/DatabaseStatement.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "app/config/ConfigManager.h"
#include "app/library/SqlFormat.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

const uint32_t kLastRevision = 2147483647;
const char kDefaultDeleteAfterUploadDelay[] = "-7 days";

// The rows of the content hash ?3 whose server id is not ?1 or whose status
// is not ?2, as six ranges of the index on hash, status and server id: that
// condition as it stands has SQLite read every row of the hash, and a
// content may have thousands of copies that hold ?1 and ?2 already.
const char kRowsToWrite[] =
    "select Id from XFILES where MD5Hash = ?3 and MusicUploadStatus is null union all "
    "select Id from XFILES where MD5Hash = ?3 and MusicUploadStatus < ?2 union all "
    "select Id from XFILES where MD5Hash = ?3 and MusicUploadStatus > ?2 union all "
    "select Id from XFILES where MD5Hash = ?3 and MusicUploadStatus = ?2 and ServerId is null union all "
    "select Id from XFILES where MD5Hash = ?3 and MusicUploadStatus = ?2 and ServerId < ?1 union all "
    "select Id from XFILES where MD5Hash = ?3 and MusicUploadStatus = ?2 and ServerId > ?1";

// Whether the hash ?1 has a counted row in the batch from ?2 whose status
// is in the range `statuses`. The plus keeps the planner from the index on
// status and revision, with which it would read the rows of those statuses
// of every hash.
std::string AnyCountedRow(const std::string& statuses) {
  return std::string("exists (select 1 from XFILES where MD5Hash = ?1 and MusicUploadStatus ") + statuses +
         " and (RevisionDeleted is null or DeleteAfterUpload = 1) and IsFolder = 0 and +RevisionAdded >= ?2)";
}

// Rows that count: live files, and files deleted from disk after their
// upload.
const char kCountedRows[] =
    " (xfiles.RevisionDeleted is null or xfiles.DeleteAfterUpload = 1) and isFolder = 0 ";

// A track downloaded from the user's own library into a watched folder is
// neither a track of the batch still to upload nor one that failed: the
// service has it. The troubleshooter does not list it among the failures,
// so the counts leave it out as well, and "songs couldn't be uploaded"
// names as many songs as the list shows.
const int kDownloadedCopy = XFILE_ALREADY_DOWNLOADED;

// The scan's refusals (with `more`, a condition) other than downloaded
// copies, as the sum of two counts over the ranges of the index on the
// reason on either side of it: they cost the failures they count, where
// "!=" or an "or" of the ranges reads every copy too.
std::string CountedRefusals(const std::string& more) {
  const std::string copy = std::to_string(static_cast<int>(ERROR_REASON_ALREADY_DOWNLOADED));
  return "(select count(*) from SCANFAILURES where ErrorReason < " + copy + more +
         ") + (select count(*) from SCANFAILURES where ErrorReason > " + copy + more + ")";
}

// The delay may come from the service, so only a signed whole number of
// minutes, hours or days is taken ("-7 days", "-90 minutes"); anything else
// gives an empty text.
std::string CheckedDateModifier(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = i;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == digits || i - digits > 9) return "";
  if (i >= text.size() || text[i] != ' ') return "";
  while (i < text.size() && text[i] == ' ') ++i;
  std::string unit = text.substr(i);
  static const char* const kUnits[] = {"minute", "minutes", "hour", "hours", "day", "days"};
  for (const char* allowed : kUnits)
    if (strcasecmp(unit.c_str(), allowed) == 0) return text;
  return "";
}

}  // namespace

uint32_t FileDatabase::GetCurrentRevision() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  QEL_ASSERT(_isInitialized);
  return _revision;
}

uint32_t FileDatabase::GetMetadataUploadRevision() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  QEL_ASSERT(_isInitialized);
  return _metadataUploadRevision;
}

std::vector<int> FileDatabase::GetRevisionsToUpload(uint32_t fromRevision) {
  std::vector<int> revisions;
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return revisions;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat("select * from REVISIONS where Uploaded = 0 and Revision >= %u order by Revision",
                              fromRevision);
  if (!handle.BeginQuery(sql.c_str())) return revisions;
  while (handle.NextRow(__LINE__, __FILE__)) revisions.push_back(handle.GetInteger("Revision"));
  handle.EndQuery();
  return revisions;
}

void FileDatabase::MarkRevisionUploaded(int revision) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat("update REVISIONS set Uploaded=1 where revision=%d", revision);
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::MarkRevisionUploaded: SQL error");
}

uint32_t FileDatabase::GetMusicUploadRevision() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return 0;
  DatabaseHandle handle(GetDatabase());
  int revision = handle.QueryInteger("select min(Revision) from FILESTOUPLOAD");
  return revision > 0 ? static_cast<uint32_t>(revision) : 0;
}

void FileDatabase::AddToUpload(const std::string& md5Hash, int revision) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  if (md5Hash.empty()) {
    // Every unparsed row has an empty hash; queueing "the first" of them
    // would upload an arbitrary file.
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::AddToUpload: empty content hash, nothing queued");
    return;
  }
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat(
      "insert or replace into FILESTOUPLOAD (XFileId, Status, Revision) select Id as XFileId, %d, %d from XFILES "
      "where md5hash='%q' limit 1",
      0, revision, md5Hash.c_str());
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::AddToUpload: SQL error");
}

void FileDatabase::GetMusicToUpload(std::vector<std::unique_ptr<UploadInfo>>& uploads, int revision) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  std::string waiting =
      "from XFILES as x left join FILESTOUPLOAD as f on f.XFileId = x.Id where x.MusicUploadStatus = 0 and "
      "x.RevisionDeleted is null and x.MusicUploadSelected = 1";
  if (revision > 0)
    waiting += SqlFormat(" and x.RevisionAdded = %d order by x.Id", revision);
  else
    waiting += SqlFormat(" order by x.Id limit %d", kMaxBatch);

  std::string select = "select x.*, f.SessionUrl as SessionUrl, f.UploadUrl as UploadUrl " + waiting;
  if (!handle.BeginQuery(select.c_str())) return;
  size_t taken = 0;
  while (handle.NextRow(__LINE__, __FILE__)) {
    std::unique_ptr<UploadInfo> upload(new UploadInfo);
    readXFileFromRow(handle, upload->file);
    upload->SessionUrl = handle.GetString("SessionUrl");
    upload->UploadUrl = handle.GetString("UploadUrl");
    uploads.push_back(std::move(upload));
    ++taken;
  }
  handle.EndQuery();
  if (taken == 0) return;

  // Only the queue rows of the files handed out are marked: a row beyond
  // the batch has not been handed to anybody. The selection is repeated
  // under the same lock, so it names the same files.
  std::string mark = "update FILESTOUPLOAD set Status = 1 where XFileId in (select x.Id " + waiting + ")";
  if (!handle.ExecuteSimple(mark.c_str(), __LINE__, __FILE__))
    QEL_TRACE(QEL_TRACE_ERROR, "%s: FAILED to update FILESTOUPLAOD table", "LocalFileDatabase::QueueUploads");
}

bool FileDatabase::UpdateUploadSession(uint32_t fileId, int status, const std::string& sessionUrl,
                                       const std::string& uploadUrl) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat("update FILESTOUPLOAD set Status=%d, SessionUrl='%q', UploadUrl='%q' where XFileId=%u",
                              status, sessionUrl.c_str(), uploadUrl.c_str(), fileId);
  return handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
}

bool FileDatabase::SetUploadStatusByMD5(uint32_t fileId, const std::string& md5Hash, FileTransferStatus status) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  bool kept = statusCountersKept();
  {
    DatabaseHandle handle(GetDatabase());
    DatabaseStatement unqueue(handle, std::string("delete from FILESTOUPLOAD where XFileId = ?"),
                              DatabaseStatement::KeptOnConnection());
    if (!unqueue.BindInteger64(1, fileId) || !unqueue.Execute(__LINE__, __FILE__)) return false;
    if (md5Hash.empty()) {
      QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::SetUploadStatusByMD5: empty content hash for file %u, status %d not set",
                fileId, static_cast<int>(status));
      return false;
    }
    HashCounts before = kept ? countHash(handle, md5Hash) : HashCounts();
    DatabaseStatement update(handle, std::string("update XFILES set MusicUploadStatus = ? where MD5Hash = ?"),
                             DatabaseStatement::KeptOnConnection());
    if (!update.BindInteger(1, static_cast<int>(status)) || !update.BindString(2, md5Hash.c_str()) ||
        !update.Execute(__LINE__, __FILE__))
      return false;
    if (kept) moveStatusCounters(before, countHash(handle, md5Hash));
  }
  // Runs after every finished upload: only the two counters a status write
  // moves are stored, without a recount.
  if (kept)
    publishUploadCounters();
  else
    UpdateStatusCounters();
  return true;
}

void FileDatabase::UpdateServerId(const std::string& md5Hash, const char* serverId, FileTransferStatus status) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  if (md5Hash.empty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::UpdateServerId: empty content hash, status %d not set",
              static_cast<int>(status));
    return;
  }
  bool kept = statusCountersKept();
  DatabaseHandle handle(GetDatabase());
  HashCounts before = kept ? countHash(handle, md5Hash) : HashCounts();
  // The reply to every revision that adds a copy of a content names its
  // hash again: rows that hold the verdict already are left alone, so each
  // row is written once, not once per reply, which made a long scan of many
  // copies cost the copies times the replies.
  static const std::string kUpdate =
      std::string("update XFILES set ServerId = ?1, MusicUploadStatus = ?2 where Id in (") + kRowsToWrite + ")";
  DatabaseStatement update(handle, kUpdate, DatabaseStatement::KeptOnConnection());
  if (!update.BindString(1, serverId != nullptr ? serverId : "") || !update.BindInteger(2, static_cast<int>(status)) ||
      !update.BindString(3, md5Hash.c_str()) || !update.Execute(__LINE__, __FILE__)) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::UpdateServerId: SQL error");
    markStatusCountersStale();
    return;
  }
  if (kept) moveStatusCounters(before, countHash(handle, md5Hash));
}

void FileDatabase::UpdatePlaylists(const std::string& externalId, const std::string& serverId) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  if (!handle.BeginTransaction()) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::UpdatePlaylists(): SQL error on BeginTransaction() ");
    return;
  }
  std::string sql =
      SqlFormat("update LISTS set ServerId = '%q' where ExternalId = '%q'", serverId.c_str(), externalId.c_str());
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::UpdatePlaylists: SQL error");
  sql = SqlFormat("update LISTITEMS set ServerListId = '%q' where ListId = '%q'", serverId.c_str(),
                  externalId.c_str());
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::UpdatePlaylists: SQL error");
  if (!handle.CommitTransaction()) QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::UpdatePlaylists: SQL error on COMMIT");
}

void FileDatabase::UpdatePlaylistEntry(const std::string& entryId, const std::string& serverEntryId) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  // The identifier comes back from the service: only a decimal row id names
  // an entry.
  char* end = nullptr;
  long long id = strtoll(entryId.c_str(), &end, 10);
  if (entryId.empty() || end == nullptr || *end != '\0') {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::UpdatePlaylistEntry: <%s> is no entry id", entryId.c_str());
    return;
  }
  DatabaseHandle handle(GetDatabase());
  std::string sql =
      SqlFormat("update LISTITEMS set ServerEntryId = '%q' where Id = %lld", serverEntryId.c_str(), id);
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::UpdatePlaylistEntry: SQL error");
}

void FileDatabase::AddUploadsSeen(const std::vector<std::string>& serverIds) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  {
    DatabaseHandle handle(GetDatabase());
    // One transaction for the whole list: a job reply can name thousands.
    bool inTransaction = handle.BeginTransaction();
    for (const std::string& serverId : serverIds) {
      std::string sql = SqlFormat("insert or ignore into UPLOADSSEEN (ServerId) values ('%q')", serverId.c_str());
      handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
    }
    if (inTransaction) handle.CommitTransaction();
  }
  UpdateStatusCounters();
}

uint32_t FileDatabase::GetXFileCount(XMediaType mediaType, uint32_t fromRevision, uint32_t toRevision) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return 0;
  if (mediaType != MEDIATYPE_MUSIC) {
    QEL_ASSERT(false);
    return 0;
  }
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat(
      "select count(distinct(md5hash)) from XFILES where %s and MusicUploadSelected = 1 and "
      "MusicUploadStatus is not %d and RevisionAdded >= %u and RevisionAdded < %u",
      kCountedRows, kDownloadedCopy, fromRevision, toRevision);
  int count = handle.QueryInteger(sql.c_str());
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

int FileDatabase::GetUploadedFileCount(uint32_t toRevision) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return 0;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat(
      "select count(distinct(md5hash)) from XFILES where %s and MusicUploadStatus in (1, 2, 5) and "
      "RevisionAdded >= %d and RevisionAdded < %u",
      kCountedRows, TheConfig->GetCurrentBatchRevision(), toRevision);
  int count = handle.QueryInteger(sql.c_str());
  return count > 0 ? count : 0;
}

int FileDatabase::GetFailedFileCount(uint32_t toRevision) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return 0;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat(
      "select count(distinct(md5hash)) from XFILES where %s and MusicUploadStatus not in (1, 2, 5, 0, -1, %d) and "
      "RevisionAdded >= %d and RevisionAdded < %u",
      kCountedRows, kDownloadedCopy, TheConfig->GetCurrentBatchRevision(), toRevision);
  int count = handle.QueryInteger(sql.c_str());
  return count > 0 ? count : 0;
}

uint32_t FileDatabase::GetScanFailureCount() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return 0;
  DatabaseHandle handle(GetDatabase());
  static const std::string kSql = "select " + CountedRefusals("") + ";";
  int count = handle.QueryInteger(kSql.c_str());
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

int FileDatabase::GetPersistentScanFailureCount() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return 0;
  DatabaseHandle handle(GetDatabase());
  static const std::string kSql = "select " + CountedRefusals(" and Persistent = 1") + ";";
  int count = handle.QueryInteger(kSql.c_str());
  return count > 0 ? count : 0;
}

FileDatabase::HashCounts FileDatabase::countHash(DatabaseHandle& handle, const std::string& md5Hash) {
  // What the hash adds to GetUploadedFileCount and GetFailedFileCount: at
  // most one each; and whether it has a downloaded copy among its rows.
  // Each looks for one counted row in the ranges of status it counts, which
  // the index on hash and status holds apart from the hash's other rows,
  // however many copies those are. Statuses are whole numbers: 1, 2 and 5
  // are two ranges, those not in (1, 2, 5, 0, -1, 24) four. Ranges rather
  // than lists, as a list of values costs a temporary table each time.
  static const std::string kCopy = std::to_string(kDownloadedCopy);
  static const std::string kCountHash =
      "select " + AnyCountedRow("between 1 and 2") + " or " + AnyCountedRow("= 5") + ", " + AnyCountedRow("< -1") +
      " or " + AnyCountedRow("between 3 and 4") + " or " +
      AnyCountedRow("between 6 and " + std::to_string(kDownloadedCopy - 1)) + " or " + AnyCountedRow("> " + kCopy) +
      ", " + AnyCountedRow("= " + kCopy);
  HashCounts counts;
  DatabaseQuery query(handle, kCountHash, DatabaseStatement::KeptOnConnection());
  if (query.IsPrepared() && query.BindString(1, md5Hash.c_str()) && query.BindInteger(2, _countsBatch) &&
      query.NextRow(__LINE__, __FILE__)) {
    counts.uploaded = query.GetInteger(0);
    counts.failed = query.GetInteger(1);
    counts.downloadedCopy = query.GetInteger(2);
  } else {
    // Without the hash's share the kept counters cannot follow the write.
    markStatusCountersStale();
  }
  return counts;
}

void FileDatabase::moveStatusCounters(const HashCounts& before, const HashCounts& after) {
  _keptUploaded += after.uploaded - before.uploaded;
  _keptFailed += after.failed - before.failed;
  // A downloaded copy is no track of the batch: where one took or left a
  // status, the hash may have joined or left the batch's track count.
  if (before.downloadedCopy != 0 || after.downloadedCopy != 0) _totalStale = true;
}

bool FileDatabase::statusCountersKept() {
  return !_countsStale && _countsBatch == TheConfig->GetCurrentBatchRevision();
}

void FileDatabase::publishUploadCounters() {
  // A stored preference costs a commit, so only a counter that changed is
  // written.
  if (TheConfig->GetMusicFilesUploaded() != _keptUploaded) TheConfig->SetMusicFilesUploaded(_keptUploaded);
  if (TheConfig->GetMusicFilesWithErrors() != _keptFailed) TheConfig->SetMusicFilesWithErrors(_keptFailed);
}

bool FileDatabase::RecountStatusCounters() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  bool compare = statusCountersKept();
  int uploaded = GetUploadedFileCount(kLastRevision);
  int failed = GetFailedFileCount(kLastRevision);
  bool matched = !compare || (uploaded == _keptUploaded && failed == _keptFailed);
  if (!matched) {
    // A write that changed rows without moving the counters (or without
    // marking them stale): the recount puts them right, the log names it.
#ifdef NDEBUG
    const int level = QEL_TRACE_WARNING;
#else
    const int level = QEL_TRACE_ERROR;
#endif
    QEL_TRACE(level, "FileDatabase: kept upload counters %d uploaded, %d failed; a recount gives %d and %d",
              _keptUploaded, _keptFailed, uploaded, failed);
  }
  _countsBatch = TheConfig->GetCurrentBatchRevision();
  _keptUploaded = uploaded;
  _keptFailed = failed;
  _countsStale = false;
  publishUploadCounters();
  return matched;
}

void FileDatabase::UpdateStatusCounters() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  if (statusCountersKept())
    publishUploadCounters();
  else
    RecountStatusCounters();
  int scanFailures = static_cast<int>(GetScanFailureCount());
  if (TheConfig->GetScanFailureCount() != scanFailures) TheConfig->SetScanFailureCount(scanFailures);
  if (TheConfig->GetMusicFileUnscannedEstimate() == 0) {
    int batch = TheConfig->GetCurrentBatchRevision();
    if (_totalStale || _totalBatch != batch) {
      _keptTotal = static_cast<int>(GetXFileCount(MEDIATYPE_MUSIC, static_cast<uint32_t>(batch), kLastRevision));
      _totalBatch = batch;
      _totalStale = false;
    }
    if (TheConfig->GetMusicEstimationStatus() != _keptTotal) TheConfig->SetMusicEstimationStatus(_keptTotal);
  }
}

bool FileDatabase::IsBatchComplete(uint32_t revision) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  int uploaded = GetUploadedFileCount(revision);
  int failed = GetFailedFileCount(revision);
  uint32_t batch = static_cast<uint32_t>(TheConfig->GetCurrentBatchRevision());
  int total = static_cast<int>(GetXFileCount(MEDIATYPE_MUSIC, batch, kLastRevision));
  if (total - failed - uploaded < 0)
    QEL_TRACE(QEL_TRACE_ERROR, "Should not have negative pending files. total: %d errors: %d uploaded: %d", total,
              failed, uploaded);
  return uploaded + failed == total;
}

void FileDatabase::GetDeleteAfterUploadCandidates(std::vector<uint32_t>& fileIds) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;

  std::string delay;
  TheConfig->GetOverrideConfigString("DeleteAfterUploadDelay", kDefaultDeleteAfterUploadDelay, &delay);
  std::string modifier = CheckedDateModifier(delay);
  if (modifier.empty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "DeleteAfterUploadDelay <%s> is no number of minutes, hours or days; using %s",
              delay.c_str(), kDefaultDeleteAfterUploadDelay);
    modifier = kDefaultDeleteAfterUploadDelay;
  }

  struct Candidate {
    uint32_t id;
    int rootId;
    std::string fileHandle;
    uint64_t size;
    time_t modified;
  };
  std::vector<Candidate> candidates;
  DatabaseHandle handle(GetDatabase());
  {
    // Only files the service holds (matched, uploaded or already there) are
    // deleted. A last change still at the integer 0 of the upgrade that
    // added the column is no date: datetime text sorts after every number,
    // so such a row would always look old enough.
    DatabaseQuery query(handle,
                        "select x.Id, x.RootId, x.FileHandle, x.Size, x.DateModified from XFILES as x "
                        "where x.DeleteAfterUpload = 1 and x.RevisionDeleted is null and x.IsFolder = 0 "
                        "and x.MusicUploadStatus in (1, 2, 5) and typeof(x.RowLastModified) = 'text' "
                        "and datetime('NOW', ?) > x.RowLastModified order by x.Id");
    if (!query.IsPrepared() || !query.BindString(1, modifier.c_str())) return;
    while (query.NextRow(__LINE__, __FILE__)) {
      candidates.push_back({static_cast<uint32_t>(query.GetInteger64("Id")), query.GetInteger("RootId"),
                            query.GetString("FileHandle"), StoredSize(query.GetInteger64("Size")),
                            static_cast<time_t>(query.GetInteger64("DateModified"))});
    }
  }

  for (const Candidate& candidate : candidates) {
    QelFilePath path;
    if (!GetAbsolutePathByRootId(candidate.rootId, QelFilePath(candidate.fileHandle), path)) continue;
    // A file changed since its upload holds what the service does not have.
    time_t modified = 0;
    _Port_uint64 size = 0;
    if (GetFilePathInfo(path, nullptr, &modified, &size) != 0) continue;
    if (size != candidate.size || static_cast<uint32_t>(modified) != static_cast<uint32_t>(candidate.modified)) {
      QEL_TRACE(QEL_TRACE_INFO, "Not deleting %s after upload: it changed since", path.GetBytes());
      continue;
    }
    fileIds.push_back(candidate.id);
  }
}
