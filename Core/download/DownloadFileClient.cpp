#include "Core/download/DownloadFileClient.h"

#include "Core/HttpClients/BandwidthManager.h"
#include "Core/download/CurlDownloadHttpClientImpl.h"
#include "Core/download/StoredFileDigests.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/records/XFileTypes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

const int kMoveAttempts = 3;
const int kMoveRetrySeconds = 5;
const char kTemporaryFolderName[] = "DownloadTemp";

// A name that stays in the folder it is appended to.
bool IsOneComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// CreateFolderTree answers for whatever exists at the path.
bool MakeFolder(const QelFilePath& path) {
  struct stat info;
  if (CreateFolderTree(path, true) != 0 || stat(path.GetBytes(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

void RemoveFile(const QelFilePath& path) {
  if (unlink(path.GetBytes()) != 0 && errno != ENOENT)
    QEL_TRACE(QEL_TRACE_ERROR, "Could not remove %s errno: %d", path.GetBytes(), errno);
}

// Copies an open source to an open destination; false on a read or write
// failure.
bool CopyStream(FILE* source, FILE* destination) {
  char block[4096];
  for (;;) {
    size_t read = fread(block, 1, sizeof block, source);
    if (read > 0 && fwrite(block, 1, read, destination) != read) return false;
    if (read < sizeof block) return ferror(source) == 0;
  }
}

// Whether two regular files hold the same bytes.
bool SameContent(const QelFilePath& first, const QelFilePath& second) {
  struct stat one, two;
  if (stat(first.GetBytes(), &one) != 0 || stat(second.GetBytes(), &two) != 0) return false;
  if (!S_ISREG(one.st_mode) || !S_ISREG(two.st_mode) || one.st_size != two.st_size) return false;
  FILE* a = OpenTrackedFile(first, PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  if (a == nullptr) return false;
  FILE* b = OpenTrackedFile(second, PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  if (b == nullptr) {
    CloseTrackedFile(a, true);
    return false;
  }
  bool same = true;
  char blockA[4096], blockB[4096];
  while (same) {
    size_t readA = fread(blockA, 1, sizeof blockA, a);
    size_t readB = fread(blockB, 1, sizeof blockB, b);
    same = readA == readB && memcmp(blockA, blockB, readA) == 0 && ferror(a) == 0 && ferror(b) == 0;
    if (readA < sizeof blockA) break;
  }
  CloseTrackedFile(a, true);
  CloseTrackedFile(b, true);
  return same;
}

// A name split before its extension: "06 Song.mp3" is "06 Song" and "mp3".
// A dot of a folder name, or a final dot, starts no extension.
struct NameParts {
  std::string base;
  std::string extension;
};

NameParts SplitExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || dot + 1 >= name.size() || (slash != std::string::npos && dot < slash))
    return {name, std::string()};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The n-th name of a series: the name itself for 0, then "base(n).ext".
std::string SeriesName(const NameParts& parts, int n) {
  std::string name = parts.base;
  if (n > 0) name += "(" + std::to_string(n) + ")";
  if (!parts.extension.empty()) name += "." + parts.extension;
  return name;
}

// Whether `name` is one of the names a track of `parts` may be stored
// under.
bool InSeries(const std::string& name, const NameParts& parts) {
  if (name == SeriesName(parts, 0)) return true;
  const std::string tail = parts.extension.empty() ? ")" : ")." + parts.extension;
  const std::string head = parts.base + "(";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string number = name.substr(head.size(), name.size() - head.size() - tail.size());
  return number[0] != '0' && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A type that is plainly no audio: a page, a message or a document. No
// type at all, or a generic one, says nothing against the body.
bool PlainlyNotAudio(const std::string& contentType) {
  std::string type;
  for (char c : contentType.substr(0, contentType.find(';'))) {
    if (c == ' ' || c == '\t') continue;
    type += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  auto endsWith = [&type](const char* tail) {
    size_t length = strlen(tail);
    return type.size() >= length && type.compare(type.size() - length, length, tail) == 0;
  };
  return type.compare(0, 5, "text/") == 0 || endsWith("/json") || endsWith("+json") || endsWith("/xml") ||
         endsWith("+xml");
}

}  // namespace

const int64_t DownloadFileClient::kTagMarginBytes;

DownloadFileClient::DownloadFileClient(Processor* owner, StoredFileDigests& digests, const std::string& url,
                                       const std::string& cookie, const std::string& fileName,
                                       const std::string& fullPath)
    : _owner(owner),
      _digests(digests),
      _url(url),
      _cookie(cookie),
      _fileName(fileName),
      _fullPath(fullPath),
      _speed(0) {
  QEL_TRACE(QEL_TRACE_DEBUG, "%s:  fullPath=%s url=%s", "DownloadFileClient::DownloadFileClient()",
            _fullPath.c_str(), _url.c_str());
}

DownloadFileClient::~DownloadFileClient() {
  QEL_TRACE(QEL_TRACE_DEBUG, "%s", "DownloadFileClient::~DownloadFileClient()");
}

QelFilePath DownloadFileClient::TemporaryFolder() {
  QelFilePath folder(TheConfig->_databaseFolder);
  folder.Append(QelUtf8String(kTemporaryFolderName));
  return folder;
}

void DownloadFileClient::RemoveTemporaries() {
  QelFilePath folder = TemporaryFolder();
  DIR* listing = opendir(folder.GetBytes());
  if (listing == nullptr) return;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    QelFilePath path(folder);
    path.Append(QelFilePath(name));
    QEL_TRACE(QEL_TRACE_INFO, "Removing the unfinished download %s", path.GetBytes());
    RemoveFile(path);
  }
  closedir(listing);
}

bool DownloadFileClient::makeUniqueFilePath(QelFilePath& path) {
  // Creating the file is what takes the name: a name seen free may be taken
  // by another thread before it is used.
  return takeUniqueName(path, [](const std::string& candidate) {
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return 0;
    }
    int error = errno;
    if (error != EEXIST) QEL_TRACE(QEL_TRACE_ERROR, "Could not create %s errno: %d", candidate.c_str(), error);
    return error;
  });
}

bool DownloadFileClient::linkToUniqueName(const QelFilePath& source, QelFilePath& path) {
  return takeUniqueName(path, [&source](const std::string& candidate) {
    return link(source.GetBytes(), candidate.c_str()) == 0 ? 0 : errno;
  });
}

bool DownloadFileClient::takeUniqueName(QelFilePath& path, const std::function<int(const std::string&)>& take) {
  std::string wanted = path.GetBytes();
  if (wanted.empty()) return false;
  const NameParts parts = SplitExtension(wanted);
  for (int n = 0; n < INT_MAX; ++n) {
    std::string candidate = SeriesName(parts, n);
    int error = take(candidate);
    if (error == 0) {
      path = QelFilePath(candidate);
      return true;
    }
    if (error != EEXIST) {
      errno = error;
      return false;
    }
  }
  return false;
}

int DownloadFileClient::moveFile(const QelFilePath& source, const QelFilePath& destination) {
  if (rename(source.GetBytes(), destination.GetBytes()) == 0) return XFILE_DOWNLOADED;
  if (errno != EXDEV) QEL_TRACE(QEL_TRACE_INFO, "Could not rename %s errno: %d", source.GetBytes(), errno);

  FILE* in = OpenTrackedFile(source, PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  if (in == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not open source file %s errno: %d", source.GetBytes(), errno);
    return XFILE_DOWNLOAD_SOURCE_OPEN_ERROR;
  }
  FILE* out = OpenTrackedFile(destination, PORT_MODE_WRITE, PORT_FILE_KIND_DEFAULT);
  if (out == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not open dest file %s errno: %d", destination.GetBytes(), errno);
    CloseTrackedFile(in, true);
    return XFILE_DOWNLOAD_DEST_OPEN_ERROR;
  }
  bool copied = CopyStream(in, out);
  CloseTrackedFile(in, true);
  // The data is only safe once the close succeeded.
  if (CloseTrackedFile(out, true) != 0) copied = false;
  if (!copied) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not copy %s to %s errno: %d", source.GetBytes(), destination.GetBytes(), errno);
    return XFILE_DOWNLOAD_COPY_ERROR;
  }
  RemoveFile(source);
  return XFILE_DOWNLOADED;
}

int DownloadFileClient::fail(int outcome, const QelFilePath& temporary) {
  RemoveFile(temporary);
  return outcome;
}

// Stored as `_fileName` or as any other name of its series: a track whose
// name collided with another's went to "name(n).ext", and is found there
// again. A series may hold many files of one size that share all but their
// last bytes: compared byte by byte, each new track would read them all.
// Only a file of the same digest is read again, to be sure of its bytes.
std::string DownloadFileClient::nameHoldingSameContent(const QelFilePath& temporary, const std::string& digest,
                                                       const QelFilePath& folder) {
  struct stat downloaded;
  if (stat(temporary.GetBytes(), &downloaded) != 0) return std::string();
  DIR* listing = opendir(folder.GetBytes());
  if (listing == nullptr) return std::string();
  const NameParts parts = SplitExtension(_fileName);
  std::string found;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (!InSeries(name, parts)) continue;
    QelFilePath path(folder);
    path.Append(QelFilePath(name));
    struct stat info;
    if (stat(path.GetBytes(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != downloaded.st_size) continue;
    std::string stored;
    if (_digests.Get(path, info, stored) && stored == digest && SameContent(temporary, path)) {
      found = name;
      break;
    }
  }
  closedir(listing);
  return found;
}

void DownloadFileClient::keepDigest(const QelFilePath& path, const std::string& digest) {
  struct stat info;
  if (stat(path.GetBytes(), &info) == 0) _digests.Put(path, info, digest);
}

int DownloadFileClient::Execute(int64_t timeoutSeconds, int targetKbps, int64_t listedSize, bool& retry) {
  retry = false;
  QelFilePath temporary = TemporaryFolder();
  if (!IsOneComponent(_fileName) || !MakeFolder(temporary)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not get unique filename for %s", _fileName.c_str());
    return XFILE_DOWNLOAD_FILENAME_ERROR;
  }
  temporary.Append(QelFilePath(_fileName));
  if (!makeUniqueFilePath(temporary)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not get unique filename for %s", temporary.GetBytes());
    return XFILE_DOWNLOAD_FILENAME_ERROR;
  }

  int result;
  long status;
  std::string contentDigest;
  {
    std::unique_ptr<CurlDownloadHttpClientImpl> client(
        new CurlDownloadHttpClientImpl(_owner, temporary, BandwidthManager::kUnmanaged));
    unsigned cap = TheConfig->GetEffectiveDownloadBandwidthPerThreadKbps();
    QEL_TRACE(QEL_TRACE_DEBUG, "Downloading at Maximum %d Kbps with timeout if %ld seconds", static_cast<int>(cap),
              static_cast<long>(timeoutSeconds));
    std::string url = _url + "&targetkbps=" + std::to_string(targetKbps);
    client->init(url.c_str(), "GET");
    if (!client->FileOpened()) return fail(XFILE_DOWNLOAD_OPEN_ERROR, temporary);
    client->set_max_download_speed(static_cast<int64_t>(cap / 8) * 1024);
    client->set_timeout(timeoutSeconds);
    int64_t sizeLimit = static_cast<int64_t>(TheConfig->GetTrackSizeLimitMb()) * 1048576;
    int64_t bodyLimit = listedSize > 0 ? listedSize + kTagMarginBytes : sizeLimit;
    if (sizeLimit > 0) bodyLimit = std::min(bodyLimit, sizeLimit);
    client->set_body_limit(bodyLimit);
    result = client->perform(false);
    status = client->get_response_code();

    // A body that is not the listed track is no track, whatever the
    // status says: tried again later, like a cut transfer.
    std::string wrongBody;
    if (client->BodyTooLong()) {
      wrongBody = "ran past " + std::to_string(bodyLimit) + " bytes";
    } else if (result == HTTPCLIENT_OK && status == 200) {
      HttpHeaderMap& headers = client->get_response_headers();
      HttpHeaderMap::const_iterator type = headers.find("Content-Type");
      if (type != headers.end() && PlainlyNotAudio(type->second)) {
        wrongBody = "is of type " + type->second.substr(0, 64);
      } else if (listedSize > 0 && client->BodyLength() < listedSize) {
        wrongBody = "has " + std::to_string(client->BodyLength()) + " of the " + std::to_string(listedSize) +
                    " bytes listed";
      }
    }
    if (!wrongBody.empty()) {
      QEL_TRACE(QEL_TRACE_ERROR, "The download of %s %s: not stored", _fileName.c_str(), wrongBody.c_str());
      retry = true;
      TheConfig->SetCommunicationProblems(true);
      return fail(XFILE_DOWNLOAD_TEMPORARY_ERROR, temporary);
    }

    if (status == 403 || result == HTTPCLIENT_RETRY) {
      retry = true;
      TheConfig->SetCommunicationProblems(true);
      return fail(XFILE_DOWNLOAD_TEMPORARY_ERROR, temporary);
    }
    if (result != HTTPCLIENT_OK) {
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to Send Request Result - %d", result);
      TheConfig->SetCommunicationProblems(true);
      return fail(XFILE_DOWNLOAD_NO_RESULT, temporary);
    }
    if (status != 200) {
      QEL_TRACE(QEL_TRACE_ERROR, "Failed to Send Request to %s Result - %d Status Code - %d", url.c_str(), result,
                static_cast<int>(status));
      TheConfig->SetCommunicationProblems(true);
      return fail(XFILE_DOWNLOAD_BAD_RESULT, temporary);
    }
    // A file that did not reach the disk whole is no download.
    if (!client->GetHash(_hash) || !client->GetContentDigest(contentDigest))
      return fail(XFILE_DOWNLOAD_COPY_ERROR, temporary);
    _audioHash = client->GetAudioHash();
    _speed = client->get_download_speed();
  }

  QelFilePath folder(_fullPath);
  if (!MakeFolder(folder)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to create directory: %s errno: %d", _fullPath.c_str(), errno);
    return fail(XFILE_DOWNLOAD_FOLDER_ERROR, temporary);
  }
  // A run stopped after the track was moved into place but before it was
  // recorded as stored fetches it again, and so does a later download of the
  // library into the same folder: the copy in place is kept rather than
  // doubled under another name, whichever name of the series it got.
  const std::string inPlace = nameHoldingSameContent(temporary, contentDigest, folder);
  if (!inPlace.empty()) {
    QEL_TRACE(QEL_TRACE_INFO, "%s/%s is already in place", folder.GetBytes(), inPlace.c_str());
    RemoveFile(temporary);
    TheConfig->SetCommunicationProblems(false);
    return XFILE_DOWNLOADED;
  }
  QelFilePath destination(folder);
  destination.Append(QelFilePath(_fileName));
  // Linked under a free name, the track appears whole in one step: a run
  // killed during the move leaves no empty file under the track's name.
  // Another file system (or one without links) takes the name first.
  QelFilePath linked(destination);
  if (linkToUniqueName(temporary, linked)) {
    RemoveFile(temporary);
    // Described once the temporary name is gone: removing it changes the
    // file's change time.
    keepDigest(linked, contentDigest);
    TheConfig->SetCommunicationProblems(false);
    return XFILE_DOWNLOADED;
  }
  if (!makeUniqueFilePath(destination)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to find unique file name for path: %s", _fullPath.c_str());
    return fail(XFILE_DOWNLOAD_UNIQUE_NAME_ERROR, temporary);
  }

  int outcome = XFILE_DOWNLOAD_COPY_ERROR;
  for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
    outcome = moveFile(temporary, destination);
    if (outcome == XFILE_DOWNLOADED) {
      keepDigest(destination, contentDigest);
      TheConfig->SetCommunicationProblems(false);
      return XFILE_DOWNLOADED;
    }
    QEL_TRACE(QEL_TRACE_ERROR, "Could not copy temp file (%s) to final (%s), attempt %d. Will retry in 5 seconds.",
              temporary.GetBytes(), destination.GetBytes(), attempt);
    if (_owner == nullptr || _owner->TimedWaitMustShutdown(kMoveRetrySeconds)) {
      retry = _owner != nullptr;
      break;
    }
  }
  QEL_TRACE(QEL_TRACE_ERROR, "Could not copy temp file (%s) to final (%s), in 3 attempts. Giving up.",
            temporary.GetBytes(), destination.GetBytes());
  // The name taken for the file goes with it.
  RemoveFile(destination);
  return fail(outcome, temporary);
}
