/*
 * Stands in for the program's file dereferencer in tests. It counts each resolution and release,
 * maps paths that start with kNamePrefix to `target`, and can refuse one chosen resolution.
 * GetFileInfo goes through the same mapping, so a named path reports the target file's times and
 * size.
 */
#include "tests/support/CountingFileHook.h"

// Out-of-line definition of the static array, which rfind in Named takes by address.
constexpr char CountingFileHook::kNamePrefix[];

CountingFileHook& CountingFileHook::Installed() {
  // The lambda runs once, at the first call, and installs the hook for good; the object is never
  // deleted.
  static CountingFileHook* hook = [] {
    auto* h = new CountingFileHook;
    _Port_InstallFileDereferencer(h);
    return h;
  }();
  return *hook;
}

void CountingFileHook::Reset() {
  resolves = 0;
  releases = 0;
  failAt = -1;
  beforeResolve = nullptr;
}

bool CountingFileHook::Resolve(const QelFilePath& path, QelFilePath* resolved) {
  // The atomic pre-increment numbers resolutions from 1, each with its own number even when
  // threads resolve at once.
  const int resolution = ++resolves;
  if (beforeResolve) beforeResolve(resolution);
  // With failAt at -1 no numbered resolution matches, so nothing is refused; the refused
  // resolution still counts in `resolves`.
  if (resolution == failAt) return false;
  *resolved = Named(path);
  return true;
}

void CountingFileHook::Release(const QelFilePath&, bool) { ++releases; }

void CountingFileHook::FreePathList(QelFilePath*, size_t) {}

bool CountingFileHook::GetFileInfo(const QelUtf8String& path, time_t* statusChangeTime, time_t* modificationTime,
                                   _Port_uint64* size) {
  return _Port_GetFileInfo(Named(QelFilePath(path)).GetBytes(), statusChangeTime, modificationTime, size) == 0;
}

QelFilePath CountingFileHook::Named(const QelFilePath& path) const {
  // rfind at position 0 is a starts-with test: "/hooked/a" maps to `target`, while "/x/hooked/a"
  // is returned unchanged.
  if (std::string(path.GetBytes()).rfind(kNamePrefix, 0) != 0) return path;
  return QelFilePath(target.c_str());
}
