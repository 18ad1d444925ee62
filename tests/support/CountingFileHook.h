#ifndef BRELLOW_TESTS_SUPPORT_COUNTINGFILEHOOK_H
#define BRELLOW_TESTS_SUPPORT_COUNTINGFILEHOOK_H

#include <atomic>
#include <functional>
#include <string>

#include "Shared/QelPort/QelPortCpp.h"

// The program's file hook as tests see it: counts every path the port layer
// resolves and releases, takes a path under kNamePrefix (a name of the
// program's own) for the file `target` and any other path for itself, and
// refuses the `failAt`-th resolution, as a file that vanishes would be;
// `beforeResolve`, when set, runs at each resolution with its number before
// the path is resolved, for a test to change the file between two opens.
// A hook cannot be taken back: Installed() installs the one of the program
// at its first call.
class CountingFileHook : public _Port_FileDereferencer {
 public:
  static constexpr char kNamePrefix[] = "/hooked/";

  static CountingFileHook& Installed();
  // Counts from zero, refuses nothing, runs nothing.
  void Reset();

  bool Resolve(const QelFilePath& path, QelFilePath* resolved) override;
  void Release(const QelFilePath& path, bool releaseFlag) override;
  void FreePathList(QelFilePath* list, size_t count) override;
  bool GetFileInfo(const QelUtf8String& path, time_t* statusChangeTime, time_t* modificationTime,
                   _Port_uint64* size) override;

  std::string target;
  std::atomic<int> resolves{0};
  std::atomic<int> releases{0};
  std::atomic<int> failAt{-1};
  // Set and cleared while no other thread opens files.
  std::function<void(int resolution)> beforeResolve;

 private:
  CountingFileHook() = default;
  QelFilePath Named(const QelFilePath& path) const;
};

#endif
