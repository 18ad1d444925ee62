#ifndef BRELLOW_APP_SHELL_INSTANCEFOLDERS_H
#define BRELLOW_APP_SHELL_INSTANCEFOLDERS_H

#include <QString>

// Where the single-instance lock and channel of the user live. Both are in
// folders that only the user controls: a folder that another user could
// make first (a shared temporary folder) would let that user switch the
// check off.
class InstanceFolders {
 public:
  // The user's configuration folder (ConfigManager::HomeUserFolder(): the
  // one program start-up kept, every link resolved, only the user in
  // control of the way to it), where the preferences and the log are too.
  // It does not depend on the session's variables, so every start of the
  // user finds the same lock, with or without $XDG_RUNTIME_DIR. Empty when
  // refused.
  static QString LockFolder();
  // $XDG_RUNTIME_DIR when it is a folder of this user's that nobody else
  // may enter, else `lockFolder`.
  static QString SocketFolder(const QString& lockFolder);
};

#endif
