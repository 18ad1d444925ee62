/*
 * Adapts the generic file database to folders scanned on this machine by recording in CONFIGS
 * which music source and which account the database file was built for. NeedToResetDatabase
 * compares that row with the current preference and the hash of the username, carries over the
 * source changes it allows, and asks for a rebuild otherwise. InitializeTables writes the row into
 * fresh tables and clears the configuration's upload progress. Initialize prunes the upload queue
 * left by the last run. ClearOverlimitTracksIfNeeded drops track-limit refusals once per
 * generation and remembers when a rescan should bring them back.
 */
#include "app/library/LocalFileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/library/FileSystemChangeMonitor.h"
#include "app/library/SqlFormat.h"
#include "app/library/TextHash.h"

#include <algorithm>

// The sharing type is read once here and kept for the object's life. The root-check interval is
// the scan interval capped at 5 seconds: with the default of 30, roots are compared every 5
// seconds while a timed pass still waits 30; a scan interval of 2 gives 2 for both.
LocalFileDatabase::LocalFileDatabase(Processor& owner, const QelFilePath& databaseFolder, uint32_t maxChangePerDelta,
                                     uint32_t scanInterval)
    : FileDatabase(owner, databaseFolder, maxChangePerDelta),
      _sharingType(TheConfig->GetMusicFilesSharing()),
      _deferredRescanTime(0),
      _scanInterval(scanInterval),
      _rootCheckInterval(std::min<uint32_t>(scanInterval, 5)),
      _lastScanTime(0),
      _lastRootCheck(0),
      _changeMonitor(std::make_unique<FileSystemChangeMonitor>()) {
  QEL_TRACE(QEL_TRACE_INFO,
            "Local File Database initialized with scanInterval=%d and rootCheckInterval=%d and importInterval=%d and "
            "maxChangePerDelta=%d",
            static_cast<int>(_scanInterval), static_cast<int>(_rootCheckInterval), static_cast<int>(_scanInterval),
            static_cast<int>(maxChangePerDelta));
  QEL_TRACE(QEL_TRACE_INFO, "Music file Sharing Type: %d", _sharingType);
  QelFilePathList folders;
  TheConfig->GetSharedMusicFolders(folders);
  QEL_TRACE(QEL_TRACE_INFO, "Config music folders: %d folders:", static_cast<int>(folders.size()));
  for (const QelFilePath& folder : folders) QEL_TRACE(QEL_TRACE_INFO, "\t%s", folder.GetBytes());
  QEL_ASSERT(!IsUnexpectedSharing(_sharingType));
}

LocalFileDatabase::~LocalFileDatabase() = default;

// The username is hashed by its byte length rather than up to a terminator, so the hash covers
// exactly the stored bytes.
std::string LocalFileDatabase::ExpectedUserId() {
  QelUtf8String username;
  TheConfig->GetUsername(username);
  return TextHash(std::string(username.GetBytes(), static_cast<size_t>(username.GetSizeInBytes())));
}

// The base class's checks come first; only when they keep the file are the source and account in
// CONFIGS compared.
bool LocalFileDatabase::NeedToResetDatabase(DatabaseHandle& handle, time_t creationDate) {
  if (FileDatabase::NeedToResetDatabase(handle, creationDate)) return true;
  std::string expectedUserId = ExpectedUserId();
  // The defaults hold when CONFIGS has no row or the query fails: the account check then always
  // passes, while the type check compares 0 with the current source.
  int storedType = 0;
  std::string storedUserId = expectedUserId;
  if (handle.BeginQuery("select * from CONFIGS")) {
    // Only the first row is read; InitializeTables writes CONFIGS with a single INSERT.
    if (handle.NextRow(__LINE__, __FILE__)) {
      storedType = handle.GetInteger("MusicFileSharingType");
      storedUserId = handle.GetString("UserId");
    }
    handle.EndQuery();
  }

  // Two source changes keep the data and only update the stored type in place: from the
  // nothing-shared type to any other, and from the My Music folder to selected folders. Any other
  // change, such as selected folders back to the My Music folder, asks for a reset.
  if (storedType != _sharingType) {
    QEL_TRACE(QEL_TRACE_INFO, "Database music share type does not match");
    if (storedType == SHARING_NONE) {
      QEL_TRACE(QEL_TRACE_INFO, "Database music is ShareNothing, updating to new type");
    } else if (storedType == SHARING_MY_MUSIC_FOLDER && _sharingType == SHARING_SELECTED_FOLDERS) {
      QEL_TRACE(QEL_TRACE_INFO, "Sharing switched from Music folder to filesystem, updating");
    } else {
      QEL_TRACE(QEL_TRACE_INFO, "Music share type changed from %i to %i, must be reset", storedType, _sharingType);
      return true;
    }
    std::string sql = SqlFormat("update CONFIGS set MusicFileSharingType = %d", _sharingType);
    // If the update fails, the method returns false (no reset) and the row keeps the old type, so
    // the next open compares it again.
    if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
      QEL_TRACE(QEL_TRACE_ERROR, "SQL error");
      return false;
    }
  }
  // The account check also runs after a carried-over type change, so a different username still
  // resets the file.
  if (storedUserId != expectedUserId) {
    QEL_TRACE(QEL_TRACE_INFO, "Will need to reset database due to other reason");
    return true;
  }
  return false;
}

// Runs after the base tables exist. The single CONFIGS row holds the current source, a playlist
// sharing type of 1 and the account hash, with %q escaping any quote in that text.
bool LocalFileDatabase::InitializeTables(DatabaseHandle& handle) {
  if (!FileDatabase::InitializeTables(handle)) return false;
  std::string sql =
      SqlFormat("INSERT into CONFIGS (MusicFileSharingType, PlaylistSharingType, UserId) values(%d,%d,'%q')",
                _sharingType, 1, ExpectedUserId().c_str());
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__)) {
    QEL_TRACE(QEL_TRACE_ERROR, "SQL error");
    return false;
  }
  // A fresh database has uploaded nothing, so the configuration's upload counter, first-scan flag
  // and batch revision are reset to match it.
  TheConfig->SetMusicFilesUploaded(0);
  TheConfig->SetFirstScanComplete(false);
  TheConfig->SetCurrentBatchRevision(0);
  return true;
}

// The mutex is held for the whole start, so a concurrent call sees either nothing done or the
// finished cleanup; a second call returns at once.
bool LocalFileDatabase::Initialize() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (_isInitialized) return true;
  if (!FileDatabase::Initialize()) return false;
  DatabaseHandle handle(GetDatabase());
  // Drops the queue rows of files that a revision has deleted.
  handle.ExecuteSimple(
      "delete from FILESTOUPLOAD where XFileId in (select Id from XFILES where RevisionDeleted is not null)", __LINE__,
      __FILE__);
  // A stop between queueing a file and recording that the service wants
  // its audio leaves a queue row beside an older status (uploaded,
  // matched): such a file is never handed out, so the row would stay for
  // good. Its revision is still pending and is sent again, and a file the
  // service still wants gets a fresh row then.
  handle.ExecuteSimple(
      "delete from FILESTOUPLOAD where XFileId in (select Id from XFILES where MusicUploadStatus <> 0)", __LINE__,
      __FILE__);
  // Runs after both deletions, so only rows of files still wanted go back from status 1 to 0.
  handle.ExecuteSimple("update FILESTOUPLOAD set Status = 0 where Status = 1", __LINE__, __FILE__);
  return true;
}

// Locked because runPass and ClearOverlimitTracksIfNeeded write this value under the same mutex.
time_t LocalFileDatabase::GetDeferredRescanTime() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _deferredRescanTime;
}

void LocalFileDatabase::ClearOverlimitTracksIfNeeded() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  // The override acts as a generation counter, and the work runs once each time it rises above the
  // stored one. For example, a stored 2 and an override of 3 runs the work and stores 3, and a
  // second call then returns. With no override, the default 0 never exceeds a stored 0.
  int generation = TheConfig->GetOverrideConfigInt("NewRetryOverlimitTracksGeneration", 0);
  if (TheConfig->GetRetryOverlimitTracksGeneration() >= generation) return;
  // The generation is stored before the work, so a failure below is not retried until the
  // generation rises again.
  TheConfig->SetRetryOverlimitTracksGeneration(generation);
  QEL_TRACE(QEL_TRACE_INFO, "Removing overlimit tracks");

  DatabaseHandle handle(GetDatabase());
  std::string sql =
      SqlFormat("select count(*) from xfiles where MusicUploadStatus = %d", static_cast<int>(XFILE_TRACK_LIMIT));
  int count = handle.QueryInteger(sql.c_str());
  // A count of 0 or below returns with nothing deleted and _deferredRescanTime unchanged.
  if (count <= 0) {
    QEL_TRACE(QEL_TRACE_INFO, "No tracks to remove.");
    return;
  }
  // The newest modification time among these tracks becomes the deferred rescan time. A track
  // modified at 1000 makes a pass due once the scan clock passes 1300.
  sql = SqlFormat("select DateModified from xfiles where MusicUploadStatus = %d order by DateModified desc limit 1",
                  static_cast<int>(XFILE_TRACK_LIMIT));
  bool found = false;
  if (handle.BeginQuery(sql.c_str())) {
    if (handle.NextRow(__LINE__, __FILE__)) {
      found = true;
      _deferredRescanTime = static_cast<time_t>(handle.GetInteger64("DateModified"));
      QEL_TRACE(QEL_TRACE_INFO, "Most recent overlimit track is %d", static_cast<int>(_deferredRescanTime));
    }
    handle.EndQuery();
  }
  if (!found) {
    QEL_TRACE(QEL_TRACE_ERROR, "Couldn't find recent overlimit track.  Using current time.");
    // With no row found, the current time still brings a rescan kDeferredRescanDelay seconds
    // later.
    _deferredRescanTime = time(nullptr);
  }
  sql = SqlFormat("delete from xfiles where MusicUploadStatus = %d", static_cast<int>(XFILE_TRACK_LIMIT));
  // Counters are marked stale before the delete, so they are recomputed even when the delete
  // reports an error.
  markStatusCountersStale();
  if (handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
    QEL_TRACE(QEL_TRACE_INFO, "Removed %d tracks", count);
  else
    QEL_TRACE(QEL_TRACE_ERROR, "LocalFileDatabase::ClearOverlimitTracksIfNeeded(): SQL error");
}
