#ifndef BRELLOW_APP_CONFIG_USERFOLDERCHECK_H
#define BRELLOW_APP_CONFIG_USERFOLDERCHECK_H

#include <string>

// The user's configuration folder, "$HOME/.config/korvane-brellow", which
// holds the single-instance lock, the preferences, the log and, without
// "-db", the databases. Whoever may write in a folder on the way to it may
// put a folder or a link of his own in its place, between two starts or
// during one. So, as a remote shell server checks the way to a user's keys,
// every folder from the home folder down to it (from "/" down where a link
// leads out of the home folder) must belong to the user or to root and be
// writable by nobody else, and the last one must be the user's own. A
// group that is the user's alone (no other account has it as its primary
// group, and no entry of it in the group list names anybody else), as a
// per-user group under a umask of 002 is, may write: it lets nobody else
// in. Where a folder has an access ACL, the group bits of its mode are the
// ACL's mask, so each named user and group, and the owning group, is
// judged by its entry under that mask. A default ACL reaches a folder made
// here only through its mode 0700, which masks every entry; it is checked
// once made all the same. The folders above the home folder are the
// system's and are not looked at.
class UserFolderCheck {
 public:
  // The folder with every link on its way resolved, so that every user of
  // it works in the one folder checked here whatever changes later; the
  // folders missing from it are made with mode 0700, each only once the one
  // it goes into passed, and the last one is narrowed to 0700. Empty when
  // refused, with the reason, one line, in `problem`; where the mode of a
  // folder of the user's is the cause, the line names the command that
  // mends it.
  static std::string Establish(std::string& problem);

  // Whether `folder` is a folder (not a link) of this user's that nobody
  // else may write in (a group of the user's alone aside).
  static bool IsUsersUnshared(const std::string& folder);
};

#endif
