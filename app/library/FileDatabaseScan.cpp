// The full update of a scan pass: which files the walk must parse, the rows
// it writes, the rows it did not meet, and the revisions that carry all of
// it to the service.

#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/DatabaseQuery.h"
#include "Shared/QelOpt/DatabaseStatement.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/library/ScanClock.h"
#include "app/library/SqlFormat.h"
#include "app/library/WalCheckpointer.h"
#include "app/records/PeerSignals.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char kAdmissionWhere[] = "FileDatabase::IsFileToBeScannedAndInserted()";
const char kEndWhere[] = "FileDatabase::EndFullUpdate()";

// Copies the rows just marked deleted into the deletion list of the pending
// revision, which the metadata delta reads.
bool CopyMarkedRows(DatabaseHandle& handle, int pendingRevision) {
  std::string sql = SqlFormat(
      "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) select Id, RevisionAdded, "
      "RevisionDeleted, (case when MusicName is not null then %d else %d end) from XFILES where RevisionDeleted = %d",
      1, 0, pendingRevision);
  QEL_TRACE(QEL_TRACE_DEBUG, "%s: sql=%s", kEndWhere, sql.c_str());
  if (handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) return true;
  QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error", kEndWhere);
  return false;
}

std::unique_ptr<DatabaseStatement> PrepareMarking(DatabaseHandle& handle, int pendingRevision) {
  std::string sql = SqlFormat("update XFILES set RevisionDeleted = %d where Id = ?", pendingRevision);
  auto statement = std::make_unique<DatabaseStatement>(handle, sql.c_str());
  if (statement->IsPrepared()) return statement;
  QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error", kEndWhere);
  return nullptr;
}

// Binds the id, steps and resets; false (logged) on the first failure.
bool RunForId(DatabaseStatement& statement, uint32_t id) {
  if (!statement.BindInteger64(1, id)) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error on Bind()", kEndWhere);
    return false;
  }
  if (!statement.Execute(__LINE__, __FILE__)) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error on Execute()", kEndWhere);
    return false;
  }
  if (!statement.Reset()) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error on Reset", kEndWhere);
    return false;
  }
  return true;
}

}  // namespace

bool FileDatabase::BeginFullUpdate(bool& firstScan, bool importRoots) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!_isInitialized) return false;
  if (_updateDatabaseHandle) {
    QEL_ASSERT(false);
    closeUpdate();
    return false;
  }
  _updateDatabaseHandle = std::make_unique<DatabaseHandle>(GetDatabase());
  _checkpointer = std::make_unique<WalCheckpointer>(GetDatabase(), _updateDatabaseHandle->GetConnection());
  _pendingAdditions = 0;
  _pendingDeletions = 0;
  _changesInUpdate = false;
  _firstScan = false;
  _liveIds.clear();
  DatabaseHandle& handle = *_updateDatabaseHandle;

  if (IsNewDatabase() && handle.BeginQuery("select Id from XFILES limit 1")) {
    _firstScan = !handle.NextRow(__LINE__, __FILE__);
    handle.EndQuery();
  }
  std::string sql = SqlFormat(
      "select Id from XFILES where RevisionDeleted is null and MusicName is not null and %s",
      importRoots ? "RootId = 0" : "RootId != 0");
  if (!handle.BeginQuery(sql.c_str())) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::BeginFullUpdate(): SQL error");
    closeUpdate();
    return false;
  }
  while (handle.NextRow(__LINE__, __FILE__)) _liveIds.insert(static_cast<uint32_t>(handle.GetInteger64("Id")));
  handle.EndQuery();

  _earlierRefusals.clear();
  {
    DatabaseQuery refusals(handle, "select FilePath, Size, DateModified from SCANFAILURES where Persistent = 0");
    if (!refusals.IsPrepared()) {
      QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::BeginFullUpdate(): SQL error");
      closeUpdate();
      return false;
    }
    while (refusals.NextRow(__LINE__, __FILE__)) {
      EarlierRefusal& refusal = _earlierRefusals[refusals.GetString("FilePath")];
      refusal.stamped = !refusals.IsNull("Size", true) && !refusals.IsNull("DateModified", true);
      refusal.stamp.size = refusal.stamped ? static_cast<uint64_t>(refusals.GetInteger64("Size")) : 0;
      refusal.stamp.modificationTime = refusal.stamped ? static_cast<time_t>(refusals.GetInteger64("DateModified")) : 0;
    }
  }

  _crashCheck = std::make_unique<DatabaseQuery>(
      handle, "select count(*) from ProcessingAttempts where AbsolutePath = ? and Attempts >= ?");
  _rowLookup = std::make_unique<DatabaseQuery>(
      handle,
      "select Id, RevisionAdded, RevisionDeleted, IsFolder, Size, DateModified, MusicUploadStatus, (case when "
      "MusicName is not null then 1 else 0 end) as MediaType from XFILES where RootId == ? and FileHandle == ?");
  // A folder's rows are those of its index range whose name, after the
  // folder's, holds no further "/"; the test runs on the index, so the rows
  // of deeper folders are passed over without being read. Compared as
  // bytes: the folder's length is counted in bytes.
  static const char kKnownColumns[] =
      "select Id, IsFolder, Size, DateModified, MusicUploadStatus, (RevisionDeleted is null) as Live, FileHandle "
      "from XFILES where RootId = ?1 and ";
  _rootRows = std::make_unique<DatabaseQuery>(
      handle, (std::string(kKnownColumns) + "FileHandle > '' and instr(cast(FileHandle as blob), x'2f') = 0").c_str());
  _folderRows = std::make_unique<DatabaseQuery>(
      handle, (std::string(kKnownColumns) +
               "FileHandle > ?2 and FileHandle < ?3 and instr(substr(cast(FileHandle as blob), ?4), x'2f') = 0")
                  .c_str());
  if (!_crashCheck->IsPrepared() || !_rowLookup->IsPrepared() || !_rootRows->IsPrepared() ||
      !_folderRows->IsPrepared()) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::BeginFullUpdate(): SQL error");
    closeUpdate();
    return false;
  }
  firstScan = _firstScan;
  return true;
}

void FileDatabase::closeUpdate() {
  _pendingAdditions = 0;
  _pendingDeletions = 0;
  _changesInUpdate = false;
  _queuedInserts.clear();
  _crashCheck.reset();
  _rowLookup.reset();
  _rootRows.reset();
  _folderRows.reset();
  _knownFolders.clear();
  _downloadedHashesRead = false;
  _downloadedHashes.clear();
  _checkpointer.reset();
  _updateDatabaseHandle.reset();
  _liveIds.clear();
  _earlierRefusals.clear();
}

bool FileDatabase::dropUnmetRefusals(DatabaseHandle& handle) {
  if (_earlierRefusals.empty()) return true;
  DatabaseStatement drop(handle, "delete from SCANFAILURES where FilePath = ? and Persistent = 0");
  bool ok = drop.IsPrepared() && handle.BeginTransaction();
  for (auto refusal = _earlierRefusals.begin(); ok && refusal != _earlierRefusals.end(); ++refusal)
    ok = drop.BindString(1, refusal->first.c_str()) && drop.Execute(__LINE__, __FILE__) && drop.Reset();
  ok = ok && handle.CommitTransaction();
  if (!ok) {
    if (handle.InTransaction()) handle.RollbackTransaction();
    QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error when dropping the refusals of files not met", kEndWhere);
  }
  return ok;
}

bool FileDatabase::writePendingRevision(DatabaseHandle& handle) {
  int pending = static_cast<int>(_revision + 1);
  for (const QueuedInsert& row : _queuedInserts) {
    if (insertXFile(handle, row.file, row.rootId, row.relativePath, pending, row.selected) == 0) return false;
  }
  // New rows wait (or await their parse): they move no upload counter, only
  // the batch's track count.
  if (!_queuedInserts.empty()) _totalStale = true;
  if (_pendingDeletions != 0) {
    std::string sql = SqlFormat(
        "delete from LISTITEMS where XFileId in (select XFileId from XFILEDELETIONS where RevisionDeleted == %d)",
        pending);
    if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
      QEL_TRACE(QEL_TRACE_ERROR, "closePendingRevision(): SQL error when updating playlist items");
      return false;
    }
  }
  std::string sql = SqlFormat(
      "insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
      "PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%d, %d, %d, %d, %d, %d, %d, %d)",
      pending, static_cast<int>(_pendingAdditions), static_cast<int>(_pendingDeletions), 0, 0, 0, 0,
      static_cast<int>(ScanClock::Now()));
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
    QEL_TRACE(QEL_TRACE_ERROR, "closePendingRevision(): SQL error inserting new revision");
    return false;
  }
  return true;
}

void FileDatabase::announcePendingRevision(bool newRoot) {
  _queuedInserts.clear();
  int revision = static_cast<int>(++_revision);
  QEL_TRACE(QEL_TRACE_INFO, "Database REVISION updated to %d: xfile: +%d -%d newRoot: %s", revision,
            static_cast<int>(_pendingAdditions), static_cast<int>(_pendingDeletions), newRoot ? "true" : "false");
  _pendingAdditions = 0;
  _pendingDeletions = 0;
  PeerSignals::revisionClosed.Emit(revision);
  // The first revision an automatic pass closes starts a new upload batch.
  if (!TheConfig->GetManualSync() && revision == _batchStartRevision) PeerSignals::autoSyncStarting.Emit(revision);
}

bool FileDatabase::closePendingRevision(bool newRoot) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  QEL_ASSERT(_isInitialized);
  QEL_ASSERT(_updateDatabaseHandle.get() != NULL);
  if (_pendingAdditions == 0 && _pendingDeletions == 0) return true;

  std::unique_ptr<DatabaseHandle> pooled;
  if (!_updateDatabaseHandle) pooled = std::make_unique<DatabaseHandle>(GetDatabase());
  DatabaseHandle& handle = _updateDatabaseHandle ? *_updateDatabaseHandle : *pooled;
  // The revision's rows and its REVISIONS row become visible together, and
  // before anyone hears of the revision.
  if (!handle.BeginTransaction() || !writePendingRevision(handle) || !handle.CommitTransaction()) {
    if (handle.InTransaction()) handle.RollbackTransaction();
    // Counted changes stay counted; rows not written come back with the
    // next pass, which finds them new.
    _queuedInserts.clear();
    return false;
  }
  announcePendingRevision(newRoot);
  return true;
}

bool FileDatabase::countChange(bool addition) {
  if (addition)
    ++_pendingAdditions;
  else
    ++_pendingDeletions;
  _changesInUpdate = true;
  if (_pendingAdditions + _pendingDeletions < _maxChangePerDelta) return true;
  return closePendingRevision(false);
}

bool FileDatabase::HasChangesInUpdate() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _changesInUpdate;
}

bool FileDatabase::EndFullUpdate() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  QEL_ASSERT(_isInitialized);
  QEL_ASSERT(_updateDatabaseHandle.get() != NULL);
  bool result = _isInitialized && _updateDatabaseHandle;

  if (result) {
    DatabaseHandle& handle = *_updateDatabaseHandle;
    // Each revision's marks, their copies and the revision itself are
    // written in one transaction.
    std::unique_ptr<DatabaseStatement> marking;
    std::unique_ptr<DatabaseStatement> unqueueing;
    auto prepare = [&]() {
      marking = PrepareMarking(handle, static_cast<int>(_revision + 1));
      unqueueing = std::make_unique<DatabaseStatement>(handle, "delete FROM FILESTOUPLOAD where XfileId = ?");
      if (!unqueueing->IsPrepared()) QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error", kEndWhere);
      return marking && unqueueing->IsPrepared() && handle.BeginTransaction();
    };
    auto close = [&]() {
      marking.reset();
      unqueueing.reset();
      bool closed = CopyMarkedRows(handle, static_cast<int>(_revision + 1)) && writePendingRevision(handle) &&
                    handle.CommitTransaction();
      if (!closed) {
        if (handle.InTransaction()) handle.RollbackTransaction();
        return false;
      }
      announcePendingRevision(false);
      return true;
    };

    result = prepare();
    // Rows marked deleted leave the counts.
    if (!_liveIds.empty()) markStatusCountersStale();
    for (auto id = _liveIds.begin(); result && id != _liveIds.end(); ++id) {
      if (_owner.MustShutdown()) break;
      if (!RunForId(*marking, *id) || !RunForId(*unqueueing, *id)) {
        result = false;
        break;
      }
      ++_pendingDeletions;
      _changesInUpdate = true;
      if (_pendingAdditions + _pendingDeletions < _maxChangePerDelta) continue;
      // The marking statement carries the revision number: it is made anew
      // for the next revision.
      result = close() && prepare();
    }
    if (_owner.MustShutdown() || !result) {
      // Marks not yet committed are undone: they belong to no revision.
      if (handle.InTransaction()) handle.RollbackTransaction();
      result = false;
    } else if (_pendingAdditions != 0 || _pendingDeletions != 0) {
      result = close();
    } else {
      marking.reset();
      unqueueing.reset();
      result = handle.CommitTransaction();
    }
    // A refusal whose file the pass did not meet is gone with the file; a
    // failure to drop it only leaves it to the next pass.
    if (result) dropUnmetRefusals(handle);
  }

  const bool changed = _changesInUpdate;
  closeUpdate();
  // The end of a pass that changed rows is a batch boundary: the counters
  // are recounted, and where they were kept the recount checks them. An
  // unchanged pass, every rescan of a settled library, leaves them as its
  // start found them.
  if (changed) RecountStatusCounters();
  UpdateStatusCounters();
  return result;
}

void FileDatabase::AbortFullUpdate() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  closeUpdate();
}

bool FileDatabase::IsFileToBeScannedAndInserted(uint32_t rootId, bool newRoot, const std::string& relativePath,
                                                const std::string& absolutePath, time_t modificationTime,
                                                uint64_t size, bool isFolder, uint64_t* rowId) {
  // On a first scan, and in a root just added, there is no row to find.
  if (_firstScan || newRoot) return true;
  if (isFolder) {
    modificationTime = 0;
    size = 0;
  } else if (size == 0) {
    return false;
  }

  std::lock_guard<std::recursive_mutex> lock(_mutex);
  QEL_ASSERT(_isInitialized);
  QEL_ASSERT(_updateDatabaseHandle.get() != NULL);
  if (!_isInitialized || !_updateDatabaseHandle) return false;
  DatabaseHandle& handle = *_updateDatabaseHandle;

  // The common case, a file or folder as it was, is settled from its
  // folder's rows; anything else reads its row again, as it is now.
  KnownRow known;
  if (takeKnownRow(rootId, relativePath, known) && known.live && known.isFolder == isFolder && known.size == size &&
      known.modified == static_cast<uint32_t>(modificationTime) && known.status != XFILE_OPEN_ERROR) {
    _liveIds.erase(known.id);
    if (rowId != nullptr) *rowId = known.id;
    return false;
  }

  if (!_rowLookup->BindInteger64(1, rootId) || !_rowLookup->BindString(2, relativePath.c_str())) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error", kAdmissionWhere);
    return false;
  }
  if (!_rowLookup->NextRow(__LINE__, __FILE__)) {
    _rowLookup->Reset();
    return !hasCrashedBefore(absolutePath);
  }
  uint32_t id = static_cast<uint32_t>(_rowLookup->GetInteger64("Id"));
  int revisionAdded = _rowLookup->GetInteger("RevisionAdded");
  bool markedDeleted = !_rowLookup->IsNull("RevisionDeleted", true);
  bool rowIsFolder = _rowLookup->GetInteger("IsFolder") != 0;
  uint64_t rowSize = StoredSize(_rowLookup->GetInteger64("Size"));
  uint32_t rowModified = static_cast<uint32_t>(_rowLookup->GetInteger64("DateModified"));
  int status = _rowLookup->GetInteger("MusicUploadStatus");
  int mediaType = _rowLookup->GetInteger("MediaType");
  _rowLookup->Reset();

  // A file that could not be opened last time is always looked at again.
  bool unchanged = rowIsFolder == isFolder && rowSize == size &&
                   rowModified == static_cast<uint32_t>(modificationTime) && status != XFILE_OPEN_ERROR;
  int pending = static_cast<int>(_revision + 1);

  if (unchanged && !markedDeleted) {
    _liveIds.erase(id);
    if (rowId != nullptr) *rowId = id;
    return false;
  }
  if (hasCrashedBefore(absolutePath)) return false;

  // Both changes below are written whole or not at all. Either moves rows
  // in or out of the batch's counts.
  markStatusCountersStale();
  if (!handle.BeginTransaction()) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error", kAdmissionWhere);
    return false;
  }
  auto failed = [&handle]() {
    handle.RollbackTransaction();
    QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error", kAdmissionWhere);
    return false;
  };

  if (unchanged) {
    // The file came back as it was: its row returns under a new Id, in the
    // pending revision, so the service hears of it again.
    int newStatus = status == XFILE_MISSING ? XFILE_READY_TO_UPLOAD : status;
    bool ok = handle.ExecuteSimple("update sqlite_sequence set seq = seq + 1 where name = 'XFILES' ", __LINE__,
                                   __FILE__);
    std::string sql = SqlFormat(
        "update XFILES set  Id = (select seq from sqlite_sequence where name = 'XFILES'),  RevisionAdded = %d,  "
        "RevisionDeleted = null,  MusicUploadStatus = %d  where Id == %d ",
        pending, newStatus, static_cast<int>(id));
    ok = ok && handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
    sql = SqlFormat("update REVISIONS set Additions = Additions - 1 where Revision == %d ", revisionAdded);
    ok = ok && handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
    if (!ok || !handle.CommitTransaction()) return failed();
    QEL_TRACE(QEL_TRACE_DEBUG, "%s: Undeleted entry for file <%d,%s> old id=%d", kAdmissionWhere,
              static_cast<int>(rootId), relativePath.c_str(), static_cast<int>(id));
    if (rowId != nullptr)
      *rowId = static_cast<uint64_t>(handle.QueryInteger64("select seq from sqlite_sequence where name = 'XFILES' "));
    countChange(true);
    return false;
  }

  // Changed (or not openable last time): the row goes, the file is parsed
  // and inserted anew. A live row's removal is a deletion of the pending
  // revision.
  bool ok = true;
  if (!markedDeleted) {
    std::string sql = SqlFormat(
        "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) values(%d, %d, %d, %d) ",
        static_cast<int>(id), revisionAdded, pending, mediaType);
    ok = handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
  }
  std::string sql = SqlFormat("delete from XFILES where Id = %d", static_cast<int>(id));
  ok = ok && handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
  sql = SqlFormat("delete from FILESTOUPLOAD where XFileId = %d", static_cast<int>(id));
  ok = ok && handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
  if (!ok || !handle.CommitTransaction()) return failed();
  QEL_TRACE(QEL_TRACE_DEBUG, "%s: Deleted entry for modified file <%d,%s> id=%d", kAdmissionWhere,
            static_cast<int>(rootId), relativePath.c_str(), static_cast<int>(id));
  if (markedDeleted) return true;
  _liveIds.erase(id);
  return countChange(false);
}

bool FileDatabase::takeKnownRow(uint32_t rootId, const std::string& relativePath, KnownRow& row) {
  // The root's own row lies in no folder.
  if (relativePath.empty()) return false;
  const size_t slash = relativePath.rfind('/');
  const size_t folderLength = slash == std::string::npos ? 0 : slash;
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Whether the walk's folder is `known`, or lies below it.
  auto inside = [&](const KnownFolder& known, bool exactly) {
    const size_t length = known.folder.size();
    if (length == folderLength) return relativePath.compare(0, length, known.folder) == 0;
    return !exactly && (length == 0 || (length < folderLength && relativePath[length] == '/' &&
                                        relativePath.compare(0, length, known.folder) == 0));
  };
  // Folders the walk has left are forgotten: it does not come back to them.
  while (!_knownFolders.empty() &&
         (_knownFolders.back().rootId != rootId || !inside(_knownFolders.back(), false)))
    _knownFolders.pop_back();
  if (_knownFolders.empty() || !inside(_knownFolders.back(), true))
    readKnownFolder(rootId, relativePath.substr(0, folderLength));

  auto& rows = _knownFolders.back().rows;
  auto found = rows.find(nameStart == 0 ? relativePath : relativePath.substr(nameStart));
  if (found == rows.end()) return false;
  row = found->second;
  rows.erase(found);
  return true;
}

void FileDatabase::readKnownFolder(uint32_t rootId, const std::string& folder) {
  _knownFolders.push_back(KnownFolder{rootId, folder, {}});
  auto& rows = _knownFolders.back().rows;
  DatabaseQuery& query = folder.empty() ? *_rootRows : *_folderRows;
  const std::string from = folder + "/";
  const std::string to = folder + "0";  // '0' follows '/'
  bool ok = query.BindInteger64(1, rootId);
  if (!folder.empty())
    ok = ok && query.BindString(2, from.c_str()) && query.BindString(3, to.c_str()) &&
         query.BindInteger64(4, static_cast<int64_t>(from.size()) + 1);
  // A folder that cannot be read leaves each of its files to its own
  // lookup.
  if (!ok) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error", kAdmissionWhere);
    query.Rewind();
    return;
  }
  const size_t nameStart = folder.empty() ? 0 : from.size();
  while (query.NextRow(__LINE__, __FILE__)) {
    const char* handle = query.GetString("FileHandle");
    const size_t length = strlen(handle);
    if (length <= nameStart) continue;
    rows.emplace(std::string(handle + nameStart, length - nameStart),
                 KnownRow{static_cast<uint32_t>(query.GetInteger64(0)), query.GetInteger(1) != 0,
                          query.GetInteger(5) != 0, StoredSize(query.GetInteger64(2)),
                          static_cast<uint32_t>(query.GetInteger64(3)), query.GetInteger(4)});
  }
  query.Rewind();
}

bool FileDatabase::hasCrashedBefore(const std::string& absolutePath) {
  // A file that started parsing this many times without ever finishing
  // ended the program each time.
  int crashLimit = TheConfig->GetOverrideConfigInt("CrashRetryAttemptCount", 3);
  bool crashed = _crashCheck->BindString(1, absolutePath.c_str()) && _crashCheck->BindInteger(2, crashLimit) &&
                 _crashCheck->NextRow(__LINE__, __FILE__) && _crashCheck->GetInteger(0) >= 1;
  _crashCheck->Reset();
  if (crashed) QEL_TRACE(QEL_TRACE_INFO, "Skipping %s as it has previously crashed", absolutePath.c_str());
  return crashed;
}

bool FileDatabase::InsertFile(uint32_t rootId, bool newRoot, const std::string& relativePath, XFile file,
                              bool selected) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  QEL_ASSERT(_isInitialized);
  QEL_ASSERT(_updateDatabaseHandle.get() != NULL);
  if (!_isInitialized || !_updateDatabaseHandle) return false;
  _queuedInserts.push_back(QueuedInsert{std::move(file), rootId, relativePath, selected});
  ++_pendingAdditions;
  _changesInUpdate = true;
  if (_pendingAdditions + _pendingDeletions < _maxChangePerDelta) return true;
  return closePendingRevision(newRoot);
}

bool FileDatabase::KeepRowsBelow(uint32_t rootId, const std::string& relativeFolder) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!_isInitialized || !_updateDatabaseHandle) return false;
  // The prefix is compared as bytes: no pattern characters of the name can
  // widen the match.
  std::string prefix = relativeFolder + "/";
  DatabaseQuery query(*_updateDatabaseHandle,
                      "select Id from XFILES where RootId = ? and RevisionDeleted is null and "
                      "substr(FileHandle, 1, length(?2)) = ?2");
  if (!query.IsPrepared() || !query.BindInteger64(1, rootId) || !query.BindString(2, prefix.c_str())) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::KeepRowsBelow(): SQL error");
    return false;
  }
  int kept = 0;
  while (query.NextRow(__LINE__, __FILE__)) kept += static_cast<int>(_liveIds.erase(
      static_cast<uint32_t>(query.GetInteger64(0))));
  QEL_TRACE(QEL_TRACE_INFO, "Keeping %d rows below <%s>: the folder could not be read", kept, relativeFolder.c_str());
  return true;
}

void FileDatabase::InsertScanFailure(const QelFilePath& absolutePath, XFileErrorReason reason, bool persistent) {
  insertRefusal(absolutePath, reason, persistent, nullptr);
}

void FileDatabase::InsertRefusal(const QelFilePath& absolutePath, XFileErrorReason reason, bool persistent,
                                 uint64_t size, time_t modificationTime) {
  const FileStamp stamp{size, modificationTime};
  insertRefusal(absolutePath, reason, persistent, &stamp);
}

void FileDatabase::insertRefusal(const QelFilePath& absolutePath, XFileErrorReason reason, bool persistent,
                                 const FileStamp* stamp) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  const std::string path(absolutePath.GetBytes(), static_cast<size_t>(absolutePath.GetSizeInBytes()));
  if (_earlierRefusals.erase(path) != 0) {
    DatabaseStatement drop(handle, "delete from SCANFAILURES where FilePath = ? and Persistent = 0");
    if (!drop.IsPrepared() || !drop.BindString(1, path.c_str()) || !drop.Execute(__LINE__, __FILE__)) {
      QEL_TRACE(QEL_TRACE_ERROR, "InsertScanFailure(): SQL error");
      return;
    }
  }
  insertScanFailureWithHandle(handle, absolutePath, reason, persistent, stamp);
}

bool FileDatabase::KeepUnchangedRefusal(const std::string& absolutePath, uint64_t size, time_t modificationTime) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  auto refusal = _earlierRefusals.find(absolutePath);
  if (refusal == _earlierRefusals.end() || !refusal->second.stamped || refusal->second.stamp.size != size ||
      refusal->second.stamp.modificationTime != modificationTime) {
    return false;
  }
  _earlierRefusals.erase(refusal);
  return true;
}
