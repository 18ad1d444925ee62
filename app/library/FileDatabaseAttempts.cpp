// Processing attempts: parsing, sampling and uploading a file are recorded
// before they start and forgotten when they finish, so a record that
// survives means the program ended during that step.

#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "app/config/ConfigManager.h"
#include "app/library/SqlFormat.h"

namespace {

// Maps an attempt type to the upload status given to the rows of a file that ended the program
// during that step; any other type falls back to XFILE_UPLOAD_ERROR.
FileTransferStatus CrashStatus(int type) {
  switch (type) {
    case PROCESSING_ATTEMPT_PARSE: return XFILE_CRASH_PARSE;
    case PROCESSING_ATTEMPT_UPLOAD_SAMPLE: return XFILE_CRASH_SAMPLE;
    case PROCESSING_ATTEMPT_UPLOAD_TRACK: return XFILE_CRASH_UPLOAD;
    default: return XFILE_UPLOAD_ERROR;
  }
}

}  // namespace

// Counts one more start of the step for this hash, path and type. The first start inserts a row
// with Attempts 1, and each later start raises the stored count, so a step started twice without
// completing reads 2.
void FileDatabase::StartProcessingAttempt(const std::string& md5Hash, const QelFilePath& absolutePath,
                                          ProcessingAttemptType type) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  std::string sql =
      SqlFormat("select Id, Attempts from PROCESSINGATTEMPTS where Md5Hash='%q' and AbsolutePath='%q' and Type=%d",
                md5Hash.c_str(), absolutePath.GetBytes(), static_cast<int>(type));
  // An id of 0 means no row was found, and the count of a new row starts at 1.
  int64_t id = 0;
  int attempt = 1;
  if (handle.BeginQuery(sql.c_str())) {
    if (handle.NextRow(__LINE__, __FILE__)) {
      id = handle.GetInteger64("Id");
      attempt = handle.GetInteger("Attempts") + 1;
    }
    handle.EndQuery();
  }
  QEL_TRACE(QEL_TRACE_INFO, "Starting processing attempt (md5Hash: %s path: %s type: %d attempt: %d)",
            md5Hash.c_str(), absolutePath.GetBytes(), static_cast<int>(type), attempt);
  // An existing row only has its count raised; otherwise a new row is written with the count
  // computed above.
  if (id != 0)
    sql = SqlFormat("update PROCESSINGATTEMPTS set Attempts=%d where Id=%lld", attempt, static_cast<long long>(id));
  else
    sql = SqlFormat(
        "insert into PROCESSINGATTEMPTS (Md5Hash, AbsolutePath, Attempts, Type) values ('%q', '%q', %d, %d)",
        md5Hash.c_str(), absolutePath.GetBytes(), attempt, static_cast<int>(type));
  // A failed write is only logged, so this start then goes uncounted.
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
    QEL_TRACE(QEL_TRACE_ERROR, "Could not insert or update processing attempt.");
}

// Forgets the step once it has finished: without the row, MarkFailedProcessingAttempts never sees
// it. When no row matches, nothing is deleted.
void FileDatabase::CompleteProcessingAttempt(const std::string& md5Hash, const QelFilePath& absolutePath,
                                             ProcessingAttemptType type) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat("delete from PROCESSINGATTEMPTS where Md5Hash='%q' and AbsolutePath='%q' and Type=%d",
                              md5Hash.c_str(), absolutePath.GetBytes(), static_cast<int>(type));
  if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
    QEL_TRACE(QEL_TRACE_ERROR, "Could not clear successful processing attempt for md5has: %s path: %s",
              md5Hash.c_str(), absolutePath.GetBytes());
}

// All rows at or over the limit are gathered, and the query is ended, before any update runs on
// the same handle.
void FileDatabase::MarkFailedProcessingAttempts() {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!CheckInitialized()) return;
  QEL_TRACE(QEL_TRACE_INFO, "Looking for overly crashed files.");
  // With the default of 3, a step started three times without completing is set aside, while one
  // started twice is left alone.
  int limit = TheConfig->GetOverrideConfigInt("CrashRetryAttemptCount", 3);

  struct Crashed {
    std::string md5Hash;
    QelFilePath path;
    int type;
  };
  std::vector<Crashed> crashed;
  DatabaseHandle handle(GetDatabase());
  std::string sql = SqlFormat("select * from PROCESSINGATTEMPTS where Attempts >= %d", limit);
  if (handle.BeginQuery(sql.c_str())) {
    while (handle.NextRow(__LINE__, __FILE__))
      crashed.push_back({handle.GetString("Md5Hash"), QelFilePath(handle.GetString("AbsolutePath")),
                         handle.GetInteger("Type")});
    handle.EndQuery();
  }

  // These writes change statuses without moving the kept counters hash by hash, so the next
  // UpdateStatusCounters must recount in full.
  if (!crashed.empty()) markStatusCountersStale();
  for (const Crashed& entry : crashed) {
    FileTransferStatus newStatus = CrashStatus(entry.type);
    if (!entry.md5Hash.empty()) {
      QEL_TRACE(QEL_TRACE_INFO, "Marking md5hash %s as crashed", entry.md5Hash.c_str());
      // Only pending rows change: a file that reached the service keeps
      // its status.
      sql = SqlFormat("update XFILES set MusicUploadStatus = %d where md5hash = '%q' and MusicUploadStatus in (%d, %d)",
                      static_cast<int>(newStatus), entry.md5Hash.c_str(), static_cast<int>(XFILE_READY_TO_UPLOAD),
                      static_cast<int>(XFILE_NOT_PARSED));
      if (!handle.ExecuteSimple(sql.c_str(), __LINE__, __FILE__))
        QEL_TRACE(QEL_TRACE_ERROR, "Could not update %s", entry.md5Hash.c_str());
    } else {
      // The parse ended the program before the hash was known: the path is
      // all there is, so the scan records it as a lasting failure.
      QEL_TRACE(QEL_TRACE_INFO, "%s missing md5hash.  Marking failed in scanfailures", entry.path.GetBytes());
      // An attempt stored without a hash is expected to be a parse. Its refusal is recorded as
      // persistent, so later passes keep it refused.
      QEL_ASSERT(newStatus == XFILE_CRASH_PARSE);
      insertScanFailureWithHandle(handle, entry.path, ERROR_REASON_CRASH_PARSE, true);
    }
  }
}
