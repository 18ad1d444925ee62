/*
 * Opens files through an optional process-wide path hook and records each open stream or
 * descriptor with the path the caller gave, so the path can be looked up later and the hook told
 * when the handle closes. One registry holds both maps under one mutex. Each open resolves the
 * path, calls the C wrapper and then records the handle. Each close drops the record under that
 * lock before closing the handle. The file also reports file information, makes folder trees,
 * formats messages into heap buffers and installs the hook at most once.
 */
#include "Shared/QelPort/QelPortCpp.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/DereferencedFilePath.h"

#include <atomic>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Keys are open handles; values are the unresolved paths that the callers opened.
struct TrackedFiles {
  std::mutex mutex;
  std::map<FILE*, QelFilePath> streams;
  std::map<int, QelFilePath> descriptors;
};

TrackedFiles& Registry() {
  static TrackedFiles registry;
  return registry;
}

TrackedFiles& gRegistryAtStart = Registry();

// Null until _Port_InstallFileDereferencer succeeds; the code here only ever sets it from null.
std::atomic<_Port_FileDereferencer*> gDereferencer{nullptr};

// The path to open: resolved through the hook when one is installed.
bool ResolveForOpen(const QelFilePath& path, QelFilePath* resolved) {
  _Port_FileDereferencer* hook = gDereferencer.load();
  if (!hook) {
    *resolved = path;
    return true;
  }
  // A false answer makes the open return failure before any file is touched.
  return hook->Resolve(path, resolved);
}

// Takes the entry of a handle that is being closed out of the registry; the
// handle value itself may be reused by the next open once it is closed.
template <typename Handle>
void Forget(std::map<Handle, QelFilePath>& entries, Handle handle, bool releaseFlag) {
  auto it = entries.find(handle);
  if (it == entries.end()) return;
  // This runs with the registry mutex held, so a hook's Release must not call back into these
  // registry functions.
  if (_Port_FileDereferencer* hook = gDereferencer.load()) hook->Release(it->second, releaseFlag);
  entries.erase(it);
}

// Records an opened descriptor with its path; a failed open passes through.
int TrackDescriptor(int fd, const QelFilePath& path) {
  if (fd < 0) return fd;
  std::lock_guard<std::mutex> lock(Registry().mutex);
  // operator[] overwrites any entry left under a reused descriptor number.
  Registry().descriptors[fd] = path;
  return fd;
}

}  // namespace

FILE* OpenTrackedFile(const QelFilePath& path, int modeIndex, int fileKind) {
  QelFilePath resolved;
  if (!ResolveForOpen(path, &resolved)) return nullptr;
  FILE* file = _Port_FOpen(resolved.GetBytes(), modeIndex, fileKind);
  if (!file) return nullptr;
  std::lock_guard<std::mutex> lock(Registry().mutex);
  // The caller's path is stored, not the resolved one, so lookups and Release see the path that
  // was asked for.
  Registry().streams[file] = path;
  return file;
}

int OpenTrackedFileDescriptor(const QelFilePath& path, int flags, int fileKind) {
  QelFilePath resolved;
  if (!ResolveForOpen(path, &resolved)) return -1;
  // A failed _Port_Open gives -1, which TrackDescriptor passes through without recording it.
  return TrackDescriptor(_Port_Open(resolved.GetBytes(), flags, fileKind), path);
}

int OpenTrackedFileForReading(const QelFilePath& path, _Port_uint64* size) {
  QelFilePath resolved;
  if (!ResolveForOpen(path, &resolved)) return -1;
  return TrackDescriptor(_Port_OpenForReading(resolved.GetBytes(), size), path);
}

int CloseTrackedFile(FILE* file, bool releaseFlag) {
  // A null stream gives EOF and leaves the registry untouched.
  if (!file) return EOF;
  std::lock_guard<std::mutex> lock(Registry().mutex);
  Forget(Registry().streams, file, releaseFlag);
  // The mutex is held across fclose, so a thread that gets the same FILE* from a new open can
  // record it only after this entry is gone.
  return fclose(file);
}

int CloseTrackedFileDescriptor(int fd, bool releaseFlag) {
  std::lock_guard<std::mutex> lock(Registry().mutex);
  Forget(Registry().descriptors, fd, releaseFlag);
  // close runs even for a descriptor that was never tracked.
  return close(fd);
}

QelFilePath GetTrackedFilePath(FILE* file) {
  std::lock_guard<std::mutex> lock(Registry().mutex);
  auto it = Registry().streams.find(file);
  return it == Registry().streams.end() ? QelFilePath() : it->second;
}

QelFilePath GetTrackedFileDescriptorPath(int fd) {
  std::lock_guard<std::mutex> lock(Registry().mutex);
  auto it = Registry().descriptors.find(fd);
  return it == Registry().descriptors.end() ? QelFilePath() : it->second;
}

int GetFilePathInfo(const QelUtf8String& path, time_t* statusChangeTime, time_t* modificationTime,
                    _Port_uint64* size) {
  // When a hook is installed, it alone answers, and its bool becomes 0 or -1.
  if (_Port_FileDereferencer* hook = gDereferencer.load())
    return hook->GetFileInfo(path, statusChangeTime, modificationTime, size) ? 0 : -1;
  return _Port_GetFileInfo(path.GetBytes(), statusChangeTime, modificationTime, size) == 0 ? 0 : -1;
}

int CreateFolderTree(const QelUtf8String& path, bool createParents) {
  std::string text(path.GetBytes(), static_cast<size_t>(path.GetSizeInBytes()));
  if (!createParents) {
    // Only the last level is made, and its result is ignored; the final stat decides.
    mkdir((text + "/").c_str(), 0700);
  } else {
    std::vector<std::string> components;
    size_t start = 0;
    while (true) {
      size_t slash = text.find('/', start);
      // "a/b" splits into "a" and "b"; "/x/y" splits into "", "x" and "y"; "a//b" leaves an empty
      // middle component, whose mkdir of "a//" just fails.
      components.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // The text before a leading "/" is no component.
    bool absolute = !text.empty() && text[0] == '/';
    if (absolute) components.erase(components.begin());

    // A relative path grows from the current folder, an absolute one from "/".
    std::string accumulated = absolute ? "/" : "";
    for (const std::string& component : components) {
      QelUtf8String checked(component);
      accumulated.append(checked.GetBytes(), static_cast<size_t>(checked.GetSizeInBytes()));
      accumulated += "/";
      // An existing level is the usual failure; the final test decides.
      mkdir(accumulated.c_str(), 0700);
    }
  }
  // The only test is whether the path exists afterwards, so a path that already existed, even as a
  // plain file, gives 0.
  return _Port_GetFileInfo(path.GetBytes(), nullptr, nullptr, nullptr) == 0 ? 0 : -1;
}

char* FormatMessage(const char* format, ...) {
  if (!format) return nullptr;
  constexpr size_t kFirstSize = 128;
  char* buffer = new char[kFirstSize];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the full length without the NUL, even when it truncates.
  int needed = vsnprintf(buffer, kFirstSize, format, args);
  va_end(args);
  if (needed < 0) {
    delete[] buffer;
    return nullptr;
  }
  // For example, 127 characters fit in 128 bytes with their NUL, but 128 characters need a second
  // pass into a buffer of exactly needed + 1 bytes.
  if (static_cast<size_t>(needed) < kFirstSize) return buffer;
  delete[] buffer;
  buffer = new char[static_cast<size_t>(needed) + 1];
  // The first vsnprintf used up the va_list, so it is started again.
  va_start(args, format);
  vsnprintf(buffer, static_cast<size_t>(needed) + 1, format, args);
  va_end(args);
  return buffer;
}

void _Port_InstallFileDereferencer(_Port_FileDereferencer* hook) {
  _Port_FileDereferencer* expected = nullptr;
  // Only an install onto a null hook succeeds; a later install is logged and the first hook stays.
  if (!gDereferencer.compare_exchange_strong(expected, hook)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Attempted to install a dereferencer, but one is already installed");
    return;
  }
  QEL_TRACE(QEL_TRACE_INFO, "Installing file dereferencer");
}

bool _Port_DereferenceFilePath(const QelFilePath& path, QelFilePath* resolved) {
  if (!resolved) return false;
  if (_Port_FileDereferencer* hook = gDereferencer.load()) return hook->Resolve(path, resolved);
  *resolved = path;
  return true;
}

void _Port_ReleaseDereferencedFilePath(DereferencedFilePath* record, bool releaseFlag) {
  if (!record) return;
  // The hook is given the original path, the one it was asked to resolve; without a hook nothing
  // happens.
  if (_Port_FileDereferencer* hook = gDereferencer.load()) hook->Release(record->GetOriginalPath(), releaseFlag);
}
