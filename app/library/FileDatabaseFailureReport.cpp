// The troubleshooter's failure report: why files were not scanned, uploaded
// or downloaded, as counts, per-file entries and the text file
// "FailureReport.txt".

#include "app/library/FileDatabase.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/DatabaseHandle.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "app/config/ConfigManager.h"
#include "app/library/SqlFormat.h"
#include "app/records/FailureReportParameters.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The report file: one block per label that has files, the label and ":",
// a line per file, then an empty line.
class ReportFile {
 public:
  explicit ReportFile(const QelFilePath& path) : _path(path), _file(nullptr) {
    if (path.IsEmpty()) return;
    _file = OpenTrackedFile(path, PORT_MODE_WRITE, PORT_FILE_KIND_DEFAULT);
    if (_file == nullptr)
      QEL_TRACE(QEL_TRACE_ERROR, "Major ERROR: could not open file %s with error: %d", path.GetBytes(), errno);
  }
  ~ReportFile() {
    if (_file == nullptr) return;
    bool written = ferror(_file) == 0;
    if (CloseTrackedFile(_file, false) != 0) written = false;
    if (!written) QEL_TRACE(QEL_TRACE_ERROR, "Could not write the failure report %s", _path.GetBytes());
  }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void Line(const std::string& text) {
    if (_file == nullptr) return;
    fwrite(text.data(), 1, text.size(), _file);
    fputc('\n', _file);
  }

 private:
  QelFilePath _path;
  FILE* _file;
};

// One label's block: the file lines, the entries, and the summary line
// when there was at least one row.
class Block {
 public:
  Block(ReportFile& file, const QelUtf8String& label, std::vector<FailureReportEntry>& entries)
      : _file(file), _label(label), _entries(entries), _rows(0) {}

  void Add(const std::string& text, int code, int64_t time) {
    if (_rows++ == 0) _file.Line(std::string(_label.GetBytes()) + ":");
    _file.Line(text);
    // A text that is no valid UTF-8 gives an empty entry, and a log line.
    _entries.emplace_back(QelUtf8String(text), code, time);
  }
  void Close(QelUtf8String& summary) {
    if (_rows == 0) return;
    _file.Line("");
    std::string line = std::string(_label.GetBytes()) + ": " + std::to_string(_rows) + "\n";
    summary = QelUtf8String(std::string(summary.GetBytes()) + line);
  }

 private:
  ReportFile& _file;
  const QelUtf8String& _label;
  std::vector<FailureReportEntry>& _entries;
  int _rows;
};

// The upload failures of one status, from the current batch on or from
// before it; one entry per content hash, as every upload count has it.
void AddUploadFailures(DatabaseHandle& handle, ReportFile& file, const std::map<int, QelUtf8String>& labels,
                       bool currentBatch, std::vector<FailureReportEntry>& entries, QelUtf8String& summary) {
  int batch = TheConfig->GetCurrentBatchRevision();
  for (const auto& label : labels) {
    std::string sql = SqlFormat(
        "select FileHandle, strftime('%%s', RowLastModified) as row_epoch, strftime('%%s', "
        "MusicUploadStatusLastModified) as status_epoch from XFILES where MusicUploadStatus = %d and RevisionAdded "
        "%s %d and  (xfiles.RevisionDeleted is null or xfiles.DeleteAfterUpload = 1)  and isFolder = 0 group by "
        "md5hash",
        label.first, currentBatch ? ">=" : "<", batch);
    Block block(file, label.second, entries);
    if (handle.BeginQuery(sql.c_str())) {
      while (handle.NextRow(__LINE__, __FILE__)) {
        // Rows from before the columns existed hold 0, which is no date: its
        // epoch reads as a large negative number, not as 0.
        int64_t time = handle.GetInteger64("status_epoch");
        if (time <= 0) time = handle.GetInteger64("row_epoch");
        if (time < 0) time = 0;
        block.Add(handle.GetString("FileHandle"), label.first, time);
      }
      handle.EndQuery();
    }
    block.Close(summary);
  }
}

}  // namespace

void FileDatabase::PrepareFailureReportInFile(StatusSignals::FailureReportParameters* parameters) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (parameters == nullptr || !CheckInitialized()) return;
  DatabaseHandle handle(GetDatabase());
  ReportFile file(parameters->reportPath);

  for (const auto& label : parameters->reasonLabels) {
    std::string sql = SqlFormat("select FilePath from SCANFAILURES where ErrorReason = %d", label.first);
    Block block(file, label.second, parameters->scanFailures);
    if (handle.BeginQuery(sql.c_str())) {
      while (handle.NextRow(__LINE__, __FILE__)) block.Add(handle.GetString("FilePath"), label.first, 0);
      handle.EndQuery();
    }
    block.Close(parameters->lastUploadSummary);
  }

  AddUploadFailures(handle, file, parameters->statusLabels, true, parameters->lastUploadFailures,
                    parameters->lastUploadSummary);
  AddUploadFailures(handle, file, parameters->statusLabels, false, parameters->previousUploadFailures,
                    parameters->previousUploadsSummary);

  for (const auto& label : parameters->statusLabels) {
    std::string sql = SqlFormat("select description from FILESALREADYDOWNLOADED where result = %d", label.first);
    Block block(file, label.second, parameters->downloadFailures);
    if (handle.BeginQuery(sql.c_str())) {
      while (handle.NextRow(__LINE__, __FILE__)) block.Add(handle.GetString("description"), label.first, 0);
      handle.EndQuery();
    }
    block.Close(parameters->downloadSummary);
  }
}
