/*
 * Tests the run-time values ConfigManager keeps in memory: bandwidth caps combined from the
 * service's and the user's limits, pauses that count down on their own, identifiers replaced while
 * other threads read them, and override getters that forward to the store. Most tests use a
 * fixture that opens only the preference store. The Init tests instead fork a child, because Init
 * sets up the process-wide logger, and read the child's exit status and log file.
 */
#include "app/config/ConfigManager.h"
#include "app/config/OverrideKeys.h"
#include "messages/upload.pb.h"
#include "tests/config/Sha1Hex.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using wireless_pellis_zephrin::OverrideConfigValue;
using wireless_pellis_zephrin::OverrideConfigValueCollection;

const int kMedium = OverrideConfigValue::MEDIUM_PRIORITY;

// A configuration object on a fresh preference store, without the rest of Init.
class RuntimeValuesTest : public ::testing::Test {
 protected:
  // The user folder is set before the preference store is opened, and defaults are applied
  // afterwards, so the getters below report the built-in figures.
  RuntimeValuesTest() {
    _config.setUserFolder(_folder.Path().c_str());
    _config.initUserPreferences();
    _config.setPreferenceDefaults();
  }

  TempFolder _folder;
  ConfigManager _config;
};

// The expected cap is the smaller of the service's and the user's limits, held to at most 20000. A
// negative service limit counts as 20000 and a negative user limit is ignored. For example, 500
// and 300 give 300, 25000 with no user limit gives 20000, and a service limit of 0 stops uploads
// at 0.
TEST_F(RuntimeValuesTest, UploadCap) {
  struct Row {
    int service;
    int user;
    unsigned cap;
  } rows[] = {
      {500, INT_MAX, 500}, {0, INT_MAX, 0},   {25000, INT_MAX, 20000}, {-1, INT_MAX, 20000},
      {500, 300, 300},     {500, -5, 500},    {20000, 20001, 20000},   {19999, 20000, 19999},
  };
  EXPECT_EQ(_config.GetEffectiveUploadBandwidthKbps(), 20000u) << "nothing set by the service or the user";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.service) + "/" + std::to_string(row.user));
    _config.SetServerUploadBandwidthKbps(row.service);
    _config.SetUserAllowedBandwidthKbps(row.user);
    EXPECT_EQ(_config.GetEffectiveUploadBandwidthKbps(), row.cap);
  }
}

// The combined cap is divided by the download thread count using integer division. For example,
// 6000 over 3 threads is 2000, a missing service limit gives 20000 over 4, which is 5000, and
// 20000 over 3 is 6666. A missing, zero, negative or unparsable thread count divides by one.
TEST_F(RuntimeValuesTest, DownloadCapIsSharedAmongTheThreads) {
  struct Row {
    int service;
    int user;
    const char* threads;  // null: not set
    unsigned cap;
  } rows[] = {
      {20000, 6000, "3", 2000}, {20000, 6000, nullptr, 6000}, {-1, INT_MAX, "4", 5000},
      {300, 6000, "2", 150},    {20000, -5, "3", 6666},
      // Fewer than one thread counts as one.
      {20000, 6000, "0", 6000}, {20000, 6000, "-2", 6000},    {20000, 6000, "none", 6000},
  };
  EXPECT_EQ(_config.GetEffectiveDownloadBandwidthPerThreadKbps(), 20000u);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.service) + "/" + std::to_string(row.user) + "/" +
                 (row.threads ? row.threads : "-"));
    // A fresh object for each row, so that a thread count set in one row cannot carry into a later
    // row that leaves it unset.
    ConfigManager config;
    config.setUserFolder(_folder.Path().c_str());
    config.initUserPreferences();
    config.setPreferenceDefaults();
    config.SetServerDownloadBandwidthKbps(row.service);
    config.SetUserAllowedDownloadBandwidthKbps(row.user);
    if (row.threads) config.SetOverrideConfigString("MusicDownloadThreads", "1", row.threads, kMedium);
    EXPECT_EQ(config.GetEffectiveDownloadBandwidthPerThreadKbps(), row.cap);
  }
}

TEST_F(RuntimeValuesTest, ValuesInMemory) {
  // Built-in figures before any service reply arrives.
  EXPECT_EQ(_config.GetTrackSizeLimitMb(), 1000);
  EXPECT_EQ(_config.GetServerUploadBandwidthKbps(), 20000);
  EXPECT_EQ(_config.GetServerDownloadBandwidthKbps(), 20000);
  _config.SetScanFailureCount(5);
  _config.IncrementScanFailureCount();
  EXPECT_EQ(_config.GetScanFailureCount(), 6);

  // The user's pause is set on one thread and read on others.
  std::thread setter([this] {
    _config.SetUserUploadsPaused(true);
    _config.SetUserDownloadsPaused(true);
  });
  // Joining orders the writes before the reads, so this checks that the values cross threads
  // rather than checking timing.
  setter.join();
  EXPECT_TRUE(_config.GetUserUploadsPaused());
  EXPECT_TRUE(_config.GetUserDownloadsPaused());

  QelUtf8String text("old");
  // With no password stored, the passed text is emptied rather than left as "old".
  _config.GetPassword(text);
  EXPECT_EQ(text.GetSizeInBytes(), 0u);
  ASSERT_TRUE(_config.SetSystemPrettyName(QelUtf8String("Kitchen laptop")));
  _config.GetSystemPrettyName(text);
  EXPECT_STREQ(text.GetBytes(), "Kitchen laptop");
}

// The service's pauses count down by themselves, and no reply can order
// one longer than a day or make the deadline overflow.
TEST_F(RuntimeValuesTest, ServicePausesEnd) {
  // Requested pause seconds are clamped to between 0 and 86400, so INT_MAX is held as one day and
  // cannot overflow a deadline.
  struct Row {
    int asked;
    int held;
  } rows[] = {{0, 0}, {-60, 0}, {90, 90}, {86400, 86400}, {86401, 86400}, {INT_MAX, 86400}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.asked);
    _config.SetServerUploadPauseSeconds(row.asked);
    _config.SetServerDownloadPauseSeconds(row.asked);
    EXPECT_EQ(_config.GetServerUploadPauseSeconds(), row.held);
    EXPECT_EQ(_config.GetServerDownloadPauseSeconds(), row.held);
  }

  _config.SetServerUploadPauseSeconds(1);
  _config.SetServerDownloadPauseSeconds(0);
  EXPECT_EQ(_config.GetServerUploadPauseSeconds(), 1);
  EXPECT_EQ(_config.GetServerDownloadPauseSeconds(), 0);
  // Polls for at most 40 × 50 ms, or two seconds, so that a one-second pause has time to expire.
  for (int i = 0; i < 40 && _config.GetServerUploadPauseSeconds() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(_config.GetServerUploadPauseSeconds(), 0) << "a one-second pause still runs after two seconds";
}

TEST_F(RuntimeValuesTest, IdentifiersReplacedWhileOthersReadThem) {
  // The two lengths differ, 64 and 200, so a read that mixed the old and new values would match
  // neither.
  const std::string first(64, 'a'), second(200, 'b');
  _config.SetMachineIdentifier(QelUtf8String(first));
  std::atomic<bool> stop(false);
  std::atomic<int> bad(0);
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      QelUtf8String value;
      while (!stop) {
        _config.GetMachineIdentifier(value);
        std::string text(value.GetBytes(), value.GetSizeInBytes());
        // Each read must be one whole value, never part of each.
        if (text != first && text != second) ++bad;
      }
    });
  for (int i = 0; i < 20000; ++i) _config.SetMachineIdentifier(QelUtf8String(i % 2 ? second : first));
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad, 0);
}

TEST_F(RuntimeValuesTest, OverrideAccessorsForwardToTheStore) {
  std::string value = "untouched";
  // With no output pointer the getter returns null; otherwise it returns the pointer it was given,
  // filled in with the stored value or the default.
  EXPECT_EQ(_config.GetOverrideConfigString("MetadataUploadUrl", "https://default/", nullptr), nullptr);
  EXPECT_EQ(*_config.GetOverrideConfigString("MetadataUploadUrl", "https://default/", &value), "https://default/");
  EXPECT_EQ(_config.GetOverrideConfigInt("ExponentialRetryStartSeconds", 30), 30);
  EXPECT_TRUE(_config.GetOverrideConfigBool("EnableGapless", true));

  // Priority 400 outranks kMedium, as the later check shows. Locally set addresses are not
  // filtered, so plain HTTP is stored here even though the service could not set it.
  _config.SetOverrideConfigString("MetadataUploadUrl", "ignored", "http://127.0.0.1:8/", 400);
  // The same priority the collection uses below, so the service's later 60 replaces this 5.
  _config.SetOverrideConfigInt("ExponentialRetryStartSeconds", 0, 5, kMedium);
  // The collection does not touch this key, so false remains.
  _config.SetOverrideConfigBool("EnableGapless", true, false, kMedium);

  OverrideConfigValueCollection collection;
  OverrideConfigValue* url = collection.add_value();
  url->set_key("MetadataUploadUrl");
  url->set_value(OverrideKeys::Default("MetadataUploadUrl") + "2");
  OverrideConfigValue* retry = collection.add_value();
  retry->set_key("ExponentialRetryStartSeconds");
  retry->set_value("60");
  _config.ApplyOverrideConfig(collection, kMedium);

  EXPECT_EQ(*_config.GetOverrideConfigString("MetadataUploadUrl", "", &value), "http://127.0.0.1:8/");
  EXPECT_EQ(_config.GetOverrideConfigInt("ExponentialRetryStartSeconds", 30), 60);
  EXPECT_FALSE(_config.GetOverrideConfigBool("EnableGapless", true));
}

// Returns an empty string if the file does not exist.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Init in a child process (it sets up the process-wide logger), with HOME
// and the arguments given and the program's path handed over as its wrapper
// script does; `after` gives the exit status.
int RunInit(const std::string& home, std::vector<std::string> args, int (*after)(ConfigManager&, bool)) {
  // Only the child runs Init. It leaves with _exit, so neither the test framework's teardown nor
  // its exit handlers run a second time in the child.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("APP_WRAPPER", (home + "/brellow").c_str(), 1);
    // The program's own path becomes argv[0], matching the APP_WRAPPER variable set above.
    args.insert(args.begin(), home + "/brellow");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    ConfigManager config;
    // The global points at the local object before Init runs.
    TheConfig = &config;
    bool ok = config.Init(static_cast<int>(args.size()), argv.data());
    _exit(after(config, ok));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal reports -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RuntimeValuesInit, OverrideStoreAnswersEvenWhenThePreferenceStoreFailed) {
  TempFolder home;
  std::string userFolder = home.Path() + "/.config/korvane-brellow";
  // Peer.db is created as a folder inside the user folder, so the preference store cannot open it
  // and Init must fail.
  mkdir((home.Path() + "/.config").c_str(), 0700);
  mkdir(userFolder.c_str(), 0700);
  mkdir((userFolder + "/Peer.db").c_str(), 0700);
  // Each failing check returns its own status from 1 to 4, which identifies which check failed.
  int status = RunInit(home.Path(), {}, [](ConfigManager& config, bool ok) {
    if (ok) return 1;
    config.SetOverrideConfigInt("MusicDownloadThreads", 1, 4, OverrideConfigValue::MEDIUM_PRIORITY);
    if (config.GetOverrideConfigInt("MusicDownloadThreads", 1) != 4) return 2;
    if (config.GetOverrideConfigInt("Other", 7) != 7) return 3;
    // 20000 by default, shared among the 4 threads set above.
    return config.GetEffectiveDownloadBandwidthPerThreadKbps() == 5000 ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
}

TEST(RuntimeValuesInit, InitReadsTheOverrideFileOfTheDatabaseFolder) {
  // The development key of the default build setting.
  const std::string key = "brellow-local-overrides";
  // The key must hash to the digest the build compares against, otherwise Init would ignore the
  // key file.
  if (Sha1Hex(key) != ConfigManager::kOverrideKeyDigest) GTEST_SKIP() << "built with another override key";
  TempFolder home;
  std::string db = home.Path() + "/db";
  mkdir(db.c_str(), 0700);
  // With the key present, Init reports on the override file, and logs its absence first.
  std::ofstream(db + "/Key.txt") << key << "\n";
  int status = RunInit(home.Path(), {"-db", db}, [](ConfigManager&, bool ok) { return ok ? 0 : 1; });
  EXPECT_EQ(status, 0);
  std::string log = ReadFile(home.Path() + "/.config/korvane-brellow/brellow.log");
  EXPECT_NE(log.find("No override file"), std::string::npos);

  std::ofstream(db + "/OverrideConfig.pbascii") << "value { key: \"k\" value: \"v\" }\n";
  EXPECT_EQ(RunInit(home.Path(), {"-db", db}, [](ConfigManager&, bool ok) { return ok ? 0 : 1; }), 0);
  log = ReadFile(home.Path() + "/.config/korvane-brellow/brellow.log");
  EXPECT_NE(log.find("Found override file"), std::string::npos);
  // Read once the database folder is known, before the start-up lines.
  EXPECT_LT(log.find("Found override file"), log.rfind("Brellow process is starting up"));

  // The key and the old log are removed, so that any mention of the override file below can only
  // come from this run.
  unlink((db + "/Key.txt").c_str());
  unlink((home.Path() + "/.config/korvane-brellow/brellow.log").c_str());
  EXPECT_EQ(RunInit(home.Path(), {"-db", db}, [](ConfigManager&, bool ok) { return ok ? 0 : 1; }), 0);
  log = ReadFile(home.Path() + "/.config/korvane-brellow/brellow.log");
  EXPECT_EQ(log.find("override file"), std::string::npos) << "without the key nothing is said";
}

}  // namespace
