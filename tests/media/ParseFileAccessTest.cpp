#include <gtest/gtest.h>

#include <atomic>

#include "Shared/QelPort/QelPortCpp.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;

namespace {

// Sees every path the port layer resolves and releases; can refuse the
// n-th resolution, as a file that vanishes or cannot be opened would.
class CountingHook : public _Port_FileDereferencer {
 public:
  bool Resolve(const QelFilePath& path, QelFilePath* resolved) override {
    if (++resolves == failAt) return false;
    *resolved = path;
    return true;
  }
  void Release(const QelFilePath&, bool) override { ++releases; }
  void FreePathList(QelFilePath*, size_t) override {}
  bool GetFileInfo(const QelUtf8String& path, time_t*, time_t*, _Port_uint64* size) override {
    return _Port_GetFileInfo(path.GetBytes(), nullptr, nullptr, size) == 0;
  }

  std::atomic<int> resolves{0};
  std::atomic<int> releases{0};
  int failAt = -1;
};

CountingHook& Hook() {
  static CountingHook* hook = [] {
    auto* h = new CountingHook;
    _Port_InstallFileDereferencer(h);
    return h;
  }();
  return *hook;
}

}  // namespace

// Every file a parse opens is closed exactly once, and the content hash is
// its last read of the file; when that read fails, the parse fails with a
// reason instead of leaving the file without an identity.
TEST(ParseFileAccess, HashThatCannotBeComputedFailsTheParse) {
  ExpectedErrors expected({"for its content hash", "No content hash for file: "});
  const char* fixtures[] = {"id3v23.mp3", "aac-m4a.m4a", "tone-nomd5.flac", "tone-picture.ogg"};
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    CountingHook& hook = Hook();
    hook.failAt = -1;
    hook.resolves = 0;
    hook.releases = 0;
    const Parsed clean = ParseFixture(fixture);
    ASSERT_TRUE(clean.result);
    ASSERT_FALSE(clean.music().md5Hash.empty());
    EXPECT_EQ(hook.releases.load(), hook.resolves.load());

    const int lastOpen = hook.resolves;
    hook.resolves = 0;
    hook.releases = 0;
    hook.failAt = lastOpen;
    TraceCapture capture;
    const Parsed failed = ParseFixture(fixture);
    hook.failAt = -1;
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.reason, ERROR_REASON_OPEN_FAILED);
    EXPECT_TRUE(failed.music().parsed);
    EXPECT_EQ(capture.Count("No content hash for file: "), 1u);
  }
}
