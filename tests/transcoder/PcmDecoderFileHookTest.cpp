/*
 * Checks that each of five decoders opens its file through the installed file dereferencer and
 * releases as many paths as it resolved. FixtureHook maps paths under "/hooked/" to fixtures and
 * counts resolves and releases atomically. Hook installs a single instance on first use. The test
 * resets the counters before each decoder and compares them after that decoder is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "MusicTranscoder/PcmDecoder.h"
#include "MusicTranscoder/PcmDecoderAac.h"
#include "MusicTranscoder/PcmDecoderAlac.h"
#include "MusicTranscoder/PcmDecoderFlac.h"
#include "MusicTranscoder/PcmDecoderMp3.h"
#include "MusicTranscoder/PcmDecoderOgg.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "tests/support/MediaTestFiles.h"

namespace {

const char kHooked[] = "/hooked/";

// The file hook of a program whose paths are names of its own: only a path
// under "/hooked/" exists, as the fixture of that name. Counts what it
// resolves and releases.
class FixtureHook : public _Port_FileDereferencer {
 public:
  bool Resolve(const QelFilePath& path, QelFilePath* resolved) override {
    const std::string text = path.GetBytes();
    // rfind from position 0 can only match at the very start, so this is a prefix test; any other
    // path is left unresolved.
    if (text.rfind(kHooked, 0) != 0) return false;
    ++resolves;
    *resolved = QelFilePath(mediatest::FixturePath(text.substr(sizeof kHooked - 1)).c_str());
    return true;
  }
  void Release(const QelFilePath&, bool) override { ++releases; }
  void FreePathList(QelFilePath*, size_t) override {}
  // Reports no file information for any path.
  bool GetFileInfo(const QelUtf8String&, time_t*, time_t*, _Port_uint64*) override { return false; }

  std::atomic<int> resolves{0};
  std::atomic<int> releases{0};
};

FixtureHook& Hook() {
  // The lambda runs only on the first call, so the hook is installed once and later calls return
  // the same object, which is never deleted.
  static FixtureHook* hook = [] {
    auto* h = new FixtureHook;
    _Port_InstallFileDereferencer(h);
    return h;
  }();
  return *hook;
}

}  // namespace

// Every decoder opens its file through the program's file hook, and gives
// back what it resolved once it is done with the file.
TEST(PcmDecoderFileHook, EveryDecoderOpensItsFileThroughTheHook) {
  const struct {
    const char* fixture;
    std::unique_ptr<PcmDecoder> (*make)(const QelFilePath& path);
  } cases[] = {
      {"aac-m4a.m4a",
       [](const QelFilePath& p) -> std::unique_ptr<PcmDecoder> {
         return std::make_unique<PcmDecoderAac>(p, 0, 2, 44100, 0, 0);
       }},
      {"alac-stereo16.m4a",
       [](const QelFilePath& p) -> std::unique_ptr<PcmDecoder> {
         return std::make_unique<PcmDecoderAlac>(p, 0, 2, 44100, 0, 0);
       }},
      {"tone.flac",
       [](const QelFilePath& p) -> std::unique_ptr<PcmDecoder> {
         return std::make_unique<PcmDecoderFlac>(p, 0, 1, 8000, 0, 0);
       }},
      {"tone.ogg",
       [](const QelFilePath& p) -> std::unique_ptr<PcmDecoder> {
         return std::make_unique<PcmDecoderOgg>(p, 0, 1, 8000, 0, 0);
       }},
      {"tone.mp3",
       [](const QelFilePath& p) -> std::unique_ptr<PcmDecoder> {
         return std::make_unique<PcmDecoderMp3>(p, 0, 1, 44100, 0, 0);
       }},
  };
  FixtureHook& hook = Hook();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    hook.resolves = 0;
    hook.releases = 0;
    {
      // The decoder lives in this block so it is destroyed, and its releases done, before the
      // counts are compared below.
      std::unique_ptr<PcmDecoder> decoder = c.make(QelFilePath((std::string(kHooked) + c.fixture).c_str()));
      ASSERT_TRUE(decoder->Init(0, 128));
      // The first wait returning 1 and then a buffer of more than zero samples shows the resolved
      // file really was read.
      EXPECT_EQ(decoder->WaitForUpdate(), 1);
      int count = 0;
      decoder->GetPcmBuffer(count);
      EXPECT_GT(count, 0);
      EXPECT_GE(hook.resolves.load(), 1);
    }
    EXPECT_EQ(hook.releases.load(), hook.resolves.load());
  }
}
