#include "app/shell/InstanceFolders.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include "Shared/QelPort/QelPortCpp.h"
#include "app/config/ConfigManager.h"

namespace {

// A folder (not a link to one) of this user's that nobody else may enter;
// a folder of ours with wider rights is narrowed when `narrow` is set.
bool IsPrivateFolder(const QByteArray& path, bool narrow) {
  struct stat info;
  if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
  if ((info.st_mode & 077) == 0) return true;
  return narrow && chmod(path.constData(), 0700) == 0;
}

}  // namespace

QString InstanceFolders::LockFolder() {
  std::string folder = ConfigManager::HomeUserFolder();
  if (folder.empty() || CreateFolderTree(QelUtf8String(folder), true) != 0) return QString();
  // The configuration folder may be a link, as the configuration takes it;
  // what it leads to must be ours.
  char* resolved = realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return QString();
  QByteArray path(resolved);
  free(resolved);
  return IsPrivateFolder(path, true) ? QFile::decodeName(path) : QString();
}

QString InstanceFolders::SocketFolder(const QString& lockFolder) {
  QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/') && IsPrivateFolder(runtime, false))
    return QFile::decodeName(runtime);
  return lockFolder;
}
