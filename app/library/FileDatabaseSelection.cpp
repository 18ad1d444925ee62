// Tracks the user selects for upload, the revisions that carry them, and the
// counts of tracks still unselected.

#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/DatabaseQuery.h"
#include "Shared/QelOpt/DatabaseStatement.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/library/SqlFormat.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace {

// The MusicIsPodcast values a selection or count takes.
const char* PodcastFilter() { return TheConfig->GetFilterOutPodcasts() ? "0" : "0, 1"; }

}  // namespace

// Writes the REVISIONS row numbered one past _revision, holding the count of file additions and
// the current time, and advances _revision only once the insert succeeds. For example, with
// _revision at 7 and 3 additions, row 8 is written and _revision becomes 8; a failed insert leaves
// the next number at 8.
bool FileDatabase::addNewFileRevision(DatabaseHandle& handle, uint32_t additions) {
  std::string sql = SqlFormat(
      "insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
      "PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%u, %u, %d, %d, %d, %d, %d, %lld)",
      _revision + 1, additions, 0, 0, 0, 0, 0, static_cast<long long>(time(nullptr)));
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
    QEL_TRACE(QEL_TRACE_ERROR, "SQL error inserting new revision");
    return false;
  }
  ++_revision;
  return true;
}

// Same numbering as addNewFileRevision, but the row records one playlist addition and no file
// additions.
bool FileDatabase::addNewPlaylistRevision(DatabaseHandle& handle) {
  std::string sql = SqlFormat(
      "insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
      "PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%u, %d, %d, %d, %d, %d, %d, %lld)",
      _revision + 1, 0, 0, 1, 0, 0, 0, static_cast<long long>(time(nullptr)));
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
    QEL_TRACE(QEL_TRACE_ERROR, "SQL error inserting new revision");
    return false;
  }
  ++_revision;
  return true;
}

// Same numbering as addNewFileRevision, but the row records the given count as playlist item
// additions.
bool FileDatabase::addNewPlaylistEntryRevision(DatabaseHandle& handle, uint32_t entries) {
  std::string sql = SqlFormat(
      "insert into REVISIONS(Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
      "PlaylistItemAdditions, PlaylistItemDeletions, Date) values(%u, %d, %d, %d, %d, %u, %d, %lld)",
      _revision + 1, 0, 0, 0, 0, entries, 0, static_cast<long long>(time(nullptr)));
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
    QEL_TRACE(QEL_TRACE_ERROR, "SQL error inserting new revision");
    return false;
  }
  ++_revision;
  return true;
}

// Every row the query returns is selected and stamped with the next revision number. After each
// _maxChangePerDelta rows, a revision row closes the group and _revision advances, so the
// following rows take the next number. With a limit of 500 and 1200 ids, rows go to revisions r+1,
// r+2 and r+3, whose rows record 500, 500 and 200. No ids means no revision row and a true result.
bool FileDatabase::UpdateXFiles(DatabaseHandle& handle, const std::string& query) {
  // The ids are read to the end before any row changes, so the updates
  // cannot disturb the rows the query still has to return.
  std::vector<int64_t> ids;
  if (!handle.BeginQuery(query.c_str())) {
    QEL_TRACE(QEL_TRACE_ERROR, "SQL error updating XFILES");
    return false;
  }
  while (handle.NextRow(__LINE__, __FILE__)) ids.push_back(handle.GetInteger64("Id"));
  handle.EndQuery();
  // Selected rows join the newest revisions, and so the batch's counts.
  if (!ids.empty()) markStatusCountersStale();

  // Rows stamped with the current number that no revision row records yet.
  uint32_t inRevision = 0;
  for (int64_t id : ids) {
    std::string sql = SqlFormat("update XFILES set MusicUploadSelected = 1, RevisionAdded = %u where Id = %lld",
                                _revision + 1, static_cast<long long>(id));
    if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
      QEL_TRACE(QEL_TRACE_ERROR, "SQL error updating XFILES");
      return false;
    }
    if (++inRevision == _maxChangePerDelta) {
      if (!addNewFileRevision(handle, inRevision)) return false;
      inRevision = 0;
    }
  }
  // The last, partial group gets its revision row. When the count was an exact multiple of the
  // limit, inRevision is already 0 and nothing more is written.
  return inRevision == 0 || addNewFileRevision(handle, inRevision);
}

// The revision output is set to the first number the selection will use before any work is done.
// It is set even when the call fails, or when nothing matched and no REVISIONS row takes that
// number. The recursive mutex is held across the whole transaction, so callers that already hold
// it do not block.
bool FileDatabase::SelectCommon(const std::string& condition, uint32_t& revision) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  revision = _revision + 1;
  DatabaseHandle handle(GetDatabase());
  if (!handle.BeginTransaction()) {
    QEL_TRACE(QEL_TRACE_ERROR, "SQL error on BEGIN TRANSACTION");
    return false;
  }
  // The condition is pasted into the SQL as it stands; callers build it with SqlFormat. Only live
  // files are taken, never folders.
  std::string query =
      "select Id from XFILES where " + condition + " and isFolder=0 and revisionDeleted is null";
  if (!UpdateXFiles(handle, query)) {
    handle.RollbackTransaction();
    return false;
  }
  if (!handle.CommitTransaction()) {
    QEL_TRACE(QEL_TRACE_ERROR, "SQL error on COMMIT");
    return false;
  }
  return true;
}

// The scan date is stored as datetime text by the insert trigger, so since is converted the same
// way before comparing.
bool FileDatabase::SelectNewTracks(time_t since, uint32_t& revision) {
  return SelectCommon(SqlFormat("MusicLastScanned >= DATETIME(%lld, 'unixepoch') and MusicUploadSelected = 0 and "
                                "MusicIsPodcast in (%s)",
                                static_cast<long long>(since), PodcastFilter()),
                      revision);
}

bool FileDatabase::SelectUnselectedTracks(uint32_t& revision) {
  return SelectCommon(SqlFormat("MusicUploadSelected=0 and MusicIsPodcast in (%s)", PodcastFilter()), revision);
}

bool FileDatabase::SelectTrackById(uint32_t fileId, uint32_t& revision) {
  return SelectCommon(SqlFormat("Id = %u", fileId), revision);
}

// With skip set, true comes back without touching revision, so the caller's value stays as it was.
bool FileDatabase::SelectPodcasts(bool skip, uint32_t& revision) {
  if (skip) return true;
  return SelectCommon("MusicIsPodcast = 1 and MusicUploadSelected = 0", revision);
}

// Tracks, the list row and its entries are numbered in this order within one transaction. With
// _revision at 10 and three new tracks, the tracks take 11, the list takes 12 and the entries take
// 13 onward.
bool FileDatabase::SelectPlaylist(const std::string& externalId, uint32_t& revision) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  revision = _revision + 1;
  DatabaseHandle handle(GetDatabase());
  if (!handle.BeginTransaction()) {
    QEL_TRACE(QEL_TRACE_ERROR, "FileDatabase::SelectPlaylists(): SQL error on BEGIN TRANSACTION");
    return false;
  }

  // The playlist's tracks not selected yet, each once however often the
  // playlist holds it, and only those still on disk, as every selection.
  if (!UpdateXFiles(handle, SqlFormat("select distinct XFileId as Id from LISTITEMS as l inner join XFILES as x on "
                                      "l.XFileId = x.Id where ListId = '%q' and x.MusicUploadSelected = 0 and "
                                      "x.RevisionDeleted is null",
                                      externalId.c_str()))) {
    handle.RollbackTransaction();
    return false;
  }

  // A playlist the service does not know yet joins the next revision.
  std::string sql = SqlFormat("update LISTS set RevisionAdded = %u where ExternalId = '%q' and ServerId is null",
                              _revision + 1, externalId.c_str());
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
    QEL_TRACE(QEL_TRACE_ERROR, "SQL error updating LISTS");
    handle.RollbackTransaction();
    return false;
  }
  // The changed-row count is zero when the service already knows the list or no list has this id;
  // then no playlist revision is written.
  if (handle.GetChangedRowCount() > 0 && !addNewPlaylistRevision(handle)) {
    handle.RollbackTransaction();
    return false;
  }

  // Its entries the service does not know yet, in groups.
  std::vector<int64_t> entries;
  sql = SqlFormat("select Id from LISTITEMS where ListId = '%q' and ServerEntryId is null", externalId.c_str());
  // If the query cannot start, no entries are stamped and the rest still commits.
  if (handle.BeginQuery(sql.c_str())) {
    while (handle.NextRow(__LINE__, __FILE__)) entries.push_back(handle.GetInteger64("Id"));
    handle.EndQuery();
  }
  uint32_t inRevision = 0;
  // Entries are grouped the same way UpdateXFiles groups tracks, each full group of
  // _maxChangePerDelta closing one revision.
  for (int64_t entry : entries) {
    sql = SqlFormat("update LISTITEMS set RevisionAdded = %u where Id = %lld", _revision + 1,
                    static_cast<long long>(entry));
    if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
      QEL_TRACE(QEL_TRACE_ERROR, "SQL error updating LISTITEMS");
      handle.RollbackTransaction();
      return false;
    }
    if (++inRevision == _maxChangePerDelta) {
      if (!addNewPlaylistEntryRevision(handle, inRevision)) {
        handle.RollbackTransaction();
        return false;
      }
      inRevision = 0;
    }
  }
  if (inRevision > 0 && !addNewPlaylistEntryRevision(handle, inRevision)) {
    handle.RollbackTransaction();
    return false;
  }

  if (!handle.CommitTransaction()) {
    QEL_TRACE(QEL_TRACE_ERROR, "SQL error on COMMIT");
    return false;
  }
  return true;
}

// The totals cover every live, unselected file. The per-folder or per-playlist maps are filled
// according to the sharing type.
void FileDatabase::GetSelectionCounts(StatusSignals::FileSelectionDesc& counts) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  int sharing = TheConfig->GetMusicFilesSharing();

  // Only rows a selection could still take count: live files, no folders.
  // They have an index of their own, ordered by root, podcast flag and scan
  // date: each count is a range of it, counted without reading a row or
  // grouping. The flag is 0 or 1 (every writer writes one of them, and the
  // column's default is 0), so a root's two ranges hold all its rows. The
  // totals leave out the podcasts the filter drops; the folders' counts
  // take both.
  static const std::string kRange = " from XFILES where MusicUploadSelected = 0 and IsFolder = 0 and "
                                    "RevisionDeleted is null and RootId ";
  // Finds the smallest root above the bound that still has a counted row, so each root is visited
  // once by seeking the index instead of grouping.
  static const std::string kNextRoot = "select RootId" + kRange + "> ? order by RootId limit 1";
  static const std::string kInRoot = "select count(*)" + kRange + "= ? and MusicIsPodcast = ?";
  static const std::string kScannedSince = kInRoot + " and MusicLastScanned >= datetime(?, 'unixepoch')";
  const bool podcastsCount = !TheConfig->GetFilterOutPodcasts();
  const int since = TheConfig->GetLastUploadTime();
  DatabaseQuery next(handle, kNextRoot, DatabaseStatement::KeptOnConnection());
  DatabaseQuery inRoot(handle, kInRoot, DatabaseStatement::KeptOnConnection());
  DatabaseQuery scannedSince(handle, kScannedSince, DatabaseStatement::KeptOnConnection());
  // Binds root, podcast flag and, for the dated query, the time. A failed bind or a missing row
  // counts as 0. Rewind lets the kept statement run again with new values.
  auto count = [](DatabaseQuery& query, int64_t root, int podcast, const int* since) {
    int value = 0;
    if (query.BindInteger64(1, root) && query.BindInteger(2, podcast) &&
        (since == nullptr || query.BindInteger(3, *since)) && query.NextRow(__LINE__, __FILE__))
      value = query.GetInteger(0);
    query.Rewind();
    return value;
  };
  std::map<int64_t, int> perRoot;
  // Only the two totals are reset; the maps only get entries added or overwritten.
  counts.newUnselected = 0;
  counts.unselected = 0;
  // With counted rows under roots 3 and 7, the bound goes from INT64_MIN to 3, then to 7, and the
  // third lookup finds nothing and ends the loop.
  int64_t root = INT64_MIN;
  for (;;) {
    bool found = next.BindInteger64(1, root) && next.NextRow(__LINE__, __FILE__);
    if (found) root = next.GetInteger64(0);
    next.Rewind();
    if (!found) break;
    for (int podcast = 0; podcast <= 1; ++podcast) {
      int rows = count(inRoot, root, podcast, nullptr);
      // The per-root count takes both flags whatever the filter, while the totals below skip flag
      // 1 when podcasts are filtered out.
      perRoot[root] += rows;
      if (podcast == 1 && !podcastsCount) continue;
      counts.unselected += rows;
      // Rows scanned since the last upload time.
      counts.newUnselected += count(scannedSince, root, podcast, &since);
    }
  }

  // The selection pages of folder sources count by folder, those of player
  // libraries by playlist.
  if (IsChosenFolders(sharing)) {
    // Roots with no counted rows are absent from perRoot, so their folders get no entry. If the
    // query fails, perFolder stays as it is.
    if (!handle.BeginQuery("select Id, Directory from ROOTS")) return;
    while (handle.NextRow(__LINE__, __FILE__)) {
      auto found = perRoot.find(handle.GetInteger64("Id"));
      if (found != perRoot.end()) counts.perFolder[handle.GetString("Directory")] = found->second;
    }
    handle.EndQuery();
    return;
  }
  // Other sharing types get only the totals.
  if (!IsPlayerLibrary(sharing)) return;
  // Counts rows of the join, so a track listed twice in one playlist counts twice for it.
  std::string sql = SqlFormat(
      "select l.ListID as ListId, count(*) as Count from LISTITEMS as l inner join XFILES as x on l.XFileId = x.Id "
      "where x.MusicUploadSelected = 0 and x.revisionDeleted is null and MusicIsPodcast in (%s) group by ListId",
      PodcastFilter());
  if (!handle.BeginQuery(sql.c_str())) return;
  while (handle.NextRow(__LINE__, __FILE__)) counts.perPlaylist[handle.GetString("ListId")] = handle.GetInteger("Count");
  handle.EndQuery();
}
