#include "app/config/UserFolderCheck.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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
      {"HOME writable by its group", [&] { chmod(home.c_str(), 0775); },
       "<" + Resolved(home) + "> can be written by others (mode 0775)", false},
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

TEST_F(UserFolderCheckTest, AFolderForALogOfItsOwn) {
  const std::string folder = _home.Path();
  EXPECT_TRUE(UserFolderCheck::IsUsersUnshared(folder));
  chmod(folder.c_str(), 0755);
  EXPECT_TRUE(UserFolderCheck::IsUsersUnshared(folder)) << "others may read it";
  chmod(folder.c_str(), 0775);
  EXPECT_FALSE(UserFolderCheck::IsUsersUnshared(folder));
  chmod(folder.c_str(), 0700);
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
