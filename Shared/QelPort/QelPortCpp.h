#ifndef BRELLOW_SHARED_QELPORT_QELPORTCPP_H
#define BRELLOW_SHARED_QELPORT_QELPORTCPP_H

#include "Shared/QelPort/QelPortC.h"
#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelEncoding/QelUtf8String.h"

#include <cstdio>
#include <ctime>

class DereferencedFilePath;

// Optional process-wide hook through which every port operation could
// redirect paths. Nothing installs one by default, and then every path is
// used as it is.
class _Port_FileDereferencer {
 public:
  virtual bool Resolve(const QelFilePath& path, QelFilePath* resolved) = 0;
  // Told when a resolved path (of a DereferencedFilePath or of a tracked
  // file) is no longer in use; `path` is the path that was resolved.
  virtual void Release(const QelFilePath& path, bool releaseFlag) = 0;
  virtual void FreePathList(QelFilePath* paths, size_t count) = 0;
  virtual bool GetFileInfo(const QelUtf8String& path, time_t* statusChangeTime, time_t* modificationTime,
                           _Port_uint64* size) = 0;

 protected:
  ~_Port_FileDereferencer() = default;
};

// Opens a stream and records it with its path until CloseTrackedFile.
FILE* OpenTrackedFile(const QelFilePath& path, int modeIndex, int fileKind);
// Opens a descriptor and records it with its path until
// CloseTrackedFileDescriptor.
int OpenTrackedFileDescriptor(const QelFilePath& path, int flags, int fileKind);
// The same for reading a regular file (_Port_OpenForReading), with its size
// at the open.
int OpenTrackedFileForReading(const QelFilePath& path, _Port_uint64* size);
// fclose(3) (its result is returned) and the record is dropped.
int CloseTrackedFile(FILE* file, bool releaseFlag);
// close(2) (its result is returned) and the record is dropped.
int CloseTrackedFileDescriptor(int fd, bool releaseFlag);
// The path opened with a tracked handle, or an empty path when the handle is
// not tracked.
QelFilePath GetTrackedFilePath(FILE* file);
QelFilePath GetTrackedFileDescriptorPath(int fd);

// 0 when the path exists (outputs written when not null), -1 otherwise.
int GetFilePathInfo(const QelUtf8String& path, time_t* statusChangeTime, time_t* modificationTime,
                    _Port_uint64* size);
// Makes the folder, with `createParents` every missing level, each with mode
// 0700. A relative path is taken from the current folder. 0 when the folder
// exists afterwards, -1 when not.
int CreateFolderTree(const QelUtf8String& path, bool createParents);

// printf into a heap buffer that the caller frees with delete[]; null only
// for a null or broken format.
char* FormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

void _Port_InstallFileDereferencer(_Port_FileDereferencer* hook);
// False for a null `resolved`; otherwise the hook's answer, or a plain copy
// of `path` when no hook is installed.
bool _Port_DereferenceFilePath(const QelFilePath& path, QelFilePath* resolved);
void _Port_ReleaseDereferencedFilePath(DereferencedFilePath* record, bool releaseFlag);

#endif
