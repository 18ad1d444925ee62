/*
 * Checks PeerRequestDownload and PeerCancelDownload against the preferences they store and the
 * signals they send. PreferenceWrites puts an SQLite trigger on the CONFIG table in Peer.db that
 * copies each inserted row into a WRITES table, so a test sees every preference write in order.
 * DownloadSignals connects to PeerSignals and keeps the start and cancel signals as text. The
 * engine process starts once for the suite. Each case sets known markers, requests a download, and
 * compares the ordered writes and the signal. It then moves the markers, cancels, and checks what
 * was restored.
 */
#include "Core/PeerMain.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"
#include "tests/engine/EngineProcess.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Write = std::pair<std::string, std::string>;

// Every preference the configuration stores, in the order it stores them:
// a trigger on the store's table copies each written row into a log.
class PreferenceWrites {
 public:
  PreferenceWrites() {
    // The database path comes from the configured user folder, the same store the configuration
    // writes to.
    const std::string path = std::string(TheConfig->_userFolder.GetBytes()) + "/Peer.db";
    EXPECT_EQ(sqlite3_open(path.c_str(), &_db), SQLITE_OK) << path;
    // Only inserts fire the trigger. The autoincrement Id keeps their order for Take.
    Execute(
        "create table WRITES (Id integer primary key autoincrement, Name text, Value text);"
        "create trigger LOG_WRITE after insert on CONFIG begin "
        "insert into WRITES (Name, Value) values (new.Name, new.Value); end;");
  }
  ~PreferenceWrites() {
    // Dropping the trigger and the table leaves CONFIG as before; each case builds its own
    // PreferenceWrites afresh.
    Execute("drop trigger LOG_WRITE; drop table WRITES;");
    sqlite3_close(_db);
  }

  // The writes since the last call.
  std::vector<Write> Take() {
    std::vector<Write> writes;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(_db, "select Name, Value from WRITES order by Id", -1, &statement, nullptr),
              SQLITE_OK);
    // Rows come back in Id order, so the vector lists names and values in the order they were
    // written.
    while (sqlite3_step(statement) == SQLITE_ROW)
      writes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    sqlite3_finalize(statement);
    // Clearing WRITES after reading makes each Take return only the writes since the previous one.
    Execute("delete from WRITES");
    return writes;
  }

 private:
  // A failing statement is reported with its SQL text but does not stop the test.
  void Execute(const char* sql) { EXPECT_EQ(sqlite3_exec(_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

  sqlite3* _db = nullptr;
};

// The download signals, as the engine's server processor hears them.
class DownloadSignals {
 public:
  DownloadSignals() : _group(this, nullptr) {
    _group.Connect(PeerSignals::startDownload, &DownloadSignals::OnStart);
    _group.Connect(PeerSignals::cancelDownload, &DownloadSignals::OnCancel);
  }

  void OnStart(bool purchasesOnly, bool incremental) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Signals are kept as text such as "start purchases incremental" or "start all full", the form
    // the cases compare against.
    _heard.push_back(std::string("start ") + (purchasesOnly ? "purchases" : "all") +
                     (incremental ? " incremental" : " full"));
    _changed.notify_all();
  }
  void OnCancel() {
    std::lock_guard<std::mutex> lock(_mutex);
    _heard.push_back("cancel");
    _changed.notify_all();
  }
  // What was heard, once `count` signals came or after 20 s.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(_mutex);
    // wait_for with a predicate also returns on timeout. A missing signal then shows up as a
    // shorter list in the comparison instead of a hang.
    _changed.wait_for(lock, std::chrono::seconds(20), [&] { return _heard.size() >= count; });
    return _heard;
  }

 private:
  ConnectorGroup<DownloadSignals> _group;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::string> _heard;
};

class PeerDownloadRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(EngineProcess::Start().Initialised()); }
};

// The kind and its checkpoint are kept before anything else moves, the
// kind's last download time moves last; a cancel puts that kind's checkpoint
// back, whatever the listing made of it meanwhile, and leaves the other
// kind alone.
TEST_F(PeerDownloadRequestTest, StartKeepsTheCheckpointFirstAndCancelPutsItBack) {
  const struct {
    bool purchasesOnly;
    bool incremental;
    const char* token;
    const char* lastTime;
    const char* otherToken;
    const char* estimate;
    const char* heard;
  } cases[] = {
      {true, true, "DownloadPurchasedIncrementalServerToken", "DownloadPurchasedLastDownloadTime",
       "DownloadAllIncrementalServerToken", "7", "start purchases incremental"},
      {false, false, "DownloadAllIncrementalServerToken", "DownloadAllLastDownloadTime",
       "DownloadPurchasedIncrementalServerToken", "1234", "start all full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heard);
    // Both kinds start with marker 1500000000000001 and last time 1500000001. The counts 7 and
    // 1234 are the two possible estimates, and 40 and 30 are progress the start must reset.
    TheConfig->SetDownloadPurchasedIncrementalServerToken(1500000000000001);
    TheConfig->SetDownloadPurchasedLastDownloadTime(1500000001);
    TheConfig->SetDownloadAllIncrementalServerToken(1500000000000001);
    TheConfig->SetDownloadAllLastDownloadTime(1500000001);
    TheConfig->SetUserPurchasedTracksSince(7);
    TheConfig->SetTotalTrackCount(1234);
    TheConfig->SetMusicTotalFilesToDownload(40);
    TheConfig->SetMusicFilesDownloaded(30);
    DownloadSignals signals;
    PreferenceWrites writes;

    // Read before the request, so the last-download time written must fall between this value and
    // the time read after the call.
    const int64_t before = static_cast<int64_t>(time(nullptr));
    PeerRequestDownload(c.purchasesOnly, c.incremental, QelUtf8String("/home/listener/Music/Downloads"));
    std::vector<Write> started = writes.Take();
    // Ten writes: the nine fixed ones in expected, plus the kind's last-download time, which comes
    // last.
    ASSERT_EQ(started.size(), 10u);
    // The time is read back from the written value because it cannot be known beforehand; the next
    // two checks bound it.
    const int64_t now = std::stoll(started.back().second);
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<int64_t>(time(nullptr)));
    // The in-progress copies hold the kind's marker and time as they were before the request. The
    // estimate is 7 for purchases and 1234 for all tracks, and the progress counts 40 and 30 are
    // written as 0.
    const std::vector<Write> expected = {
        {"DownloadInProgressPurchasesOnly", c.purchasesOnly ? "1" : "0"},
        {"DownloadInProgressIncrementalServerToken", "1500000000000001"},
        {"DownloadInProgressLastDownloadTime", "1500000001"},
        {"MusicEstimatedFilesToDownload", c.estimate},
        {"DownloadPath", "/home/listener/Music/Downloads"},
        {"MusicTotalFilesToDownload", "0"},
        {"MusicFilesDownloaded", "0"},
        {"ExportMusic", "1"},
        {"DownloadMusic", "1"},
        {c.lastTime, started.back().second},
    };
    EXPECT_EQ(started, expected);
    // WaitFor lets the signal arrive after PeerRequestDownload has returned.
    EXPECT_EQ(signals.WaitFor(1), std::vector<std::string>{c.heard});

    // Pages of the listing moved the kind's marker on.
    TheConfig->SetDownloadPurchasedIncrementalServerToken(1600000000000002);
    TheConfig->SetDownloadAllIncrementalServerToken(1600000000000002);
    // Discards the writes of the two setters above, so the next Take holds only what the cancel
    // wrote.
    writes.Take();
    PeerCancelDownload();
    // The cancel writes exactly two values, the started kind's marker and last time, back to their
    // values from before the start.
    EXPECT_EQ(writes.Take(), (std::vector<Write>{{c.token, "1500000000000001"}, {c.lastTime, "1500000001"}}));
    EXPECT_EQ(signals.WaitFor(2), (std::vector<std::string>{c.heard, "cancel"}));
    // The other kind keeps the moved 1600000000000002, showing the cancel touched only the kind
    // that started.
    EXPECT_EQ(c.purchasesOnly ? TheConfig->GetDownloadAllIncrementalServerToken()
                              : TheConfig->GetDownloadPurchasedIncrementalServerToken(),
              1600000000000002)
        << c.otherToken;
    // With no engine running, nothing switched downloading off.
    TheConfig->SetExportMusic(false);
    // Both flags the start wrote as 1 are set off before the next case repeats the request.
    TheConfig->SetDownloadMusic(false);
  }
}

}  // namespace
