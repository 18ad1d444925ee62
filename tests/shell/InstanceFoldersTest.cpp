/*
 * Tests where InstanceFolders puts the single-instance lock and the socket, with HOME pointed at a
 * temporary folder and XDG_RUNTIME_DIR cleared for each test, and both put back afterwards. The
 * lock is expected in the user's own configuration folder, created or narrowed to mode 0700,
 * followed through a link and pinned once ConfigManager keeps a folder. An empty answer is
 * expected when that folder is missing, not a folder, or someone else's. The socket is expected in
 * the runtime folder only when that folder is an absolute, existing and private path that is not a
 * link, and beside the lock otherwise.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/config/ConfigManager.h"
#include "app/shell/InstanceFolders.h"
#include "tests/support/TempFolder.h"

namespace {

// realpath allocates its result, which is freed here; a path that does not resolve gives an empty
// string.
std::string Resolved(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string result = resolved != nullptr ? resolved : "";
  free(resolved);
  return result;
}

class InstanceFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // qgetenv gives a null array for an unset variable, which Restore uses to unset it again
    // rather than set it to empty.
    _savedHome = qgetenv("HOME");
    _savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("HOME", QByteArray::fromStdString(_home.Path()));
    qunsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    Restore("HOME", _savedHome);
    Restore("XDG_RUNTIME_DIR", _savedRuntime);
  }
  static void Restore(const char* name, const QByteArray& value) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  // Compared after resolving, since the lock folder comes back as a resolved path, as the link
  // case below shows.
  std::string UserFolder() const { return Resolved(_home.Path()) + "/.config/korvane-brellow"; }
  static std::string LockFolder() { return InstanceFolders::LockFolder().toStdString(); }

  TempFolder _home;
  TempFolder _runtime;
  QByteArray _savedHome;
  QByteArray _savedRuntime;
};

// Every start of the user, whatever its session says, takes the lock in
// the same folder, which the user alone controls.
TEST_F(InstanceFoldersTest, TheLockIsInTheUsersOwnConfigurationFolder) {
  EXPECT_EQ(LockFolder(), UserFolder());
  // Asking for the lock folder created the missing folders, each with mode 0700.
  EXPECT_EQ(FileMode(UserFolder()), 0700u);
  EXPECT_EQ(FileMode(_home.Path() + "/.config"), 0700u);
  chmod(_runtime.Path().c_str(), 0700);
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(_runtime.Path()));
  EXPECT_EQ(LockFolder(), UserFolder()) << "the same with a runtime folder";

  // Widened to 0755, the folder is narrowed back to 0700 by the next lookup.
  chmod(UserFolder().c_str(), 0755);
  EXPECT_EQ(LockFolder(), UserFolder());
  EXPECT_EQ(FileMode(UserFolder()), 0700u) << "narrowed";

  // A configuration folder that leads elsewhere is taken where it leads.
  const std::string target = _home.Path() + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  // The empty real folder is removed so the link can take its name.
  rmdir(UserFolder().c_str());
  ASSERT_EQ(symlink(target.c_str(), UserFolder().c_str()), 0);
  EXPECT_EQ(LockFolder(), Resolved(target));

  // Once start-up kept the folder, the lock stays with the preferences and
  // the log there, whatever the environment says later.
  ConfigManager::KeepUserFolder(Resolved(target));
  qunsetenv("HOME");
  EXPECT_EQ(LockFolder(), Resolved(target));
  ConfigManager::KeepUserFolder("");
  EXPECT_EQ(LockFolder(), "");
}

TEST_F(InstanceFoldersTest, NoLockFolderWhereAnotherCouldHaveIt) {
  const std::string config = _home.Path() + "/.config";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool rootOnly;
  } cases[] = {
      {"no HOME", []() { qunsetenv("HOME"); }, false},
      {"HOME missing", [this]() { qputenv("HOME", QByteArray::fromStdString(_home.Path() + "/gone")); }, false},
      {"a file in its place",
       [&]() {
         mkdir(config.c_str(), 0700);
         std::ofstream(config + "/korvane-brellow") << "a file";
       },
       false},
      {"another user's folder",
       [&]() {
         mkdir(config.c_str(), 0700);
         mkdir((config + "/korvane-brellow").c_str(), 0777);
         ASSERT_EQ(chown((config + "/korvane-brellow").c_str(), 4242, 4242), 0);
       },
       true},
      {"a link to another user's folder",
       [&]() {
         mkdir(config.c_str(), 0700);
         ASSERT_EQ(chown(_runtime.Path().c_str(), 4242, 4242), 0);
         ASSERT_EQ(symlink(_runtime.Path().c_str(), (config + "/korvane-brellow").c_str()), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that hand a folder to uid 4242 need chown rights, so they run only as root.
    if (c.rootOnly && geteuid() != 0) continue;
    // Each case starts from the real HOME and no .config, so earlier cases leave nothing behind.
    qputenv("HOME", QByteArray::fromStdString(_home.Path()));
    std::filesystem::remove_all(config);
    c.prepare();
    EXPECT_EQ(LockFolder(), "");
  }
}

TEST_F(InstanceFoldersTest, TheSocketIsInAPrivateRuntimeFolderElseBesideTheLock) {
  const QString lockFolder("/lock/folder");
  // A private runtime folder is used as is; each case below breaks one condition and gets the lock
  // folder back instead.
  chmod(_runtime.Path().c_str(), 0700);
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(_runtime.Path()));
  EXPECT_EQ(InstanceFolders::SocketFolder(lockFolder).toStdString(), _runtime.Path());

  TempFolder linked;
  const std::string link = linked.Path() + "/runtime";
  ASSERT_EQ(symlink(_runtime.Path().c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"unset", []() { qunsetenv("XDG_RUNTIME_DIR"); }},
      {"empty", []() { qputenv("XDG_RUNTIME_DIR", ""); }},
      {"relative", []() { qputenv("XDG_RUNTIME_DIR", "runtime"); }},
      {"missing", [this]() { qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(_runtime.Path() + "/gone")); }},
      {"a link", [&]() { qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(link)); }},
      {"open to others",
       [this]() {
         chmod(_runtime.Path().c_str(), 0755);
         qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(_runtime.Path()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    EXPECT_EQ(InstanceFolders::SocketFolder(lockFolder), lockFolder);
  }
  // The open-to-others case left the folder at 0755: SocketFolder turns it down without changing
  // its mode.
  EXPECT_EQ(FileMode(_runtime.Path()), 0755u) << "a runtime folder is not the program's to narrow";
}

}  // namespace
