#include "app/library/FileScanner.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelUtfConvert.h"
#include "app/config/ConfigManager.h"
#include "app/library/LocalFileDatabase.h"
#include "app/library/Pacer.h"
#include "app/library/ScanClock.h"
#include "app/media/FileTypeUtils.h"
#include "app/media/MediaFileParser.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Shares of one processor the walk may take.
const unsigned kPaceFirstScan = 100;
const unsigned kPaceChanged = 90;
const unsigned kPaceRescan = 10;
// Milliseconds of work between two pauses.
const unsigned kPaceSlice = 50;

// The length of the UTF-8 sequence at `pos`, 0 when it is not one. Names
// come from outside: the library's validator would log an assertion for
// some of their bytes.
size_t Utf8SequenceAt(const std::string& text, size_t pos) {
  const UTF8* start = reinterpret_cast<const UTF8*>(text.data());
  if (!isLegalUTF8Sequence(start + pos, start + text.size())) return 0;
  const UTF8 lead = start[pos];
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

bool IsValidUtf8(const std::string& text) {
  for (size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    length = Utf8SequenceAt(text, pos);
    if (length == 0) return false;
  }
  return true;
}

// The text with each byte that belongs to no UTF-8 sequence written as
// "\xHH", so that it can be stored and shown.
std::string EscapedUtf8(const std::string& text) {
  std::string escaped;
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = Utf8SequenceAt(text, pos);
    if (length != 0) {
      escaped.append(text, pos, length);
      pos += length;
      continue;
    }
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[pos++]));
    escaped += hex;
  }
  return escaped;
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Refusals that the file's bytes alone decide: the same bytes are refused
// again. A file that could not be opened or read may be readable later, and
// protected and Apple Lossless files are refused only while the override
// switches say so.
bool IsRefusalOfTheBytes(XFileErrorReason reason, XFileType type) {
  switch (reason) {
    case ERROR_REASON_NO_MUSIC:
    case ERROR_REASON_INVALID_MP3:
    case ERROR_REASON_UNSUPPORTED_FLAC: return true;
    case ERROR_REASON_UNSUPPORTED_FORMAT: return type != FILETYPE_ALAC;
    default: return false;
  }
}

// An entry that went away between the listing and its inspection is no
// fault; other failures are.
int LevelOfEntryError(int error) { return error == ENOENT ? QEL_TRACE_WARNING : QEL_TRACE_ERROR; }

}  // namespace

FileScanner::FileScanner(LocalFileDatabase& database, bool firstScan, bool paced)
    : _database(database),
      _firstScan(firstScan),
      _paced(paced),
      _pacer(std::make_unique<Pacer>(kPaceRescan, kPaceSlice)),
      _scanFailureCount(database.GetPersistentScanFailureCount()) {}

FileScanner::~FileScanner() = default;

void FileScanner::StoreFailureCount() { TheConfig->SetScanFailureCount(_scanFailureCount); }

bool FileScanner::Scan(uint32_t rootId, bool newRoot, const QelFilePath& rootPath, RootType type,
                       const std::string& rootName, bool changed, time_t& newestSkipped) {
  std::string root(rootPath.GetBytes(), static_cast<size_t>(rootPath.GetSizeInBytes()));
  if (type != ROOT_TYPE_MUSIC) {
    QEL_TRACE(QEL_TRACE_ERROR, "Invalid type %d for root: abs:<%s> - rel:<%s>", static_cast<int>(type), root.c_str(),
              "");
    StoreFailureCount();
    return false;
  }
  QEL_TRACE(QEL_TRACE_INFO, "Scan root type %d: abs:<%s> - rel:<%s>", static_cast<int>(type), root.c_str(), "");

  // A root that is not there (an unmounted drive, a removed folder) fails
  // the walk, and with it the pass: its files are not taken for deleted.
  struct stat rootStatus;
  char* resolved = realpath(root.c_str(), nullptr);
  int error = 0;
  if (resolved == nullptr || stat(resolved, &rootStatus) != 0)
    error = errno;
  else if (!S_ISDIR(rootStatus.st_mode))
    error = ENOTDIR;
  if (error != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to open root folder <%s>. Error %d", root.c_str(), error);
    free(resolved);
    StoreFailureCount();
    return false;
  }

  RootWalk walk;
  walk.rootId = rootId;
  walk.newRoot = newRoot;
  walk.root = root;
  walk.realRoot = resolved;
  walk.rootIsText = IsValidUtf8(walk.root);
  free(resolved);
  walk.changed = changed;
  walk.newestSkipped = &newestSkipped;
  walk.selectFolders = !TheConfig->GetManualSync();
  // Under manual sync only the files of a root just added, or those of the
  // first scan, are selected for upload on their own.
  walk.selectFiles = newRoot || walk.selectFolders || !TheConfig->GetFirstScanComplete();
  // The root itself counts as visited: a link back to it is a loop.
  walk.visited.insert({rootStatus.st_dev, rootStatus.st_ino});

  if (_database.IsFileToBeScannedAndInserted(rootId, newRoot, "", root, 0, 0, true)) {
    XFile folder({}, rootName, 0, 0, 0, true, false);
    if (!_database.InsertFile(rootId, newRoot, "", std::move(folder), false)) {
      StoreFailureCount();
      return false;
    }
  }
  if (_database.IsShuttingDown()) {
    StoreFailureCount();
    return false;
  }
  bool result = scanDirectory(walk, "", {rootName});
  StoreFailureCount();
  return result;
}

bool FileScanner::scanDirectory(RootWalk& walk, const std::string& relativePath,
                                const std::vector<std::string>& pathParts) {
  std::string directory = relativePath.empty() ? walk.root : walk.root + "/" + relativePath;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) {
    int error = errno;
    if (relativePath.empty()) {
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to open root folder <%s>. Error %d", directory.c_str(), error);
      return false;
    }
    QEL_TRACE(QEL_TRACE_WARNING, "Failed to open directory <%s>. Error %d", directory.c_str(), error);
    // A folder that is there but cannot be read says nothing about its
    // files: they stay as they were.
    if (error != ENOENT && error != ENOTDIR) _database.KeepRowsBelow(walk.rootId, relativePath);
    return true;
  }

  bool result = true;
  for (;;) {
    if (_database.IsShuttingDown()) break;
    PaceEntry(walk);
    if (_database.IsShuttingDown()) break;
    errno = 0;
    dirent* entry = readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) {
        int error = errno;
        QEL_TRACE(QEL_TRACE_WARNING, "Failed to get directory entry. Directory: <%s>. Error %d", directory.c_str(),
                  error);
        // What the listing did not show cannot be taken for deleted.
        if (relativePath.empty())
          result = false;
        else
          _database.KeepRowsBelow(walk.rootId, relativePath);
      }
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.') {
      if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
        QEL_TRACE(QEL_TRACE_WARNING, "In directory: <%s>, hidden file <%s> skipped", directory.c_str(), name);
      continue;
    }
    if (!scanEntry(walk, dirfd(listing), directory, relativePath, pathParts, name, entry->d_type)) {
      result = false;
      break;
    }
  }
  closedir(listing);
  if (!result)
    QEL_TRACE(QEL_TRACE_INFO, "A fatal error occurred while scanning directory <%s>. Scanning stopped.",
              directory.c_str());
  return result;
}

bool FileScanner::scanEntry(RootWalk& walk, int directoryFd, const std::string& directory,
                            const std::string& parentRelativePath, const std::vector<std::string>& pathParts,
                            const char* entryName, unsigned char entryType) {
  std::string relativePath = parentRelativePath.empty() ? entryName : parentRelativePath + "/" + entryName;
  std::string absolutePath = walk.root + "/" + relativePath;
  std::string name = entryName;
  // The folders above the entry were walked, so their names are text: of
  // the entry's paths only its own name, and a link's target, are new.
  const bool nameIsText = IsValidUtf8(name);
  bool linked = false;
  struct stat status;
  // Taken in the open folder: the same entry as its absolute path names,
  // without resolving every folder above it again.
  if (fstatat(directoryFd, entryName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    QEL_TRACE(LevelOfEntryError(errno), "errno %d calling lstat() on file %s", errno, absolutePath.c_str());
    return true;
  }

  if (S_ISLNK(status.st_mode)) {
    char* resolved = realpath(absolutePath.c_str(), nullptr);
    if (resolved == nullptr) {
      QEL_TRACE(LevelOfEntryError(errno), "errno %d calling realpath() on file %s", errno, absolutePath.c_str());
      return true;
    }
    std::string target = resolved;
    free(resolved);
    if (!InsideRoot(walk, target)) {
      QEL_TRACE(QEL_TRACE_WARNING, "Skipping link %s: it leads out of the root folder, to %s", absolutePath.c_str(),
                target.c_str());
      return true;
    }
    // The link's own name stays in the relative path; the record shows the
    // target's name.
    absolutePath = target;
    name = LastComponent(target);
    linked = true;
    if (stat(absolutePath.c_str(), &status) != 0) {
      QEL_TRACE(LevelOfEntryError(errno), "errno %d calling lstat() on file %s", errno, absolutePath.c_str());
      return true;
    }
  }

  // A name that is no UTF-8 text can be neither stored nor sent: the file,
  // or the folder with its files, is refused under its escaped path.
  const bool storable = nameIsText && (linked ? IsValidUtf8(absolutePath) : walk.rootIsText);
  if (S_ISDIR(status.st_mode)) {
    if (!walk.visited.insert({status.st_dev, status.st_ino}).second) {
      QEL_TRACE(QEL_TRACE_INFO, "Skipping %s - directory already processed. inode = %d", absolutePath.c_str(),
                static_cast<int>(status.st_ino));
      return true;
    }
    if (!storable) {
      RefuseName(absolutePath);
      return true;
    }
    return scanSubdirectory(walk, relativePath, pathParts, name, absolutePath);
  }

  if (!S_ISREG(status.st_mode)) {
    QEL_TRACE(QEL_TRACE_INFO, "Skipping %s - not a regular file. d_type = %d st_mode = %x st_size = %d",
              absolutePath.c_str(), static_cast<int>(entryType), static_cast<unsigned>(status.st_mode),
              static_cast<int>(status.st_size));
    return true;
  }
  if (status.st_size < kMinimumFileSize) return true;
  // A name ending in a dot has no extension (the lookup would take it for a
  // caller's mistake).
  const std::string escapedName = storable ? std::string() : EscapedUtf8(name);
  const std::string& shownName = storable ? name : escapedName;
  if (name.back() == '.' || FileTypeUtils::GetSupportedMediaTypeFromExtension(
                                QelFilePath(shownName.c_str()), FileTypeUtils::MEDIA_CLASS_MUSIC) == FILETYPE_UNKNOWN) {
    QEL_TRACE(QEL_TRACE_DEBUG, "Skipping file %s (in folder %s), unsupported file type", shownName.c_str(),
              directory.c_str());
    return true;
  }
  if (!storable) {
    RefuseName(absolutePath);
    return true;
  }
  time_t now = ScanClock::Now();
  QEL_TRACE(QEL_TRACE_DEBUG, "FileScanner::scanDirectory(): now=%d mtime=%d", static_cast<int>(now),
            static_cast<int>(status.st_mtime));
  if (std::abs(static_cast<long long>(now - status.st_mtime)) <= kTooRecentSeconds) {
    QEL_TRACE(QEL_TRACE_WARNING, "Skipping file %s (in folder %s), as too recent", name.c_str(), directory.c_str());
    if (status.st_mtime > *walk.newestSkipped) *walk.newestSkipped = status.st_mtime;
    return true;
  }
  TrackInfo trackInfo;
  trackInfo.selected = walk.selectFiles;
  bool result = processScannedFile(walk, absolutePath, relativePath, pathParts, name, status, trackInfo);
  QEL_TRACE(QEL_TRACE_DEBUG, "Processing file(%s)", relativePath.c_str());
  return result;
}

bool FileScanner::scanSubdirectory(RootWalk& walk, const std::string& relativePath,
                                   const std::vector<std::string>& pathParts, const std::string& name,
                                   const std::string& absolutePath) {
  if (_database.IsFileToBeScannedAndInserted(walk.rootId, walk.newRoot, relativePath, absolutePath, 0, 0, true)) {
    XFile folder(pathParts, name, 0, 0, 0, true, false);
    if (!_database.InsertFile(walk.rootId, walk.newRoot, relativePath, std::move(folder), walk.selectFolders))
      return false;
  }
  if (_database.IsShuttingDown()) return true;
  std::vector<std::string> childParts = pathParts;
  childParts.push_back(name);
  return scanDirectory(walk, relativePath, childParts);
}

bool FileScanner::processScannedFile(RootWalk& walk, const std::string& absolutePath, const std::string& relativePath,
                                     const std::vector<std::string>& pathParts, const std::string& name,
                                     const struct stat& status, const TrackInfo& trackInfo) {
  uint64_t size = static_cast<uint64_t>(status.st_size);
  if (!_database.IsFileToBeScannedAndInserted(walk.rootId, walk.newRoot, relativePath, absolutePath, status.st_mtime,
                                              size, false))
    return true;

  if (_database.KeepUnchangedRefusal(absolutePath, size, status.st_mtime)) {
    QEL_TRACE(QEL_TRACE_DEBUG, "File <%s> was refused before and has not changed; not parsed again",
              absolutePath.c_str());
    ++_scanFailureCount;
    return true;
  }

  XFile file(pathParts, name, status.st_ctime, status.st_mtime, static_cast<size_t>(size), false, false);
  XFileErrorReason reason = ERROR_REASON_NONE;
  QelFilePath path(absolutePath.c_str());
  const bool parsed = parseScannedFile(file, absolutePath, trackInfo, reason);
  // A parse cut short by a shutdown says nothing about the file.
  if (_database.IsShuttingDown()) return true;
  if (!parsed) {
    struct stat again;
    if (lstat(absolutePath.c_str(), &again) != 0 && errno == ENOENT) {
      QEL_TRACE(QEL_TRACE_WARNING, "File <%s> went away while it was read; skipped", absolutePath.c_str());
      return true;
    }
    if (IsRefusalOfTheBytes(reason, file.fileType))
      _database.InsertRefusal(path, reason, trackInfo.deleteAfterUpload, size, status.st_mtime);
    else
      _database.InsertScanFailure(path, reason, trackInfo.deleteAfterUpload);
    ++_scanFailureCount;
    return true;
  }
  if (_database.IsAlreadyDownloaded(file.Music().md5Hash)) {
    _database.InsertScanFailure(path, ERROR_REASON_ALREADY_DOWNLOADED, trackInfo.deleteAfterUpload);
    return true;
  }
  if (!_database.InsertFile(walk.rootId, walk.newRoot, relativePath, std::move(file), trackInfo.selected))
    return false;
  QEL_TRACE(QEL_TRACE_DEBUG, "File <%s> was added with size %ld.", absolutePath.c_str(), static_cast<long>(size));
  return true;
}

bool FileScanner::parseScannedFile(XFile& file, const std::string& absolutePath, const TrackInfo& trackInfo,
                                   XFileErrorReason& reason) {
  file.SetMediaType(MEDIATYPE_MUSIC);
  bool result = MediaFileParser::ParseFile(file, QelFilePath(absolutePath.c_str()), reason, true);
  XMusic& music = file.Music();
  // Every row whose tags are still to be read needs a key of its own.
  if (!music.parsed) music.md5Hash = absolutePath;
  music.rating = trackInfo.rating;
  music.playCount = trackInfo.playCount < 0 ? 0 : static_cast<uint32_t>(trackInfo.playCount);
  music.dateAdded = trackInfo.dateAdded;
  music.datePlayed = trackInfo.datePlayed;
  music.isPodcast = trackInfo.isPodcast;
  if (music.contentRating == 0) music.contentRating = trackInfo.contentRating;
  file.deleteAfterUpload = trackInfo.deleteAfterUpload;
  return result;
}

void FileScanner::RefuseName(const std::string& absolutePath) {
  const std::string shown = EscapedUtf8(absolutePath);
  QEL_TRACE(QEL_TRACE_WARNING, "%s skipped: its name is not valid UTF-8", shown.c_str());
  _database.InsertScanFailure(QelFilePath(shown.c_str()), ERROR_REASON_OPEN_FAILED, false);
  ++_scanFailureCount;
}

bool FileScanner::InsideRoot(const RootWalk& walk, const std::string& path) const {
  if (path == walk.realRoot) return true;
  // "/" as the root holds every path.
  std::string prefix = walk.realRoot == "/" ? walk.realRoot : walk.realRoot + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

void FileScanner::PaceEntry(const RootWalk& walk) {
  if (!_paced) return;
  unsigned percent = kPaceRescan;
  if (_firstScan)
    percent = kPaceFirstScan;
  else if (walk.changed || _database.HasChangesInUpdate())
    percent = kPaceChanged;
  _pacer->SetPercent(percent);
  _pacer->Pace();
}
