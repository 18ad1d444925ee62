#include <gtest/gtest.h>

#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/CountingFileHook.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

using namespace parsetest;

// Every file a parse opens is closed exactly once, and the content hash is
// its last read of the file; when that read fails, the parse fails with a
// reason instead of leaving the file without an identity.
TEST(ParseFileAccess, HashThatCannotBeComputedFailsTheParse) {
  ExpectedErrors expected({"for its content hash", "No content hash for file: "});
  const char* fixtures[] = {"id3v23.mp3", "aac-m4a.m4a", "tone-nomd5.flac", "tone-picture.ogg"};
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    CountingFileHook& hook = CountingFileHook::Installed();
    hook.Reset();
    const Parsed clean = ParseFixture(fixture);
    ASSERT_TRUE(clean.result);
    ASSERT_FALSE(clean.music().md5Hash.empty());
    EXPECT_EQ(hook.releases.load(), hook.resolves.load());

    const int lastOpen = hook.resolves;
    hook.Reset();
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
