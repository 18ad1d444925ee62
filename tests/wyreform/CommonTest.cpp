/*
 * Checks the runtime's common support: log records and their unit names, silencers, swapping the
 * log handler, the default handler's output line, fatal CHECKs, version checks, shutdown
 * callbacks, closures and UTF-8 validation. Each log test reads the records that
 * WyreformLogCapture gathers. The tests that must abort or exit run inside EXPECT_DEATH or
 * EXPECT_EXIT, so their process state does not reach the other tests.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "korvane/wyreform/stubs/common.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/WyreformLogCapture.h"

namespace {

namespace wf = korvane::wyreform;

TEST(WyreformLog, RecordsCarryLevelUnitLineAndText) {
  WyreformLogCapture log;
  WYREFORM_LOG(WARNING) << "value " << -5 << ' ' << 7u << ' ' << 1.5 << ' ' << std::string("s");
  ASSERT_EQ(1u, log.Records().size());
  EXPECT_EQ(wf::LOGLEVEL_WARNING, log.Records()[0].level);
  EXPECT_EQ("value -5 7 1.5 s", log.Records()[0].message);
  // A record raised outside the runtime keeps its whole path.
  EXPECT_NE(std::string::npos, log.Records()[0].file.find("CommonTest.cpp"));
  // LogUnitName keeps the path from "korvane/" on and drops the extension, for both an absolute
  // path and one that starts with "./".
  EXPECT_EQ("korvane/wyreform/io/coded_stream",
            wf::internal::LogUnitName("/src/korvane/wyreform/io/coded_stream.cc"));
  EXPECT_EQ("korvane/wyreform/repeated_field",
            wf::internal::LogUnitName("./korvane/wyreform/repeated_field.h"));
}

TEST(WyreformLog, SilencersDropAllButFatal) {
  WyreformLogCapture log;
  // The single ERROR that gets past the silencer is announced to ExpectedErrors by its text.
  ExpectedErrors expected("printed");
  {
    wf::LogSilencer silencer;
    // Inside the silencer's scope this ERROR is dropped; once the silencer is destroyed, logging
    // resumes.
    WYREFORM_LOG(ERROR) << "dropped";
  }
  WYREFORM_LOG(ERROR) << "printed";
  ASSERT_EQ(1u, log.Records().size());
  EXPECT_EQ("printed", log.Records()[0].message);
}

TEST(WyreformLog, SetLogHandlerReturnsThePreviousHandler) {
  // The test programs' error watch has put its own handler in the default's place.
  wf::LogHandler* watch = wf::SetLogHandler(&wf::internal::DefaultLogHandler);
  // Installing NULL returns the default handler put in one line above. Putting it back then
  // returns the NULL.
  wf::LogHandler* original = wf::SetLogHandler(NULL);
  EXPECT_EQ(&wf::internal::DefaultLogHandler, original);
  EXPECT_EQ(nullptr, wf::SetLogHandler(original));
  // The last swap returns the default and puts the error watch back, so later tests still have it.
  EXPECT_EQ(original, wf::SetLogHandler(watch));
}

TEST(WyreformLog, DefaultHandlerWritesOneLineToStandardError) {
  // Buffered output is flushed first so that none of it lands in the temporary file.
  fflush(stderr);
  char path[] = "/tmp/wyreform-stderr-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  wf::internal::DefaultLogHandler(wf::LOGLEVEL_WARNING, "F", 7, "T");
  dup2(saved, STDERR_FILENO);
  close(saved);
  char buffer[64] = {0};
  // pread from offset 0 rereads what was written through the shared descriptor. The buffer keeps
  // one byte for the NUL that STREQ needs.
  ssize_t n = pread(fd, buffer, sizeof(buffer) - 1, 0);
  close(fd);
  unlink(path);
  ASSERT_GT(n, 0);
  EXPECT_STREQ("libwyreform WARNING F:7] T\n", buffer);
}

TEST(WyreformLogDeathTest, FatalRecordsReachTheHandlerEvenWhenSilencedThenAbort) {
  EXPECT_DEATH(
      {
        wf::LogSilencer silencer;
        WYREFORM_CHECK_GE(-1, 0) << "extra";
      },
      "libwyreform FATAL .*CommonTest.cpp:[0-9]+\\] CHECK failed: \\(-1\\) >= \\(0\\): extra");
}

TEST(WyreformVersion, MismatchesAreFatal) {
  wf::internal::VerifyVersion(2003000, 2003000, "download.pb");
  // 2003000 prints as 2.3.0: the millions, then the thousands, then the rest.
  EXPECT_EQ("2.3.0", wf::internal::VersionString(2003000));
  // The installed runtime reports 2.3.0. Requiring 2.4.0 of it is fatal, and so is code built
  // against headers of 2.2.0.
  EXPECT_DEATH(wf::internal::VerifyVersion(2003000, 2004000, "x.pb"),
               "This program requires version 2.4.0 of the Wyreform runtime library, but the "
               "installed version is 2.3.0.  Please update your library.  If you compiled the "
               "program yourself, make sure that your headers are from the same version of "
               "Wyreform as your link-time library.  \\(Version verification failed in "
               "\"x.pb\".\\)");
  EXPECT_DEATH(wf::internal::VerifyVersion(2002000, 2003000, "x.pb"),
               "libwyreform FATAL korvane/wyreform/stubs/common:[0-9]+\\] This program was "
               "compiled against version 2.2.0 of the Wyreform runtime library, which is not "
               "compatible with the installed version \\(2.3.0\\)");
}

int g_calls = 0;
std::string g_order;
void First() { g_order += "1"; }
void Second() { g_order += "2"; }

TEST(WyreformShutdown, RunsOnceInRegistrationOrder) {
  // Runs in a child process, so the callbacks and the shutdown do not touch this process. The exit
  // code is 0 only if each callback ran once, in the order registered.
  EXPECT_EXIT(
      {
        wf::OnShutdown(&First);
        wf::OnShutdown(&Second);
        wf::ShutdownWyreformLibrary();
        wf::ShutdownWyreformLibrary();
        // Logging still works after the list and its mutexes are gone.
        WYREFORM_LOG(INFO) << "after";
        exit(g_order == "12" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  (void)g_calls;
}

TEST(WyreformClosure, SelfDeletingCallbackRunsOnce) {
  // runs is static so the capture-less lambdas can reach it without capturing anything.
  static int runs = 0;
  wf::Closure* callback = wf::NewCallback([] { ++runs; });
  callback->Run();
  EXPECT_EQ(1, runs);
  // The permanent callback survives each Run and is freed by the unique_ptr; it runs twice,
  // bringing the count to 3.
  std::unique_ptr<wf::Closure> permanent(wf::NewPermanentCallback([] { ++runs; }));
  permanent->Run();
  permanent->Run();
  EXPECT_EQ(3, runs);
}

// --- UTF-8 ---

template <size_t N>
std::string S(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

TEST(WyreformUtf8, WellFormedSequencesOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The invalid rows cover overlong encodings, surrogate code points, values past U+10FFFF, a lone
  // continuation byte and a sequence cut short at the end.
  const Case cases[] = {
      {"", true},
      {S("\x00"), true},
      {S("\xc2\x80"), true},
      {S("\xdf\xbf"), true},
      {S("\xe0\xa0\x80"), true},
      {S("\xed\x9f\xbf"), true},
      {S("\xef\xbf\xbf"), true},
      {S("\xef\xbf\xbe"), true},  // a noncharacter is still well formed
      {S("\xf0\x90\x80\x80"), true},
      {S("\xf4\x8f\xbf\xbf"), true},
      {S("\xc0\x80"), false},
      {S("\xc1\xbf"), false},
      {S("\xe0\x80\x80"), false},
      {S("\xe0\x9f\x80"), false},
      {S("\xf0\x80\x80\x80"), false},
      {S("\xf0\x8f\x80\x80"), false},
      {S("\xf4\x90\x80\x80"), false},
      {S("\xf5\x80\x80\x80"), false},
      {S("\x80"), false},
      {S("\xed\xa0\x80"), false},
      {S("\xed\xbf\xbf"), false},
      {S("caf\xc3\xa9 \xc2"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(c.valid, wf::internal::IsStructurallyValidUTF8(c.bytes.data(), c.bytes.size()));
  }
}

TEST(WyreformUtf8, LongTextsAtEveryAlignmentStayInsideTheirBytes) {
  // Exact-size heap copies: the sanitizer build catches any read past them.
  const std::string text = "tab\tnew\nline, plain ASCII and then \xc3\xa9 and more ASCII text";
  for (size_t offset = 0; offset < 8; offset++) {
    for (size_t length = 0; length + offset <= text.size(); length += 3) {
      // Each copy is exactly length bytes on the heap, including zero. The sanitizer build flags
      // any read past its end.
      std::unique_ptr<char[]> copy(new char[length]);
      memcpy(copy.get(), text.data() + offset, length);
      const std::string piece = text.substr(offset, length);
      // Offsets stay below 8, and the two-byte sequence begins at index 35. So a piece can only be
      // invalid by ending right after its 0xc3 lead byte.
      const bool cut_inside = piece.size() > 0 && static_cast<unsigned char>(piece.back()) == 0xc3;
      EXPECT_EQ(!cut_inside, wf::internal::IsStructurallyValidUTF8(copy.get(), length))
          << offset << " " << length;
    }
  }
}

}  // namespace
