#ifndef BRELLOW_APP_LIBRARY_FILEDATABASE_H
#define BRELLOW_APP_LIBRARY_FILEDATABASE_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelOpt/SqliteDatabase.h"
#include "app/library/FileDownloadInfo.h"
#include "app/library/RootPair.h"
#include "app/library/UploadInfo.h"
#include "app/records/FileSelectionDesc.h"
#include "app/records/ProcessingAttemptType.h"
#include "app/records/XFile.h"
#include "app/records/XFileTypes.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class DatabaseHandle;
class DatabaseQuery;
class Processor;
class WalCheckpointer;
namespace StatusSignals {
class FailureReportParameters;
}
namespace wireless_pellis_zephrin {
class DownloadTrackInfo;
class Track;
class UploadMetadataRequest;
class UploadPlaylistEntryRequest;
class UploadPlaylistRequest;
}

// "ServerDatabase.db", the user's library: every scanned file and folder,
// the numbered revisions that carry changes to the service, the upload and
// download bookkeeping, scan failures and the processing attempts that may
// have ended the program.
//
// One object is shared by the file server's thread and the engine's
// processors. Every operation holds the one recursive mutex for its whole
// run (operations call each other) and borrows a pooled connection for that
// run only. Operations before a successful Initialize log the assertion
// "_isInitialized" and fail without touching the file.
//
// The operations are spread over several files by area: FileDatabase.cpp
// (opening, reading rows), FileDatabaseSchema.cpp (tables and upgrades),
// FileDatabaseUploads.cpp (revisions and upload bookkeeping),
// FileDatabaseDownloads.cpp, FileDatabaseRecords.cpp (single rows),
// FileDatabaseAttempts.cpp (processing attempts), FileDatabaseDeltas.cpp
// (the messages a revision sends), FileDatabaseSelection.cpp (tracks the
// user selects for upload) and FileDatabaseFailureReport.cpp.
class FileDatabase : public SqliteDatabase {
 public:
  static const int kSchemaVersion = 65;
  // GetMusicToUpload over all revisions and GetSongsToDownload hand out at
  // most this many at once.
  static const int kMaxBatch = 1024;

  // `owner` is the processor whose shutdown the long operations watch.
  FileDatabase(Processor& owner, const QelFilePath& databaseFolder, uint32_t maxChangePerDelta);
  ~FileDatabase() override;

  // --- Opening and the file's layout (FileDatabase.cpp, FileDatabaseSchema.cpp)

  bool UpgradeSchema(DatabaseHandle& handle, int from, int to) override;
  bool InitializeTables(DatabaseHandle& handle) override;
  // Opens, upgrades or creates the file; true when it is ready.
  virtual bool Initialize();
  // Drops the tracks refused for the account's track limit when the service
  // asks for them to be offered again.
  virtual void ClearOverlimitTracksIfNeeded() = 0;

  bool IsInitialized();
  int GetCurrentSignature();
  const QelFilePath& GetDatabaseFilePath() const { return _databaseFilePath; }

  // Fills `file` from the current row of the handle's open query, which
  // must return whole XFILES rows.
  void readXFileFromRow(DatabaseHandle& handle, XFile& file);

  // --- Revisions and upload bookkeeping (FileDatabaseUploads.cpp)

  uint32_t GetCurrentRevision();
  // The highest revision whose metadata had reached the service when the
  // file was opened; not updated afterwards.
  uint32_t GetMetadataUploadRevision();
  // Revisions from `fromRevision` on whose metadata has not been sent,
  // ascending.
  std::vector<int> GetRevisionsToUpload(uint32_t fromRevision);
  void MarkRevisionUploaded(int revision);
  // The lowest revision with a file waiting for its audio upload; 0 for none.
  uint32_t GetMusicUploadRevision();

  // Queues the audio of the first row with this content hash, replacing
  // (and so forgetting the session of) a row already queued.
  void AddToUpload(const std::string& md5Hash, int revision);
  // Appends the selected live files whose audio waits: those of `revision`
  // when it is above 0, else at most kMaxBatch of any revision. Their queue
  // rows are marked as handed to the upload.
  void GetMusicToUpload(std::vector<std::unique_ptr<UploadInfo>>& uploads, int revision);
  bool UpdateUploadSession(uint32_t fileId, int status, const std::string& sessionUrl, const std::string& uploadUrl);
  // Ends the file's audio upload: drops its queue row and gives every row of
  // the hash the status; then refreshes the counters.
  bool SetUploadStatusByMD5(uint32_t fileId, const std::string& md5Hash, FileTransferStatus status);

  // Every row of the hash, deleted or not, gets the server identifier (none
  // is stored as empty text) and the status.
  void UpdateServerId(const std::string& md5Hash, const char* serverId, FileTransferStatus status);
  void UpdatePlaylists(const std::string& externalId, const std::string& serverId);
  // `entryId` is the decimal Id of the LISTITEMS row.
  void UpdatePlaylistEntry(const std::string& entryId, const std::string& serverEntryId);
  void AddUploadsSeen(const std::vector<std::string>& serverIds);

  // Distinct content hashes of the counted, selected music rows added in
  // [fromRevision, toRevision), downloaded copies of the user's own tracks
  // left out.
  uint32_t GetXFileCount(XMediaType mediaType, uint32_t fromRevision, uint32_t toRevision);
  // Distinct hashes of the current batch below `toRevision` that reached the
  // service, and that failed; a downloaded copy is neither.
  int GetUploadedFileCount(uint32_t toRevision);
  int GetFailedFileCount(uint32_t toRevision);
  // The files the scan refused, and those of them that stay refused from
  // pass to pass; a downloaded copy is no failure.
  uint32_t GetScanFailureCount();
  int GetPersistentScanFailureCount();
  // Stores the upload counters of the current batch in the configuration.
  // The counters are kept in step with each status write and recounted in
  // full only at batch boundaries: at start-up, at the end of a scan pass,
  // when the batch changes and after writes that move many rows at once.
  void UpdateStatusCounters();
  // Recounts the upload counters in full and stores them; false when the
  // counters kept since the last recount differed from the recount.
  bool RecountStatusCounters();
  bool IsBatchComplete(uint32_t revision);
  // Appends the ids of files marked for deletion after their upload whose
  // upload completed, whose last change is older than the override
  // "DeleteAfterUploadDelay", and which are on disk unchanged since.
  void GetDeleteAfterUploadCandidates(std::vector<uint32_t>& fileIds);

  // --- Download bookkeeping (FileDatabaseDownloads.cpp)

  void AddSongToDownload(const wireless_pellis_zephrin::DownloadTrackInfo& track);
  // Appends the songs to fetch, those to retry first, at most kMaxBatch,
  // and marks them in progress.
  void GetSongsToDownload(std::vector<std::unique_ptr<FileDownloadInfo>>& songs);
  bool SetDownloadStatus(const std::string& songId, DownloadStatus status);
  bool ResetInProgressDownloads();
  bool ClearSongsToDownload();
  // Stores the download counters in the configuration; true when nothing
  // is left to fetch.
  bool IsDoneWithDownloads();
  bool AddDownloadedSong(const std::string& md5Hash, const std::string& description, FileTransferStatus result);
  bool AddDownloadedFailedSong(const std::string& description, FileTransferStatus result);
  // Whether a file with this content hash came from the service. An empty
  // hash (that of every failed download) never matches.
  bool IsAlreadyDownloaded(const std::string& md5Hash);

  // --- Single file rows (FileDatabaseRecords.cpp)

  // The first live row with this content hash; false for none or an empty
  // hash.
  bool ReadXFileByMD5(const std::string& md5Hash, XFile& file);
  // Appends the live rows of the revision whose tags were not read yet, in
  // Id order.
  void GetUnparsedXFilesForRevision(int revision, std::vector<XFile>& files);
  // The absolute path of a counted file that is on disk (or is marked for
  // deletion after its upload, which is not looked for).
  bool GetFilePathById(uint32_t fileId, QelFilePath& path, XFileType* fileType = nullptr);
  // The upload status of the file's row (deleted or not); false when there
  // is no such row.
  bool GetMusicUploadStatusById(uint32_t fileId, FileTransferStatus& status);
  bool GetAbsolutePathByRootId(int rootId, const QelFilePath& fileHandle, QelFilePath& path);
  // Rewrites the record's row with the outcome of its parse.
  void UpdateXFile(const XFile& file, XFileErrorReason reason);

  // Writes the record as a new XFILES row on `handle`; the new row's Id, or
  // 0 when the statement failed.
  uint64_t insertXFile(DatabaseHandle& handle, const XFile& file, uint32_t rootId, const std::string& relativePath,
                       int revisionAdded, bool selected);
  // Records a file the scan refused, unless its path is recorded already;
  // with the file's size and modification time when `stamp` is given.
  struct FileStamp {
    uint64_t size;
    time_t modificationTime;
  };
  void insertScanFailureWithHandle(DatabaseHandle& handle, const QelFilePath& absolutePath, XFileErrorReason reason,
                                   bool persistent, const FileStamp* stamp = nullptr);

  // --- Track messages and metadata deltas (FileDatabaseDeltas.cpp)

  // The service's view of one file; the record must carry music metadata.
  // Reads no table, so any thread may call it.
  static void ReadTrackFromXFile(const XFile& file, wireless_pellis_zephrin::Track& track);
  // Appends what revision `toRevision` adds and removes (revision 2 also
  // carries revision 1): the selected tracks waiting for their metadata,
  // playlists and playlist entries. Tracks larger than the service takes go
  // to `overLimitHashes` instead, for the caller to mark.
  void ReadDeltaFromDatabase(wireless_pellis_zephrin::UploadMetadataRequest& metadata,
                             wireless_pellis_zephrin::UploadPlaylistRequest& playlistAdditions,
                             wireless_pellis_zephrin::UploadPlaylistRequest& playlistDeletions,
                             wireless_pellis_zephrin::UploadPlaylistEntryRequest& entryAdditions,
                             wireless_pellis_zephrin::UploadPlaylistEntryRequest& entryDeletions, uint32_t toRevision,
                             std::vector<std::string>& overLimitHashes);

  // --- Selection for upload (FileDatabaseSelection.cpp)
  //
  // Each selects live tracks not yet selected and puts them into new
  // revisions of at most maxChangePerDelta additions, all in one
  // transaction. `revision` receives the first revision the call creates
  // (the next number when it creates none). Podcasts are left out while
  // "FilterOutPodcasts" is on.

  // Tracks scanned at or after `since` (seconds since the epoch).
  bool SelectNewTracks(time_t since, uint32_t& revision);
  bool SelectUnselectedTracks(uint32_t& revision);
  bool SelectTrackById(uint32_t fileId, uint32_t& revision);
  // With `skip` nothing happens and `revision` is left alone.
  bool SelectPodcasts(bool skip, uint32_t& revision);
  // The playlist's tracks, and the playlist and its entries the service does
  // not know yet.
  bool SelectPlaylist(const std::string& externalId, uint32_t& revision);
  // The counts of unselected tracks; the map by playlist or by root folder
  // as the music source has them.
  void GetSelectionCounts(StatusSignals::FileSelectionDesc& counts);

  // --- Failure report (FileDatabaseFailureReport.cpp)

  // Fills the record's counts and file lists for its labels and writes the
  // lists to its report file. The caller keeps the record.
  void PrepareFailureReportInFile(StatusSignals::FailureReportParameters* parameters);

  // --- Processing attempts (FileDatabaseAttempts.cpp)

  void StartProcessingAttempt(const std::string& md5Hash, const QelFilePath& absolutePath,
                              ProcessingAttemptType type);
  void CompleteProcessingAttempt(const std::string& md5Hash, const QelFilePath& absolutePath,
                                 ProcessingAttemptType type);
  // Sets aside every file whose step was started "CrashRetryAttemptCount"
  // times without completing.
  void MarkFailedProcessingAttempts();

  // --- Roots (FileDatabaseRoots.cpp)

  // The Id of the active ROOTS row of the folder; 0 when there is none.
  uint32_t GetRootIdByDirectory(const RootPair& root);
  // Makes the root active: a removed one comes back under its old Id.
  bool AddRootDirectory(const RootPair& root);
  // Deletes the root's rows as one revision and marks the root removed.
  bool RootDeletionUpdate(const RootPair& root);

  // --- Scan updates and admission (FileDatabaseScan.cpp)
  //
  // A scan pass changes XFILES inside one full update, opened, used and
  // closed on the file server's thread only. The update keeps the ids of the
  // stored music rows the pass has not met yet; what is left of them at the
  // end was not found on disk and is marked deleted. Changes go into the
  // pending revision (the current one + 1), which is closed, and announced
  // by PeerSignals::revisionClosed, whenever it holds maxChangePerDelta
  // changes, so that the service hears of a long scan while it runs.

  // `firstScan` receives whether the update starts on the empty table of a
  // file made by this start of the program. `importRoots` chooses the rows
  // of root 0 instead of the scanned roots; the scan passes false.
  bool BeginFullUpdate(bool& firstScan, bool importRoots);
  // Marks the rows the update did not meet as deleted, closes the remaining
  // changes and the update; true when every step succeeded.
  bool EndFullUpdate();
  // Closes the update without marking anything or closing a revision.
  void AbortFullUpdate();
  // Closes the pending revision when it holds changes (`newRoot` only
  // appears in the log).
  bool closePendingRevision(bool newRoot);
  // Whether a change was counted since the update began.
  bool HasChangesInUpdate();
  // Whether the walk must parse the file (for a folder: write its row). An
  // unchanged row is kept; an unchanged row marked deleted is revived; a
  // changed one is deleted so that the file is inserted anew. `rowId`
  // receives the Id of a row kept or revived.
  bool IsFileToBeScannedAndInserted(uint32_t rootId, bool newRoot, const std::string& relativePath,
                                    const std::string& absolutePath, time_t modificationTime, uint64_t size,
                                    bool isFolder, uint64_t* rowId = nullptr);
  // Adds the record as a row of the pending revision. The rows of a
  // revision are written together, in one transaction, when it closes, so
  // a large scan does not wait for the disk at every file. False when the
  // revision this row filled could not be written.
  bool InsertFile(uint32_t rootId, bool newRoot, const std::string& relativePath, XFile file, bool selected);
  // Counts the stored rows below a folder of the root as met: the walk could
  // not read the folder, which says nothing about whether its files exist.
  bool KeepRowsBelow(uint32_t rootId, const std::string& relativeFolder);
  // Records a file the scan refused; a refusal of an earlier pass under the
  // same path makes way for it.
  void InsertScanFailure(const QelFilePath& absolutePath, XFileErrorReason reason, bool persistent);
  // The same for a file whose refusal comes from its bytes alone: the
  // file's size and modification time are stored with it, and later passes
  // do not parse the file again while both stay the same.
  void InsertRefusal(const QelFilePath& absolutePath, XFileErrorReason reason, bool persistent, uint64_t size,
                     time_t modificationTime);
  // Whether a refusal of an earlier pass, stored with this size and time,
  // stands for the file: it is then kept for this pass, and the file is
  // not parsed. The refusals (not persistent) that the update met neither
  // way are dropped when it ends; an update that is abandoned keeps them.
  bool KeepUnchangedRefusal(const std::string& absolutePath, uint64_t size, time_t modificationTime);

 protected:
  // Whether the file is open, logging the assertion otherwise. Called with
  // the mutex held.
  bool CheckInitialized();
  // Indexes that keep the per-file and per-upload lookups fast on large
  // libraries; "if not exists", so any stored file takes them.
  void CreateLookupIndexes(DatabaseHandle& handle);
  // A size or audio offset as stored. Files of earlier versions hold them in
  // 32 bits, where 2 GiB and more read back negative; those are the low 32
  // bits of the unsigned value.
  static uint64_t StoredSize(int64_t stored);

  // Makes the next UpdateStatusCounters recount in full: for writes that
  // change many rows' batch, selection or presence at once. Called with the
  // mutex held.
  void markStatusCountersStale() {
    _countsStale = true;
    _totalStale = true;
  }

  // Selects the live files that match `condition` (an SQL condition over
  // XFILES that this class builds), in one transaction.
  bool SelectCommon(const std::string& condition, uint32_t& revision);
  // Marks the rows of `query` (a column Id) selected and adds them to new
  // file revisions; true also when the query names no row.
  bool UpdateXFiles(DatabaseHandle& handle, const std::string& query);
  // New REVISIONS rows numbered _revision + 1; on success _revision moves
  // on to that number.
  bool addNewFileRevision(DatabaseHandle& handle, uint32_t additions);
  bool addNewPlaylistRevision(DatabaseHandle& handle);
  bool addNewPlaylistEntryRevision(DatabaseHandle& handle, uint32_t entries);

  // The upload counters of the current batch between recounts
  // (FileDatabaseUploads.cpp). A status write reads what the rows of its
  // content hash add to the counters before and after the write (through
  // the hash's index) and moves the counters by the difference.
  struct HashCounts {
    int uploaded = 0;
    int failed = 0;
    int downloadedCopy = 0;
  };
  HashCounts countHash(DatabaseHandle& handle, const std::string& md5Hash);
  void moveStatusCounters(const HashCounts& before, const HashCounts& after);
  // Stores the kept upload and failure counters where they changed.
  void publishUploadCounters();
  // Whether the kept counters may be moved: they were counted for the
  // current batch and nothing has made them stale since.
  bool statusCountersKept();

  bool _countsStale = true;
  int _countsBatch = 0;
  int _keptUploaded = 0;
  int _keptFailed = 0;
  // The batch's track count, which status writes leave alone unless the
  // hash has a downloaded copy before or after; new rows make it stale too.
  bool _totalStale = true;
  int _totalBatch = 0;
  int _keptTotal = 0;

  std::recursive_mutex _mutex;
  QelFilePath _databaseFilePath;
  uint32_t _revision;
  uint32_t _metadataUploadRevision;
  Processor& _owner;
  bool _isInitialized;
  uint32_t _maxChangePerDelta;

  // The full update of a scan pass (FileDatabaseScan.cpp).
  //
  // Adds one change to the pending revision and closes the revision when it
  // is full.
  bool countChange(bool addition);
  // Writes the queued rows and the REVISIONS row of the pending revision
  // on `handle`, inside the caller's transaction.
  bool writePendingRevision(DatabaseHandle& handle);
  // After the commit: the revision is the current one, and says so.
  void announcePendingRevision(bool newRoot);
  // Whether the file at `absolutePath` ended the program while it was
  // parsed too often to be parsed again; asked only of files that the pass
  // would parse or bring back, not of every unchanged one.
  bool hasCrashedBefore(const std::string& absolutePath);
  // Ends the open update, whatever its state.
  void closeUpdate();

  // The pending revision number when the current pass began.
  int _batchStartRevision = 0;
  uint32_t _pendingAdditions = 0;
  uint32_t _pendingDeletions = 0;
  bool _changesInUpdate = false;
  // The connection of the open update; none while no update is open.
  std::unique_ptr<DatabaseHandle> _updateDatabaseHandle;
  // Takes the checkpoints of the update's commits off its thread.
  std::unique_ptr<WalCheckpointer> _checkpointer;
  // The stored music rows the update has not met yet.
  std::set<uint32_t> _liveIds;
  bool _firstScan = false;
  // The rows of the pending revision, written when it closes.
  struct QueuedInsert {
    XFile file;
    uint32_t rootId;
    std::string relativePath;
    bool selected;
  };
  std::vector<QueuedInsert> _queuedInserts;
  // The refusals (not persistent) stored before the update that it has not
  // met yet, with their stamps where they have one.
  struct EarlierRefusal {
    bool stamped;
    FileStamp stamp;
  };
  std::map<std::string, EarlierRefusal> _earlierRefusals;
  // Drops the stored rows of the refusals left in _earlierRefusals.
  bool dropUnmetRefusals(DatabaseHandle& handle);
  void insertRefusal(const QelFilePath& absolutePath, XFileErrorReason reason, bool persistent, const FileStamp* stamp);
  // What the admission test needs of a stored row to keep it unchanged.
  struct KnownRow {
    uint32_t id;
    bool isFolder;
    bool live;
    uint64_t size;
    uint32_t modified;
    int status;
  };
  // The stored rows directly below one folder of a root that the walk has
  // not met yet, by name. The walk is depth first, so the folders it is in
  // form a chain from the root down: one read per folder stands for one
  // read per file.
  struct KnownFolder {
    uint32_t rootId;
    std::string folder;
    std::unordered_map<std::string, KnownRow> rows;
  };
  std::vector<KnownFolder> _knownFolders;
  // The content hashes of the downloads, read at the update's first
  // IsAlreadyDownloaded and kept in step by AddDownloadedSong until it
  // ends.
  bool _downloadedHashesRead = false;
  std::unordered_set<std::string> _downloadedHashes;
  // Takes the row of `relativePath` out of its folder's known rows, reading
  // the folder first when the walk has just entered it; false when the
  // folder did not hold it (or could not be read).
  bool takeKnownRow(uint32_t rootId, const std::string& relativePath, KnownRow& row);
  void readKnownFolder(uint32_t rootId, const std::string& folder);
  // The lookups of the files the walk meets, prepared once per update on
  // its connection (declared after it, so they go first).
  std::unique_ptr<DatabaseQuery> _crashCheck;
  std::unique_ptr<DatabaseQuery> _rowLookup;
  std::unique_ptr<DatabaseQuery> _rootRows;
  std::unique_ptr<DatabaseQuery> _folderRows;
};

#endif
