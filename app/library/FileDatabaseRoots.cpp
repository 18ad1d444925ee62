// The ROOTS table: the folders the scan walks. A removed root keeps its row,
// marked deleted, so that it comes back under the same Id.

#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "app/library/SqlFormat.h"
#include "app/library/ScanClock.h"
#include "app/records/PeerSignals.h"

#include <string>

// The ROOTS table records the folders the scan walks. Roots are looked up by directory and type,
// revived or inserted when added, and marked deleted when removed, after their rows have been
// purged. Each method takes the recursive mutex and returns 0 or false before touching the
// database if CheckInitialized fails. RootDeletionUpdate calls GetRootIdByDirectory while it
// already holds that lock, which the recursive mutex allows. The in-memory revision number changes
// only after its transaction commits.
uint32_t FileDatabase::GetRootIdByDirectory(const RootPair& root) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return 0;
  DatabaseHandle handle(GetDatabase());
  // The Deleted == 0 filter makes a removed root report 0, the same as a root that was never
  // added.
  std::string sql = SqlFormat("select * from ROOTS where Directory == '%q' and RootType == %d and Deleted == 0",
                              root.second.c_str(), static_cast<int>(root.first));
  uint32_t id = 0;
  if (handle.BeginQuery(sql.c_str())) {
    if (handle.NextRow(__LINE__, __FILE__)) id = static_cast<uint32_t>(handle.GetInteger64("Id"));
    handle.EndQuery();
  }
  if (id == 0) {
    QEL_TRACE(QEL_TRACE_INFO,
              "LocalFileDatabase::GetRootIdByDirectory(): failed to retrieve root directory for <%s> and type %d",
              root.second.c_str(), static_cast<int>(root.first));
  }
  return id;
}

bool FileDatabase::AddRootDirectory(const RootPair& root) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  if (root.second.empty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::AddRootDirectory(): cannot add empty directory");
    return false;
  }
  DatabaseHandle dbh(GetDatabase());
  // This lookup has no Deleted filter, so a removed root's row is found and revived under its old
  // Id instead of a new row being inserted.
  std::string sql = SqlFormat("select * from ROOTS where Directory == '%q' and RootType == %d", root.second.c_str(),
                              static_cast<int>(root.first));
  int existingId = 0;
  if (dbh.BeginQuery(sql.c_str())) {
    if (dbh.NextRow(__LINE__, __FILE__)) {
      existingId = dbh.GetInteger("Id");
      // Only a removed root can be added again.
      QEL_ASSERT(dbh.GetInteger("Deleted"));
    }
    dbh.EndQuery();
  }
  if (existingId != 0) {
    sql = SqlFormat("update ROOTS set Deleted = 0 where Id == %d ", existingId);
    if (!dbh.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
      QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::AddRootDirectory(): SQL error on update");
      return false;
    }
    return true;
  }
  sql = SqlFormat("insert into ROOTS (Directory,RootType,Deleted) values('%q',%d,0)", root.second.c_str(),
                  static_cast<int>(root.first));
  if (!dbh.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::AddRootDirectory(): SQL error on insert");
    return false;
  }
  return true;
}

bool FileDatabase::RootDeletionUpdate(const RootPair& root) {
  static const char kWhere[] = "FileDatabase::RootDeletionUpdate()";
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  // A zero id also covers a root that is already marked deleted, since the lookup skips such rows.
  uint32_t rootId = GetRootIdByDirectory(root);
  if (rootId == 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: could not find deleted root <%s> and type %d", kWhere, root.second.c_str(),
              static_cast<int>(root.first));
    return false;
  }

  DatabaseHandle handle(GetDatabase());
  auto fail = [&handle](const char* message) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: %s", kWhere, message);
    handle.RollbackTransaction();
    return false;
  };
  // From here on, every failure rolls back, so the root's rows and its Deleted flag change
  // together or not at all.
  if (!handle.BeginTransaction()) return fail("SQL error on BEGIN TRANSACTION");
  // The upload queue and playlist items find their rows through a subquery on XFILES. They must go
  // before the XFILES rows, or the subquery would match nothing.
  std::string sql =
      SqlFormat("delete from FILESTOUPLOAD where XFileId in (select Id from XFILES where RootId = %d)", rootId);
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) return fail("SQL error");
  sql = SqlFormat("delete from LISTITEMS where XFileId in (select Id from XFILES where RootId = %d)", rootId);
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
    return fail("SQL error when updating playlist items");
  sql = SqlFormat("delete from XFILES where RootId = %d ", rootId);
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) return fail("SQL error");
  // Read right after the XFILES delete, so it counts only that statement's rows.
  int deletionCount = handle.GetChangedRowCount();
  // A root that never got a row (its folder could not be read while it was
  // configured) goes without a revision: there is nothing to tell.
  if (deletionCount > 0) {
    // The revision is numbered _revision + 1, but _revision itself is raised only after the
    // commit. A rollback therefore leaves the counter untouched.
    sql = SqlFormat(
        "insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
        "PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%d, %d, %d, %d, %d, %d, %d, %d)",
        static_cast<int>(_revision + 1), 0, deletionCount, 0, 0, 0, 0, static_cast<int>(ScanClock::Now()));
    if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
      return fail("SQL error when inserting new revision");
  }
  sql = SqlFormat("update ROOTS set Deleted = 1 where Id == %d", rootId);
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) return fail("SQL error");
  if (!handle.CommitTransaction()) return fail("SQL error on COMMIT");

  // No REVISIONS row was written, so the counter, status counters and signals stay as they were.
  if (deletionCount == 0) {
    QEL_TRACE(QEL_TRACE_INFO, "Root <%s> removed; it had no rows", root.second.c_str());
    return true;
  }
  ++_revision;
  // The counters are marked stale and recomputed before peers hear of the new revision number.
  markStatusCountersStale();
  QEL_TRACE(QEL_TRACE_INFO, "Database REVISION updated to %d after root deletion: xfile +0 -%d",
            static_cast<int>(_revision), deletionCount);
  UpdateStatusCounters();
  PeerSignals::revisionClosed.Emit(static_cast<int>(_revision));
  return true;
}
