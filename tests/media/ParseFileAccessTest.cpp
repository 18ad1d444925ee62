#include <gtest/gtest.h>

#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/CountingFileHook.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;

// Every file a parse opens is closed exactly once, and an MP3 file is
// opened once for its whole parse. The content hash is the last read of the
// file: when the open it reads through fails, the parse fails with a reason
// that has the file looked at again instead of leaving it without an
// identity.
TEST(ParseFileAccess, HashThatCannotBeComputedFailsTheParse) {
  ExpectedErrors expected({"for its content hash", "No content hash for file: ", "Unable to open file "});
  const struct {
    const char* fixture;
    bool openedOnce;
    const char* failure;
  } cases[] = {
      {"id3v23.mp3", true, "Unable to open file "},
      {"aac-m4a.m4a", false, "No content hash for file: "},
      {"tone-nomd5.flac", false, "No content hash for file: "},
      {"tone-picture.ogg", false, "No content hash for file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    CountingFileHook& hook = CountingFileHook::Installed();
    hook.Reset();
    const Parsed clean = ParseFixture(c.fixture);
    ASSERT_TRUE(clean.result);
    ASSERT_FALSE(clean.music().md5Hash.empty());
    EXPECT_EQ(hook.releases.load(), hook.resolves.load());
    if (c.openedOnce) {
      EXPECT_EQ(hook.resolves.load(), 1);
    }

    const int lastOpen = hook.resolves;
    hook.Reset();
    hook.failAt = lastOpen;
    TraceCapture capture;
    const Parsed failed = ParseFixture(c.fixture);
    hook.failAt = -1;
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.reason, ERROR_REASON_OPEN_FAILED);
    EXPECT_TRUE(failed.music().parsed);
    EXPECT_EQ(capture.Count(c.failure), 1u);
  }
}
