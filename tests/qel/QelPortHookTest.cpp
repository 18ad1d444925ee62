#include "Shared/QelPort/QelPortCpp.h"
#include "Shared/QelPort/DereferencedFilePath.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Maps paths under "virtual:" onto a real folder and records releases.
class RedirectingHook : public _Port_FileDereferencer {
 public:
  explicit RedirectingHook(std::string root) : _root(std::move(root)) {}

  bool Resolve(const QelFilePath& path, QelFilePath* resolved) override {
    std::string text = path.GetBytes();
    if (text.rfind("virtual:", 0) != 0) return false;
    *resolved = QelFilePath(_root + "/" + text.substr(8));
    return true;
  }
  void Release(const QelFilePath& path, bool releaseFlag) override {
    released.push_back(std::string(path.GetBytes()) + (releaseFlag ? " true" : " false"));
  }
  void FreePathList(QelFilePath*, size_t) override {}
  bool GetFileInfo(const QelUtf8String& path, time_t*, time_t*, _Port_uint64* size) override {
    QelFilePath resolved;
    if (!Resolve(QelFilePath(path), &resolved)) return false;
    return _Port_GetFileInfo(resolved.GetBytes(), nullptr, nullptr, size) == 0;
  }

  std::vector<std::string> released;

 private:
  std::string _root;
};

// Runs `checks` and ends the process: status 0 when they all held, 1 with
// each failure on stderr otherwise (a child's failures reach its parent only
// through what it prints).
[[noreturn]] void CheckAndExit(void (*checks)()) {
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
    checks();
  }
  for (int i = 0; i < failures.size(); ++i) std::cerr << failures.GetTestPartResult(i) << std::endl;
  std::_Exit(failures.size() == 0 ? 0 : 1);
}

void CheckEveryPathGoesThroughTheHook() {
  TempFolder folder;
  const std::string root = folder.Path();
  // Never destroyed: once installed, a hook stays for the life of the process.
  auto* hook = new RedirectingHook(root);
  RedirectingHook second(root);
  TraceCapture capture;
  _Port_InstallFileDereferencer(hook);
  _Port_InstallFileDereferencer(&second);
  EXPECT_EQ(capture.Count("Installing file dereferencer"), 1u);
  EXPECT_EQ(capture.Count("Attempted to install a dereferencer, but one is already installed"), 1u);

  FILE* file = OpenTrackedFile(QelFilePath("virtual:song.txt"), PORT_MODE_WRITE, PORT_FILE_KIND_DEFAULT);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(GetTrackedFilePath(file).GetBytes(), "virtual:song.txt");
  fputs("abc", file);
  EXPECT_EQ(CloseTrackedFile(file, true), 0);
  EXPECT_EQ(hook->released, std::vector<std::string>{"virtual:song.txt true"});

  _Port_uint64 size = 0;
  EXPECT_EQ(GetFilePathInfo(QelUtf8String("virtual:song.txt"), nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(OpenTrackedFile(QelFilePath(root + "/song.txt"), PORT_MODE_READ, 1), nullptr);

  {
    DereferencedFilePath path(QelUtf8String("virtual:song.txt"), true);
    EXPECT_EQ(std::string(path.GetPath().GetBytes()), root + "/song.txt");
  }
  EXPECT_EQ(hook->released.size(), 2u);
  EXPECT_EQ(hook->released.back(), "virtual:song.txt true");

  // The error watch does not follow a child process: the refused second hook
  // is the one error allowed.
  size_t errors = 0;
  for (const TraceCapture::Record& record : capture.Records()) errors += record.level >= 3;
  EXPECT_EQ(errors, 1u);
}

}  // namespace

// The hook is process-wide and cannot be taken back, so it is installed
// only in a process of its own: the tests that follow in this program must
// find the port layer as the program has it, without a hook.
TEST(QelPortHook, EveryPathGoesThroughAnInstalledHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckAndExit(CheckEveryPathGoesThroughTheHook), testing::ExitedWithCode(0), "");

  QelFilePath resolved;
  EXPECT_TRUE(_Port_DereferenceFilePath(QelFilePath("virtual:song.txt"), &resolved));
  EXPECT_STREQ(resolved.GetBytes(), "virtual:song.txt");
}
