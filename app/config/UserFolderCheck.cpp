#include "app/config/UserFolderCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// `folder` (resolved) and each folder above it, up to `home` when it lies
// below the home folder and up to "/" otherwise.
bool SafeUpTo(const std::string& folder, const std::string& home, std::string& problem) {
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
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      problem = Quoted(path) + " can be written by others (mode " + Mode(info.st_mode) + ")";
      return false;
    }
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
  if (!SafeUpTo(folder, resolvedHome, problem)) return std::string();
  for (const char* name : kFolders) {
    std::string next = folder + "/" + name;
    // Made only in a folder that passed, then checked where it leads: the
    // name may have been taken meanwhile, or be a link.
    if (mkdir(next.c_str(), 0700) != 0 && errno != EEXIST) {
      problem = Quoted(next) + " cannot be made: " + strerror(errno);
      return std::string();
    }
    if (!Resolve(next, folder, problem) || !SafeUpTo(folder, resolvedHome, problem)) return std::string();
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
  // The preferences hold the account's tokens.
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    problem = Quoted(folder) + " cannot be narrowed to mode 0700: " + strerror(errno);
    return std::string();
  }
  return folder;
}

bool UserFolderCheck::IsUsersUnshared(const std::string& folder) {
  struct stat info;
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
