#ifndef BRELLOW_APP_LIBRARY_FILESCANNER_H
#define BRELLOW_APP_LIBRARY_FILESCANNER_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/library/RootPair.h"
#include "app/library/TrackInfo.h"
#include "app/records/XFile.h"
#include "app/records/XFileTypes.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class LocalFileDatabase;
class Pacer;

// Walks the root folders of one scan pass: reads every folder below a root,
// skips what is not a music file, hands each folder and candidate file to
// the database's admission test, and parses and writes what it admits. It
// paces itself so that a rescan stays in the background. One scanner serves
// every root of a pass, on the file server's thread, inside the pass's full
// update.
//
// The walk stays inside the root: a link whose target lies outside it is
// skipped, and a folder met a second time (by device and inode, the root
// included) is not walked again, so link loops end. A root that cannot be
// read fails the walk: its files must not be taken for deleted. Other
// troubles (an unreadable folder, a file gone mid-walk, a broken link) are
// logged and skipped; an unreadable folder's stored files are kept. A music
// file or a folder whose name is no UTF-8 text becomes a scan failure under
// its path with the stray bytes escaped ("\xE9"). A file whose bytes the
// parsers refused is not parsed again while its size and modification time
// stay those of its refusal.
class FileScanner {
 public:
  // `paced` false runs at full speed whatever the pass (measurements).
  FileScanner(LocalFileDatabase& database, bool firstScan, bool paced = true);
  ~FileScanner();
  FileScanner(const FileScanner&) = delete;
  FileScanner& operator=(const FileScanner&) = delete;

  // Walks one root; false stops the pass. `newestSkipped` is raised to the
  // modification time of each file skipped as too recent.
  bool Scan(uint32_t rootId, bool newRoot, const QelFilePath& rootPath, RootType type, const std::string& rootName,
            bool changed, time_t& newestSkipped);

  // A file modified less than this many seconds from now, either way, may
  // still be being written: it waits for a later pass.
  static const time_t kTooRecentSeconds = 59;
  // Files this small hold no music.
  static const off_t kMinimumFileSize = 128;

 private:
  // What one root's walk carries down its folders.
  struct RootWalk {
    uint32_t rootId;
    bool newRoot;
    std::string root;
    // The root with its links resolved: link targets must lie below it.
    std::string realRoot;
    bool rootIsText;
    bool changed;
    time_t* newestSkipped;
    bool selectFiles;
    bool selectFolders;
    std::set<std::pair<dev_t, ino_t>> visited;
  };

  bool scanDirectory(RootWalk& walk, const std::string& relativePath, const std::vector<std::string>& pathParts);
  // `directoryFd` is the open listing's folder, which holds the entry.
  bool scanEntry(RootWalk& walk, int directoryFd, const std::string& directory, const std::string& relativePath,
                 const std::vector<std::string>& pathParts, const char* name, unsigned char entryType);
  bool scanSubdirectory(RootWalk& walk, const std::string& relativePath, const std::vector<std::string>& pathParts,
                        const std::string& name, const std::string& absolutePath);
  bool processScannedFile(RootWalk& walk, const std::string& absolutePath, const std::string& relativePath,
                          const std::vector<std::string>& pathParts, const std::string& name,
                          const struct stat& status, const TrackInfo& trackInfo);
  bool parseScannedFile(XFile& file, const std::string& absolutePath, const TrackInfo& trackInfo,
                        XFileErrorReason& reason);
  // Records a file or folder whose name is no UTF-8 text as a scan failure.
  void RefuseName(const std::string& absolutePath);
  bool InsideRoot(const RootWalk& walk, const std::string& path) const;
  void PaceEntry(const RootWalk& walk);
  void StoreFailureCount();

  LocalFileDatabase& _database;
  bool _firstScan;
  bool _paced;
  std::unique_ptr<Pacer> _pacer;
  // Persistent refusals when the scanner was made, plus the files whose
  // parse failed in this pass.
  int _scanFailureCount;
};

#endif
