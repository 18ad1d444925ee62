// The tracks to download and the results of finished downloads.

#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelOpt/DatabaseQuery.h"
#include "app/config/ConfigManager.h"
#include "app/library/SqlFormat.h"
#include "messages/download.pb.h"

#include <sqlite3.h>

#include <memory>
#include <string>

// Queues one track as pending. "insert or ignore" skips a row that breaks a constraint of the
// table, so a track already queued keeps its current Status instead of being set back to pending.
void FileDatabase::AddSongToDownload(const wireless_pellis_zephrin::DownloadTrackInfo& track) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  // The %q fields are the text values and double any single quote, so a title such as O'Brien is
  // stored as written. The size goes through %lld so values past 2^31 keep all their bits.
  std::string sql = SqlFormat(
      "insert or ignore into FILESTODOWNLOAD (songId, title, album, album_artist, artist, track_number, "
      "disc_number, total_disc_count, Status, track_size) values('%q', '%q', '%q', '%q', '%q', %d, %d, %d, %d, %lld)",
      track.id().c_str(), track.title().c_str(), track.album().c_str(), track.album_artist().c_str(),
      track.artist().c_str(), track.track_number(), track.disc_number(), track.total_disc_count(),
      static_cast<int>(DOWNLOAD_PENDING), static_cast<long long>(track.track_size()));
  bool ok = handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
  QEL_TRACE(QEL_TRACE_DEBUG, "%s: result=%d", "FileDatabase::AddSongToDownload", ok ? 1 : 0);
  if (!ok) QEL_TRACE(QEL_TRACE_ERROR, "%s: SQL error", "FileDatabase::AddSongToDownload");
}

// Appends at most kMaxBatch queued tracks to songs and marks the ones it appended as in progress
// in the table, so a second call does not hand them out again. Entries the caller already had in
// songs are left alone.
void FileDatabase::GetSongsToDownload(std::vector<std::unique_ptr<FileDownloadInfo>>& songs) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  // Rows are ordered by the numeric Status, larger first. When the limit cuts the batch, rows of
  // whichever of the two statuses has the larger value are taken first.
  std::string sql = SqlFormat(
      "select * from FILESTODOWNLOAD  where Status = %d or Status = %d order by Status desc limit %d",
      static_cast<int>(DOWNLOAD_RETRY), static_cast<int>(DOWNLOAD_PENDING), kMaxBatch);
  if (!handle.BeginQuery(sql.c_str())) return;
  // This marks where this call's rows begin, so the update loop below touches only the songs read
  // here.
  size_t first = songs.size();
  while (handle.NextRow(__LINE__, __FILE__)) {
    std::unique_ptr<FileDownloadInfo> song(new FileDownloadInfo);
    song->songId = handle.GetString("songId");
    song->title = handle.GetString("title");
    song->album = handle.GetString("album");
    song->album_artist = handle.GetString("album_artist");
    song->artist = handle.GetString("artist");
    song->track_number = handle.GetInteger("track_number");
    song->track_size = handle.GetInteger64("track_size");
    song->disc_number = handle.GetInteger("disc_number");
    song->total_disc_count = handle.GetInteger("total_disc_count");
    // retry is true only for rows read with the retry status. Pending rows give false.
    song->retry = handle.GetInteger("Status") == DOWNLOAD_RETRY;
    songs.push_back(std::move(song));
  }
  handle.EndQuery();

  // The updates share one transaction when it can be begun. If it cannot, each update still runs
  // on its own and no commit is issued. A failed update is only traced: that song is still
  // returned but keeps its old status, so a later call can return it again.
  bool inTransaction = handle.BeginTransaction();
  for (size_t i = first; i < songs.size(); ++i) {
    sql = SqlFormat("update FILESTODOWNLOAD set Status=%d where songId='%q' ", static_cast<int>(DOWNLOAD_IN_PROGRESS),
                    songs[i]->songId.c_str());
    if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
      QEL_TRACE(QEL_TRACE_ERROR, "%s: FAILED to update FILESTODOWNLOAD table", "FileDatabase::GetSongsToDownload");
  }
  if (inTransaction) handle.CommitTransaction();
}

bool FileDatabase::SetDownloadStatus(const std::string& songId, DownloadStatus status) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  DatabaseHandle handle(GetDatabase());
  std::string sql =
      SqlFormat("update FILESTODOWNLOAD set Status=%d where songId='%q'", static_cast<int>(status), songId.c_str());
  return handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
}

// Every row left in progress goes back to pending, for example a batch handed out by
// GetSongsToDownload that never got another status. Rows in any other status, retry included, are
// untouched.
bool FileDatabase::ResetInProgressDownloads() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat("update FILESTODOWNLOAD set Status=%d where Status=%d",
                              static_cast<int>(DOWNLOAD_PENDING), static_cast<int>(DOWNLOAD_IN_PROGRESS));
  return handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
}

// This deletes the whole queue, stored and failed rows included, so IsDoneWithDownloads afterwards
// sees total 0 and reports done.
bool FileDatabase::ClearSongsToDownload() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  DatabaseHandle handle(GetDatabase());
  return handle.ExecuteSimple("delete from FILESTODOWNLOAD ", __LINE__, __FILE__);
}

// Writes four counters to the config, then reports done when every queued row is stored or failed.
// With total 10, stored 7 and failed 3 it returns true. With stored 7 and failed 2, one row is
// still pending, retrying or in progress, so it returns false. An empty queue counts as done. If
// the database is not initialized it returns false and no counter is written.
bool FileDatabase::IsDoneWithDownloads() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  DatabaseHandle handle(GetDatabase());
  int total = handle.QueryInteger("select count(*) from FILESTODOWNLOAD ");
  TheConfig->SetMusicTotalFilesToDownload(total);
  std::string sql =
      SqlFormat("select count(*) from FILESTODOWNLOAD where Status = %d ", static_cast<int>(DOWNLOAD_STORED));
  int stored = handle.QueryInteger(sql.c_str());
  TheConfig->SetMusicFilesDownloaded(stored);
  sql = SqlFormat("select count(*) from FILESTODOWNLOAD where Status = %d ", static_cast<int>(DOWNLOAD_FAILED));
  int failed = handle.QueryInteger(sql.c_str());
  TheConfig->SetMusicFilesFailedToDownload(failed);
  // This sums the bytes of rows not yet finished either way. In SQL, sum() over no rows yields
  // NULL, not 0.
  sql = SqlFormat("select sum(track_size) from FILESTODOWNLOAD where Status not in (%d, %d) ",
                  static_cast<int>(DOWNLOAD_FAILED), static_cast<int>(DOWNLOAD_STORED));
  TheConfig->SetDownloadFullFileBytesRemaining(handle.QueryInteger64(sql.c_str()));
  QEL_TRACE(QEL_TRACE_DEBUG, "total=%d failed=%d stored=%d", total, failed, stored);
  return total == 0 || total == stored + failed;
}

// Stores the hash of a finished download. Because of "insert or ignore", a conflicting row makes
// no error. The hash joins the in-memory set only once that set has been loaded; until then
// IsAlreadyDownloaded reads the table, which already holds it.
bool FileDatabase::AddDownloadedSong(const std::string& md5Hash, const std::string& description,
                                     FileTransferStatus result) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  DatabaseHandle handle(GetDatabase());
  std::string sql =
      SqlFormat("insert or ignore into FILESALREADYDOWNLOADED (MD5Hash, Description, result) values('%q', '%q', %d)",
                md5Hash.c_str(), description.c_str(), static_cast<int>(result));
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) return false;
  // A download that lands while a pass runs must keep the pass from taking
  // the file for the user's own.
  if (_downloadedHashesRead && !md5Hash.empty()) _downloadedHashes.insert(md5Hash);
  return true;
}

// The hash is stored empty, so IsAlreadyDownloaded can never match a failed download.
bool FileDatabase::AddDownloadedFailedSong(const std::string& description, FileTransferStatus result) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat(
      "insert or ignore into FILESALREADYDOWNLOADED (md5hash, description, result) values('', '%q', '%d')",
      description.c_str(), static_cast<int>(result));
  bool ok = handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__);
  if (!ok)
    QEL_TRACE(QEL_TRACE_ERROR, "AddDownloadedFailedSong(%s) Failed to insert into FILESALREADYDOWNLOADED table",
              description.c_str());
  return ok;
}

// Answers in one of two ways. While a pass holds _updateDatabaseHandle, the whole hash column is
// read once into _downloadedHashes and each later call is a set lookup. Otherwise each call runs a
// one-row lookup.
bool FileDatabase::IsAlreadyDownloaded(const std::string& md5Hash) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return false;
  // Failed downloads are stored with an empty hash, and a file whose hash
  // is not known yet has one too: neither came from the service.
  if (md5Hash.empty()) return false;
  // The scan asks this for every file it parses: while a pass is open the
  // hashes are read once, on its connection, and kept until it ends.
  if (_updateDatabaseHandle && !_downloadedHashesRead) {
    DatabaseHandle& handle = *_updateDatabaseHandle;
    // Empty hashes are left out, which matches the early return above.
    DatabaseQuery hashes(handle, "select MD5Hash from FILESALREADYDOWNLOADED where MD5Hash != ''");
    while (hashes.IsPrepared() && hashes.NextRow(__LINE__, __FILE__))
      _downloadedHashes.insert(hashes.GetString("MD5Hash"));
    // A read that failed leaves each file to the query below.
    _downloadedHashesRead = hashes.IsPrepared() && handle.GetLastReturnCode() == SQLITE_DONE;
    if (!_downloadedHashesRead) _downloadedHashes.clear();
  }
  if (_downloadedHashesRead) return _downloadedHashes.count(md5Hash) != 0;
  std::unique_ptr<DatabaseHandle> pooled;
  // Outside a pass this call takes its own handle, which is destroyed when pooled goes out of
  // scope at return.
  if (!_updateDatabaseHandle) pooled = std::make_unique<DatabaseHandle>(GetDatabase());
  DatabaseHandle& handle = _updateDatabaseHandle ? *_updateDatabaseHandle : *pooled;
  static const std::string kDownloaded = "select 1 from FILESALREADYDOWNLOADED where MD5Hash = ? limit 1";
  DatabaseQuery query(handle, kDownloaded, DatabaseStatement::KeptOnConnection());
  // Returns true only when a row comes back. A failed prepare or bind reads as not downloaded.
  return query.IsPrepared() && query.BindString(1, md5Hash.c_str()) && query.NextRow(__LINE__, __FILE__);
}
