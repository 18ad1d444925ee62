#include "app/shell/InstanceFolders.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "app/config/ConfigManager.h"

namespace {

// A folder (not a link to one) of this user's that nobody else may enter.
bool IsPrivateFolder(const QByteArray& path) {
  struct stat info;
  return lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

QString InstanceFolders::LockFolder() { return QFile::decodeName(ConfigManager::HomeUserFolder().c_str()); }

QString InstanceFolders::SocketFolder(const QString& lockFolder) {
  QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/') && IsPrivateFolder(runtime)) return QFile::decodeName(runtime);
  return lockFolder;
}
