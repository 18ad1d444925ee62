#include "app/config/UserFolderCheck.h"
#include "tests/support/TempFolder.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace {

std::string Resolved(const std::string& path) { return std::filesystem::canonical(path).string(); }

// Every entry below `folder`, links not followed, with its kind.
std::string Tree(const std::string& folder) {
  std::string listing;
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    listing += entry->path().string() + (entry->is_symlink() ? " link\n" : entry->is_directory() ? " folder\n" : "\n");
  }
  return listing;
}

// Gives `path` the ACL `text` (as getfacl writes it, every entry spelled
// out) of `type`.
bool SetAcl(const std::string& path, acl_type_t type, const char* text) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  const bool set = acl_set_file(path.c_str(), type, acl) == 0;
  acl_free(acl);
  return set;
}

class UserFolderCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = getenv("HOME");
    _hadHome = home != nullptr;
    if (_hadHome) _savedHome = home;
    setenv("HOME", _home.Path().c_str(), 1);
  }
  void TearDown() override {
    if (_hadHome)
      setenv("HOME", _savedHome.c_str(), 1);
    else
      unsetenv("HOME");
  }
  std::string Config() const { return _home.Path() + "/.config"; }
  std::string UserFolder() const { return Config() + "/korvane-brellow"; }

  TempFolder _home;
  TempFolder _elsewhere;
  bool _hadHome = false;
  std::string _savedHome;
};

TEST_F(UserFolderCheckTest, TheUsersOwnFolderIsMadePrivateAndResolved) {
  std::string problem;
  EXPECT_EQ(UserFolderCheck::Establish(problem), Resolved(_home.Path()) + "/.config/korvane-brellow");
  EXPECT_EQ(problem, "");
  EXPECT_EQ(FileMode(Config()), 0700u);
  EXPECT_EQ(FileMode(UserFolder()), 0700u);

  chmod(UserFolder().c_str(), 0755);
  EXPECT_EQ(UserFolderCheck::Establish(problem), Resolved(UserFolder()));
  EXPECT_EQ(FileMode(UserFolder()), 0700u) << "narrowed: the preferences hold the account's tokens";

  // A link that stays in folders only the user controls is taken where it
  // leads, and the home folder may be reached through one too.
  const std::string target = _home.Path() + "/kept";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(rmdir(UserFolder().c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), UserFolder().c_str()), 0);
  const std::string linkedHome = _elsewhere.Path() + "/home";
  ASSERT_EQ(symlink(_home.Path().c_str(), linkedHome.c_str()), 0);
  setenv("HOME", linkedHome.c_str(), 1);
  EXPECT_EQ(UserFolderCheck::Establish(problem), Resolved(target));
  EXPECT_EQ(problem, "");
}

// Whoever may write in a folder on the way could put his own in place of
// what lies below it; the check refuses and writes nothing anywhere.
TEST_F(UserFolderCheckTest, RefusedWhereAnotherCouldChangeTheWay) {
  const std::string home = _home.Path();
  const std::string config = Config();
  const std::string user = UserFolder();
  const std::string other = _elsewhere.Path();
  auto otherUsers = [](const std::string& folder) {
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(chown(folder.c_str(), 4242, 4242), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string problem;
    bool rootOnly;
  } cases[] = {
      {"HOME unset", [] { unsetenv("HOME"); }, "HOME is not set", false},
      {"HOME empty", [] { setenv("HOME", "", 1); }, "HOME is not set", false},
      {"HOME relative", [] { setenv("HOME", "home", 1); }, "HOME <home> is not an absolute path", false},
      {"HOME the root folder", [] { setenv("HOME", "/", 1); }, "HOME </> is the root folder", false},
      {"HOME missing", [&] { setenv("HOME", (home + "/gone").c_str(), 1); },
       "<" + home + "/gone>: No such file or directory", false},
      {"HOME a file",
       [&] {
         std::ofstream(home + "/file") << "x";
         setenv("HOME", (home + "/file").c_str(), 1);
       },
       "<" + Resolved(home) + "/file> is not a folder", false},
      {"HOME another user's", [&] { otherUsers(home); }, "<" + Resolved(home) + "> belongs to another user (uid 4242)",
       true},
      {"HOME open to all", [&] { chmod(home.c_str(), 0757); },
       "<" + Resolved(home) + "> can be written by others (mode 0757); \"chmod o-w '" + Resolved(home) + "'\" mends it",
       false},
      {".config another user's",
       [&] {
         mkdir(config.c_str(), 0700);
         otherUsers(config);
       },
       "<" + Resolved(home) + "/.config> belongs to another user (uid 4242)", true},
      {".config shared with the sticky bit",
       [&] {
         mkdir(config.c_str(), 0700);
         chmod(config.c_str(), 01777);
       },
       "<" + Resolved(home) + "/.config> can be written by others (mode 1777)", false},
      {".config a link into another user's folder",
       [&] {
         otherUsers(other);
         symlink(other.c_str(), config.c_str());
       },
       "<" + Resolved(other) + "> belongs to another user (uid 4242)", true},
      {"the folder another user's, with a log that leads to the user's file",
       [&] {
         mkdir(config.c_str(), 0700);
         mkdir(user.c_str(), 0700);
         otherUsers(user);
         std::ofstream(home + "/precious") << "x";
         symlink((home + "/precious").c_str(), (user + "/brellow.log").c_str());
       },
       "<" + Resolved(home) + "/.config/korvane-brellow> belongs to another user (uid 4242)", true},
      {"the folder a link to a private folder below a shared one, as in /tmp",
       [&] {
         mkdir(config.c_str(), 0700);
         mkdir((other + "/shared").c_str(), 0700);
         chmod((other + "/shared").c_str(), 01777);
         mkdir((other + "/shared/private").c_str(), 0700);
         symlink((other + "/shared/private").c_str(), user.c_str());
       },
       "<" + Resolved(other) + "/shared> can be written by others (mode 1777)", false},
      {"the folder open to others",
       [&] {
         mkdir(config.c_str(), 0700);
         mkdir(user.c_str(), 0700);
         chmod(user.c_str(), 0777);
       },
       "<" + Resolved(home) + "/.config/korvane-brellow> can be written by others (mode 0777)", false},
      {"the folder a file",
       [&] {
         mkdir(config.c_str(), 0700);
         std::ofstream(user) << "x";
       },
       "<" + Resolved(home) + "/.config/korvane-brellow> is not a folder", false},
      {"the folder a link to nothing",
       [&] {
         mkdir(config.c_str(), 0700);
         symlink((home + "/gone").c_str(), user.c_str());
       },
       "<" + Resolved(home) + "/.config/korvane-brellow>: No such file or directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && geteuid() != 0) continue;
    setenv("HOME", home.c_str(), 1);
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(other + "/shared");
    std::filesystem::remove(home + "/file");
    std::filesystem::remove(home + "/precious");
    chown(home.c_str(), geteuid(), getegid());
    chmod(home.c_str(), 0700);
    chown(other.c_str(), geteuid(), getegid());
    chmod(other.c_str(), 0700);
    c.prepare();
    const std::string before = Tree(home) + Tree(other);
    std::string problem;
    EXPECT_EQ(UserFolderCheck::Establish(problem), "");
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    EXPECT_EQ(Tree(home) + Tree(other), before) << "nothing was made";
  }
  chown(home.c_str(), geteuid(), getegid());
  chown(other.c_str(), geteuid(), getegid());
}

// Establish in a forked child once `prepare` has set it up: the folder and
// the problem, or nothing where `prepare` could not.
std::optional<std::pair<std::string, std::string>> EstablishInChild(const std::function<bool()>& prepare) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    if (!prepare()) _exit(2);
    std::string problem;
    const std::string answer = UserFolderCheck::Establish(problem) + "\n" + problem;
    _exit(write(pipeEnds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const size_t newline = answer.find('\n');
  return std::make_pair(answer.substr(0, newline), answer.substr(newline + 1));
}

// Establish in a child that sees `passwd` and `group` as the account
// databases, bind-mounted over /etc/passwd and /etc/group in a mount
// namespace of its own: the folder and the problem, or nothing where the
// namespace cannot be made (not root).
std::optional<std::pair<std::string, std::string>> EstablishWithAccounts(const TempFolder& files,
                                                                         const std::string& passwd,
                                                                         const std::string& group) {
  std::ofstream(files.File("passwd")) << passwd;
  std::ofstream(files.File("group")) << group;
  return EstablishInChild([&files] {
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(files.File("passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
           mount(files.File("group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
  });
}

// Makes every read of an extended attribute, and so of an ACL, fail with
// `error` in this process, as a security module may, or a network or FUSE
// file system that cannot answer. The process makes native calls alone, so
// the filter need not tell architectures apart.
bool FailAttributeReads(int error) {
  const unsigned fail = SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
  sock_filter instructions[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getxattr, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_lgetxattr, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fgetxattr, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, fail),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(std::size(instructions)), instructions};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A per-user group under a umask of 002 leaves the folders it makes
// writable by that group: a group that is the user's alone may write on the
// way, and the last folder is narrowed; a group someone else has may not,
// nor one the account databases do not know.
TEST_F(UserFolderCheckTest, AGroupOfTheUsersAloneMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to other groups and a mount namespace need root";
  const std::string uid = std::to_string(geteuid());
  const std::string passwd = "me:x:" + uid + ":4300::/:/bin/sh\nother:x:4242:4303::/:/bin/sh\n";
  const std::string group =
      "me:x:4300:\nwithme:x:4301:me\nshared:x:4302:me,other\nothers:x:4303:\nghosts:x:4305:nobody-here\n";
  const std::string huge(1100000, 'x');
  const std::string mine = "u::rwx,u:" + uid + ":rwx,g::rwx,g:4300:rwx,g:4301:rwx,m::rwx,o::r-x";
  const std::string home = _home.Path();
  const std::string config = Config();
  const std::string user = UserFolder();
  struct Case {
    const char* name;
    const std::string* folder;
    mode_t mode;
    gid_t group;
    std::string problem;        // empty: accepted
    const char* acl = nullptr;  // given before the mode, which sets its mask
    std::string moreGroups = "";
    std::string moreAccounts = "";
    std::string groupsBefore = "";
  } cases[] = {
      {"home of the user's own group", &home, 0775, 4300, ""},
      {"home of a group that lists only the user", &home, 0775, 4301, ""},
      {".config of the user's own group", &config, 0770, 4300, ""},
      {"the folder of the user's own group", &user, 0775, 4300, ""},
      {"home open to all", &home, 0777, 4300, "can be written by others (mode 0777); \"chmod o-w "},
      {".config of a group with another member", &config, 0775, 4302,
       "can be written by others (mode 0775): its group (gid 4302) \"shared\" has the member other; \"chmod g-w "},
      {".config of another account's primary group", &config, 0775, 4303,
       "can be written by others (mode 0775): its group (gid 4303) \"others\" is the primary group of other"},
      {".config of a group whose member is no account", &config, 0775, 4305,
       "its group (gid 4305) \"ghosts\" has the member nobody-here"},
      {".config of a group nobody knows", &config, 0775, 4304, "its group (gid 4304) is not known"},
      {"the folder of a group with another member, open to all", &user, 0777, 4302, "\"chmod go-w "},
      {".config of the user's own group, which a second entry gives another member", &config, 0775, 4300,
       "its group (gid 4300) \"alias\" has the member other", nullptr, "alias:x:4300:other\n"},
      // A group of tens of thousands of members takes megabytes: its entry
      // is read wherever it stands. (One past the look-up's largest buffer,
      // 64 MB, still refuses; files that large would take seconds here.)
      {".config of the user's own group, with a group entry of over 1 MB before its own", &config, 0775, 4300, "",
       nullptr, "", "", "big:x:4310:" + huge + "\n"},
      {".config of the user's own group, with a group entry of over 1 MB after its own", &config, 0775, 4300, "",
       nullptr, "big:x:4310:" + huge + "\n"},
      {".config of the user's own group, with an account entry of over 1 MB", &config, 0775, 4300, "", nullptr, "",
       "big:x:4311:4311:" + huge + ":/:/bin/sh\n"},
      // With an ACL the group bits of the mode are its mask, the most its
      // named users and groups and the owning group may have.
      {".config of the user's own group, whose ACL lets another user write", &config, 0775, 4300,
       "can be written by others (mode 0775): its ACL lets the user (uid 4242) \"other\" write; "
       "\"setfacl -x u:4242 '",
       "u::rwx,u:4242:rwx,g::rwx,m::rwx,o::r-x"},
      {"home of the user's own group, whose ACL lets a group with another member write", &home, 0775, 4300,
       "can be written by others (mode 0775): its ACL's group (gid 4302) \"shared\" has the member other; "
       "\"setfacl -x g:4302 '",
       "u::rwx,g::rwx,g:4302:rwx,m::rwx,o::r-x"},
      {"home whose ACL lets groups of the user's alone and three others write", &home, 0775, 4300,
       "can be written by others (mode 0775): its ACL's group (gid 4302) \"shared\" has the member other; its ACL's "
       "group (gid 4303) \"others\" is the primary group of other; its ACL's group (gid 4304) is not known; "
       "\"setfacl -x g:4302,g:4303,g:4304 '",
       "u::rwx,g::rwx,g:4300:rwx,g:4301:rwx,g:4302:rwx,g:4303:rwx,g:4304:rwx,m::rwx,o::r-x"},
      {".config whose ACL lets another user write under a mask without write", &config, 0755, 4300, "",
       "u::rwx,u:4242:rwx,g::rwx,m::rwx,o::r-x"},
      {"home whose ACL lets the user and groups of the user's alone write", &home, 0775, 4300, "", mine.c_str()},
      {".config of a group with another member that its ACL keeps from writing", &config, 0775, 4302, "",
       "u::rwx,g::r-x,g:4300:rwx,m::rwx,o::r-x"},
      {"the folder whose ACL lets another user read", &user, 0750, 4300, "", "u::rwx,u:4242:r-x,g::r-x,m::r-x,o::---"},
      {".config of a group with another member, whose ACL lets another user write", &config, 0775, 4302,
       "its group (gid 4302) \"shared\" has the member other; its ACL lets the user (uid 4242) \"other\" write; "
       "\"chmod g-w '",
       "u::rwx,u:4242:rwx,g::rwx,m::rwx,o::r-x"},
      {".config open to all, whose ACL lets another user write", &config, 0777, 4300,
       "its ACL lets the user (uid 4242) \"other\" write; \"chmod o-w '" + Resolved(home) +
           "/.config'\" and \"setfacl -x u:4242 '" + Resolved(home) + "/.config'\" mend it",
       "u::rwx,u:4242:rwx,g::rwx,m::rwx,o::rwx"},
  };
  TempFolder files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config);
    ASSERT_TRUE(SetAcl(home, ACL_TYPE_ACCESS, "u::rwx,g::---,o::---"));
    ASSERT_EQ(chown(home.c_str(), geteuid(), getegid()), 0);
    if (c.folder != &home) {
      ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    }
    if (c.folder == &user) {
      ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
    }
    ASSERT_EQ(chown(c.folder->c_str(), geteuid(), c.group), 0);
    if (c.acl != nullptr) {
      ASSERT_TRUE(SetAcl(*c.folder, ACL_TYPE_ACCESS, c.acl));
    }
    ASSERT_EQ(chmod(c.folder->c_str(), c.mode), 0);
    auto answer = EstablishWithAccounts(files, passwd + c.moreAccounts, c.groupsBefore + group + c.moreGroups);
    if (!answer) GTEST_SKIP() << "no mount namespace here";
    const auto& [folder, problem] = *answer;
    if (c.problem.empty()) {
      EXPECT_EQ(folder, Resolved(home) + "/.config/korvane-brellow");
      EXPECT_EQ(problem, "");
      EXPECT_EQ(FileMode(user), 0700u);
      if (c.folder != &user) {
        EXPECT_EQ(FileMode(*c.folder), c.mode) << "left as the user made it";
      }
    } else {
      EXPECT_EQ(folder, "");
      EXPECT_EQ(problem.rfind("<" + Resolved(*c.folder) + "> ", 0), 0u) << problem;
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_EQ(FileMode(*c.folder), c.mode) << "nothing was changed";
    }
  }
  SetAcl(home, ACL_TYPE_ACCESS, "u::rwx,g::---,o::---");
  chown(home.c_str(), geteuid(), getegid());
}

// A default ACL gives what is made in its folder its entries, under the
// mask the maker's mode allows: the folders made here with mode 0700 let
// nobody else in, and one made as "mkdir -p" makes it, under a umask of
// 002, is refused with the command that mends it.
TEST_F(UserFolderCheckTest, ADefaultAclReachesAFolderAsItsMakerAllows) {
  ASSERT_TRUE(SetAcl(_home.Path(), ACL_TYPE_DEFAULT, "u::rwx,u:4242:rwx,g::r-x,m::rwx,o::---"));
  const std::string made = Resolved(_home.Path()) + "/.config/korvane-brellow";
  std::string problem;
  EXPECT_EQ(UserFolderCheck::Establish(problem), made) << problem;
  EXPECT_EQ(FileMode(Config()), 0700u) << "a mask without write";

  std::filesystem::remove_all(Config());
  ASSERT_EQ(mkdir(Config().c_str(), 0777), 0);
  EXPECT_EQ(UserFolderCheck::Establish(problem), "");
  const std::string config = Resolved(Config());
  EXPECT_EQ(problem.rfind("<" + config + "> can be written by others (mode 0770): its ACL lets the user (uid 4242)", 0),
            0u)
      << problem;
  const std::string mend = "setfacl -x u:4242 '" + config + "'";
  const std::string ending = "; \"" + mend + "\" mends it";
  ASSERT_EQ(problem.size() - problem.rfind(ending), ending.size()) << problem;
  EXPECT_EQ(system(mend.c_str()), 0) << "setfacl, of scripts/install-deps, runs the mend";
  EXPECT_EQ(UserFolderCheck::Establish(problem), made) << problem;
}

// Where a folder's ACL cannot be read, its mode still bounds it: group
// bits without write are a mask without write, under which no entry but
// the owner's may write, so such a folder passes; one whose group bits
// write may have any entry and stays refused.
TEST_F(UserFolderCheckTest, AnAclThatCannotBeReadMattersOnlyWhereItsMaskWrites) {
  const std::string home = Resolved(_home.Path());
  for (int error : {EIO, EACCES, EPERM, ENOSYS}) {
    for (mode_t mode : {0700, 0750, 0755, 0770, 0775}) {
      char trace[64];
      snprintf(trace, sizeof trace, "%s, mode %04o", strerror(error), static_cast<unsigned>(mode));
      SCOPED_TRACE(trace);
      std::filesystem::remove_all(Config());
      ASSERT_EQ(chmod(_home.Path().c_str(), mode), 0);
      auto answer = EstablishInChild([error] { return FailAttributeReads(error); });
      ASSERT_TRUE(answer) << "no seccomp filter here";
      const auto& [folder, problem] = *answer;
      if ((mode & S_IWGRP) == 0) {
        EXPECT_EQ(folder, home + "/.config/korvane-brellow");
        EXPECT_EQ(problem, "");
      } else {
        EXPECT_EQ(folder, "");
        EXPECT_EQ(problem, "<" + home + ">: its ACL cannot be read: " + strerror(error));
      }
    }
  }
}

TEST_F(UserFolderCheckTest, AFolderForALogOfItsOwn) {
  const std::string folder = _home.Path();
  EXPECT_TRUE(UserFolderCheck::IsUsersUnshared(folder));
  chmod(folder.c_str(), 0755);
  EXPECT_TRUE(UserFolderCheck::IsUsersUnshared(folder)) << "others may read it";
  chmod(folder.c_str(), 0757);
  EXPECT_FALSE(UserFolderCheck::IsUsersUnshared(folder));
  ASSERT_TRUE(SetAcl(folder, ACL_TYPE_ACCESS, "u::rwx,u:4242:rwx,g::r-x,m::rwx,o::r-x"));
  EXPECT_FALSE(UserFolderCheck::IsUsersUnshared(folder)) << "another user in its ACL";
  chmod(folder.c_str(), 0755);
  EXPECT_TRUE(UserFolderCheck::IsUsersUnshared(folder)) << "his entry masked";
  ASSERT_TRUE(SetAcl(folder, ACL_TYPE_ACCESS, "u::rwx,g::---,o::---"));
  const std::string link = _elsewhere.Path() + "/link";
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  EXPECT_FALSE(UserFolderCheck::IsUsersUnshared(link));
  EXPECT_FALSE(UserFolderCheck::IsUsersUnshared(folder + "/gone"));
  if (geteuid() != 0) return;
  ASSERT_EQ(chown(folder.c_str(), 4242, 4242), 0);
  EXPECT_FALSE(UserFolderCheck::IsUsersUnshared(folder));
  chown(folder.c_str(), 0, 0);
}

}  // namespace
