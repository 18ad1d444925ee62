#include "app/config/UserFolderCheck.h"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

const char* const kFolders[] = {".config", "korvane-brellow"};

std::string Quoted(const std::string& path) { return "<" + path + ">"; }

std::string Reason(const std::string& path, int error) { return Quoted(path) + ": " + strerror(error); }

std::string Mode(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool Resolve(const std::string& path, std::string& resolved, std::string& problem) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    problem = Reason(path, errno);
    return false;
  }
  resolved = real;
  free(real);
  return true;
}

// A shell word for `path`, to be pasted into a command.
std::string ShellWord(const std::string& path) {
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// The largest buffer an account or group entry is read into. A group with
// tens of thousands of members takes megabytes, and an entry that cannot be
// read refuses the folder; past this bound the entry is taken for a fault
// of the database rather than hold the start on a buffer without end.
const size_t kMostEntryBytes = size_t{64} << 20;

// Runs `lookup` (a getpwnam_r, getpwuid_r, getgrgid_r, getgrent_r or
// getpwent_r) with a buffer that doubles while it is too small, up to
// kMostEntryBytes: 0 with `found` the entry, or null where there is none,
// else the error (ENOENT at the end of a list, ERANGE past the bound).
template <typename Entry, typename Lookup>
int Looked(Entry& entry, std::vector<char>& buffer, Entry*& found, Lookup lookup) {
  if (buffer.empty()) buffer.resize(1024);
  for (;;) {
    found = nullptr;
    int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (error != ERANGE || buffer.size() >= kMostEntryBytes) return error;
    buffer.resize(buffer.size() * 2);
  }
}

// Whether the members `entry` lists are the user alone; otherwise `who`
// says who else.
bool MembersAreUser(const struct group& entry, uid_t user, std::string& who) {
  struct passwd account;
  std::vector<char> buffer;
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    const char* memberName = *member;
    struct passwd* found = nullptr;
    Looked(account, buffer, found, [memberName](struct passwd* e, char* b, size_t n, struct passwd** r) {
      return getpwnam_r(memberName, e, b, n, r);
    });
    if (found == nullptr || found->pw_uid != user) {
      who = "\"" + std::string(entry.gr_name) + "\" has the member " + memberName;
      return false;
    }
  }
  return true;
}

// Who else than the user has each group judged, by gid: empty where the
// group is the user's alone. Kept for one check of the way, which meets the
// home folder's groups again for every folder below it.
using Sharers = std::map<gid_t, std::string>;

// Judges each of `groups` not judged yet in `sharers`: a group is the
// user's alone where no other account has it as its primary group and no
// entry of it in the group list (a gid may have several, and the members of
// each get it) names anybody else. A per-user group under a umask of 002
// makes every new folder writable by it, and gives nobody else a way in;
// any other group, or one the account databases do not know or cannot list
// in full, may. Otherwise its entry says who else has it, after the group's
// name where that is known. The group and account lists are walked once for
// all the groups, not once a group: an ACL may name a hundred groups among
// tens of thousands.
void JudgeGroups(const std::vector<gid_t>& groups, uid_t user, Sharers& sharers) {
  std::vector<char> buffer;
  struct group entry;
  struct group* known = nullptr;
  std::map<gid_t, std::string> open;  // the name of each group not refused yet
  for (gid_t group : groups) {
    if (sharers.count(group) != 0 || open.count(group) != 0) continue;
    Looked(entry, buffer, known,
           [group](struct group* e, char* b, size_t n, struct group** r) { return getgrgid_r(group, e, b, n, r); });
    if (known == nullptr) {
      sharers[group] = "is not known";
      continue;
    }
    // The entry the look-up gives is asked for on its own: a list may leave
    // out what a directory service keeps.
    std::string who;
    if (MembersAreUser(*known, user, who))
      open[group] = "\"" + std::string(known->gr_name) + "\"";
    else
      sharers[group] = who;
  }
  // Where a list cannot be read to its end (ENOENT ends it), each group
  // still open may have other members in the rest of it.
  auto unread = [&open, &sharers](int error, const char* list) {
    if (error == 0 || error == ENOENT) return;
    for (const auto& [group, name] : open)
      sharers[group] =
          name + " may have other members: " + list + " cannot be read to its end (" + strerror(error) + ")";
    open.clear();
  };
  if (!open.empty()) {
    setgrent();
    while (!open.empty()) {
      const int error = Looked(entry, buffer, known, [](struct group* e, char* b, size_t n, struct group** r) {
        return getgrent_r(e, b, n, r);
      });
      if (known == nullptr) {
        unread(error, "the group list");
        break;
      }
      std::string who;
      const auto group = open.find(known->gr_gid);
      if (group != open.end() && !MembersAreUser(*known, user, who)) {
        sharers[group->first] = who;
        open.erase(group);
      }
    }
    endgrent();
  }
  if (!open.empty()) {
    struct passwd account;
    setpwent();
    while (!open.empty()) {
      struct passwd* found = nullptr;
      const int error = Looked(account, buffer, found, [](struct passwd* e, char* b, size_t n, struct passwd** r) {
        return getpwent_r(e, b, n, r);
      });
      if (found == nullptr) {
        unread(error, "the account list");
        break;
      }
      const auto group = open.find(found->pw_gid);
      if (group != open.end() && found->pw_uid != user) {
        sharers[group->first] = group->second + " is the primary group of " + found->pw_name;
        open.erase(group);
      }
    }
    endpwent();
  }
  // Nobody else was found in either list.
  for (const auto& opened : open) sharers[opened.first] = std::string();
}

// The name of the account `uid`, empty where none is known.
std::string AccountName(uid_t uid) {
  std::vector<char> buffer;
  struct passwd account;
  struct passwd* found = nullptr;
  Looked(account, buffer, found,
         [uid](struct passwd* e, char* b, size_t n, struct passwd** r) { return getpwuid_r(uid, e, b, n, r); });
  return found == nullptr ? std::string() : found->pw_name;
}

// Who may write in `path` beside its owner by its access ACL, where it has
// one. With an ACL the group bits of the mode are its mask, the most any
// named user, named group or the owning group gets: an entry of another
// user may write where the mode seems to let the owning group alone in.
struct AclWriters {
  bool group = false;  // the owning group, once masked
  std::vector<uid_t> users;
  std::vector<gid_t> groups;
};

// False where the ACL cannot be read; a file system without ACLs has the
// mode alone. Group bits without write are a mask without write, under
// which no entry but the owner's may write: the ACL is not read there, so a
// file system or a security module that fails to give it (EIO, EACCES) does
// not refuse a folder that nobody else may write in whatever it holds.
bool ReadAclWriters(const std::string& path, const struct stat& info, AclWriters& writers, std::string& problem) {
  writers.group = (info.st_mode & S_IWGRP) != 0;
  if (!writers.group) return true;
  using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void*)>;
  Acl acl(acl_get_file(path.c_str(), ACL_TYPE_ACCESS), acl_free);
  if (!acl) {
    if (errno == ENOTSUP) return true;
    problem = Quoted(path) + ": its ACL cannot be read: " + strerror(errno);
    return false;
  }
  bool maskWrites = true;
  bool groupWrites = false;
  acl_entry_t entry;
  int got = acl_get_entry(acl.get(), ACL_FIRST_ENTRY, &entry);
  for (; got == 1; got = acl_get_entry(acl.get(), ACL_NEXT_ENTRY, &entry)) {
    acl_tag_t tag;
    acl_permset_t permissions;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0) break;
    const bool writes = acl_get_perm(permissions, ACL_WRITE) == 1;
    if (tag == ACL_MASK) maskWrites = writes;
    if (tag == ACL_GROUP_OBJ) groupWrites = writes;
    if ((tag != ACL_USER && tag != ACL_GROUP) || !writes) continue;
    void* qualifier = acl_get_qualifier(entry);
    if (qualifier == nullptr) break;
    if (tag == ACL_USER)
      writers.users.push_back(*static_cast<uid_t*>(qualifier));
    else
      writers.groups.push_back(*static_cast<gid_t*>(qualifier));
    acl_free(qualifier);
  }
  if (got != 0) {
    problem = Quoted(path) + ": its ACL cannot be read: " + strerror(errno);
    return false;
  }
  writers.group = groupWrites && maskWrites;
  if (!maskWrites) {
    writers.users.clear();
    writers.groups.clear();
  }
  return true;
}

// Who else than the user may change the folder: the world, the group
// unless it is the user's alone, and the users and groups its ACL lets
// write (the user, root, and groups of the user's alone aside). Empty when
// nobody, else the reason, with the commands that mend it where the folder
// is the user's to change.
std::string OpenTo(const std::string& path, const struct stat& info, uid_t user, Sharers& sharers) {
  AclWriters writers;
  std::string problem;
  if (!ReadAclWriters(path, info, writers, problem)) return problem;
  std::vector<gid_t> groups = writers.groups;
  if (writers.group) groups.push_back(info.st_gid);
  JudgeGroups(groups, user, sharers);
  const bool world = (info.st_mode & S_IWOTH) != 0;
  const bool group = writers.group && !sharers[info.st_gid].empty();
  std::vector<std::string> clauses;
  if (group) clauses.push_back("its group (gid " + std::to_string(info.st_gid) + ") " + sharers[info.st_gid]);
  std::string entries;
  for (uid_t named : writers.users) {
    if (named == user || named == 0) continue;
    const std::string name = AccountName(named);
    clauses.push_back("its ACL lets the user (uid " + std::to_string(named) + ")" +
                      (name.empty() ? "" : " \"" + name + "\"") + " write");
    entries += (entries.empty() ? "u:" : ",u:") + std::to_string(named);
  }
  for (gid_t named : writers.groups) {
    if (sharers[named].empty()) continue;
    clauses.push_back("its ACL's group (gid " + std::to_string(named) + ") " + sharers[named]);
    entries += (entries.empty() ? "g:" : ",g:") + std::to_string(named);
  }
  if (!world && clauses.empty()) return std::string();
  std::string reason = Quoted(path) + " can be written by others (mode " + Mode(info.st_mode) + ")";
  for (size_t i = 0; i < clauses.size(); ++i) reason += (i == 0 ? ": " : "; ") + clauses[i];
  if (info.st_uid != user) return reason;
  // Taking the group's write bit takes it from the ACL's mask, and so from
  // every entry; the entries alone go where the group keeps it.
  std::vector<std::string> mends;
  if (group || world)
    mends.push_back("chmod " + std::string(group ? "g" : "") + (world ? "o" : "") + "-w " + ShellWord(path));
  if (!group && !entries.empty()) mends.push_back("setfacl -x " + entries + " " + ShellWord(path));
  reason += "; \"" + mends[0] + "\"";
  if (mends.size() > 1) reason += " and \"" + mends[1] + "\"";
  return reason + (mends.size() > 1 ? " mend it" : " mends it");
}

// `folder` (resolved) and each folder above it, up to `home` when it lies
// below the home folder and up to "/" otherwise.
bool SafeUpTo(const std::string& folder, const std::string& home, Sharers& sharers, std::string& problem) {
  const uid_t user = geteuid();
  std::string path = folder;
  for (;;) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      problem = Reason(path, errno);
      return false;
    }
    if (!S_ISDIR(info.st_mode)) {
      problem = Quoted(path) + " is not a folder";
      return false;
    }
    if (info.st_uid != user && info.st_uid != 0) {
      problem = Quoted(path) + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
      return false;
    }
    // The sticky bit of a shared temporary folder keeps others from
    // renaming only what they do not own: a name not yet made is anyone's.
    problem = OpenTo(path, info, user, sharers);
    if (!problem.empty()) return false;
    if (path == home || path == "/") return true;
    size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

std::string UserFolderCheck::Establish(std::string& problem) {
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') {
    problem = "HOME is not set";
    return std::string();
  }
  if (*home != '/') {
    problem = "HOME " + Quoted(home) + " is not an absolute path";
    return std::string();
  }
  std::string resolvedHome;
  if (!Resolve(home, resolvedHome, problem)) return std::string();
  // The home of every account that has none of its own.
  if (resolvedHome == "/") {
    problem = "HOME " + Quoted(home) + " is the root folder, which no user has to himself";
    return std::string();
  }
  std::string folder = resolvedHome;
  Sharers sharers;
  if (!SafeUpTo(folder, resolvedHome, sharers, problem)) return std::string();
  for (const char* name : kFolders) {
    std::string next = folder + "/" + name;
    // Made only in a folder that passed, then checked where it leads: the
    // name may have been taken meanwhile, or be a link.
    if (mkdir(next.c_str(), 0700) != 0 && errno != EEXIST) {
      problem = Quoted(next) + " cannot be made: " + strerror(errno);
      return std::string();
    }
    if (!Resolve(next, folder, problem) || !SafeUpTo(folder, resolvedHome, sharers, problem)) return std::string();
  }
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0) {
    problem = Reason(folder, errno);
    return std::string();
  }
  if (info.st_uid != geteuid()) {
    problem = Quoted(folder) + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    return std::string();
  }
  // The preferences hold the account's tokens: not even the user's own
  // group reads them.
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    problem = Quoted(folder) + " cannot be narrowed to mode 0700: " + strerror(errno);
    return std::string();
  }
  return folder;
}

bool UserFolderCheck::IsUsersUnshared(const std::string& folder) {
  struct stat info;
  Sharers sharers;
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         OpenTo(folder, info, geteuid(), sharers).empty();
}
