// Dumps of this test program itself through the handler: names, refusals
// and what the callback decides.
#include "app/shell/exception_handler_linux.h"
#include "crashdump/exception_handler.h"
#include "tests/dumpprocess/DumpTestSupport.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

using korvane_shardcatch::ExceptionHandler;

namespace {

// One callback call: the folder and id it was given, and whether the dump was written.
struct Outcome {
  std::string folder;
  std::string id;
  bool succeeded;
};

// Passed to the handler as its context, so that every callback call lands here.
struct CallbackLog {
  std::vector<Outcome> outcomes;
  bool answer = true;  // what the callback returns
};

// Logs the call in the CallbackLog given as context and returns that log's answer.
bool LoggingCallback(const char* folder, const char* id, void* context, bool succeeded) {
  CallbackLog* log = static_cast<CallbackLog*>(context);
  log->outcomes.push_back({folder, id, succeeded});
  return log->answer;
}

// Leaves out every name that starts with a dot. Returns an empty set when the folder cannot be
// opened.
std::set<std::string> FolderEntries(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.insert(entry->d_name);
  closedir(dir);
  return names;
}

TEST(DumpRequestTest, TwoDumpsGetTwoNamesInTheFolder) {
  SKIP_UNLESS_DUMPS_WORK();
  TempFolder folder;
  CallbackLog log;
  ExceptionHandler handler(folder.Path(), LoggingCallback, &log);
  ASSERT_TRUE(handler.DumpCurrentProcess());
  ASSERT_TRUE(handler.DumpCurrentProcess());
  ASSERT_EQ(2u, log.outcomes.size());
  EXPECT_NE(log.outcomes[0].id, log.outcomes[1].id);
  // Three 8-digit groups that each start with 0 to 7, as DumpContentsTest also requires.
  std::regex shape("[0-7][0-9a-f]{7}-[0-9a-f]{4}-[0-9a-f]{4}-[0-7][0-9a-f]{7}-[0-7][0-9a-f]{7}");
  for (const Outcome& outcome : log.outcomes) {
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(folder.Path(), outcome.folder);
    EXPECT_TRUE(std::regex_match(outcome.id, shape)) << outcome.id;
    EXPECT_EQ(0600u, FileMode(folder.File(outcome.id + ".dmp")));
  }
  // Exactly the two dump files, and nothing else left in the folder.
  EXPECT_EQ(2u, FolderEntries(folder.Path()).size());
}

TEST(DumpRequestTest, NoFileIsMadeWhereTheNameCannotBeCreated) {
  SKIP_UNLESS_DUMPS_WORK();
  TempFolder folder;
  CallbackLog log;
  {
    // A missing folder.
    ExceptionHandler handler(folder.File("missing"), LoggingCallback, &log);
    handler.DumpCurrentProcess();
  }
  EXPECT_TRUE(FolderEntries(folder.Path()).empty());
  {
    // A file of that name already there stays as it was.
    ExceptionHandler handler(folder.Path(), LoggingCallback, &log);
    // next_dump_path gives the name the next dump will take; a file already there makes that dump
    // fail.
    WriteFile(handler.next_dump_path(), "keep me", 0644);
    handler.DumpCurrentProcess();
  }
  // Both refused attempts still call the callback, each reporting failure.
  ASSERT_EQ(2u, log.outcomes.size());
  EXPECT_FALSE(log.outcomes[0].succeeded);
  EXPECT_FALSE(log.outcomes[1].succeeded);
  std::set<std::string> entries = FolderEntries(folder.Path());
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("keep me", ReadFile(folder.File(*entries.begin())));
  // The existing file keeps both its content and its 0644 mode.
  EXPECT_EQ(0644u, FileMode(folder.File(*entries.begin())));
}

TEST(DumpRequestTest, TheCallbackDecidesTheResult) {
  SKIP_UNLESS_DUMPS_WORK();
  TempFolder folder;
  struct Case {
    std::string folder;
    bool answer;
    bool written;
  } cases[] = {{folder.Path(), false, true}, {folder.File("missing"), true, false}};
  for (const Case& c : cases) {
    CallbackLog log;
    log.answer = c.answer;
    EXPECT_EQ(c.answer, ExceptionHandler::WriteDumpToDirectory(c.folder, LoggingCallback, &log));
    ASSERT_EQ(1u, log.outcomes.size());
    EXPECT_EQ(c.written, log.outcomes[0].succeeded);
  }
}

TEST(DumpRequestTest, TheDumpFolderIsPrivateToTheUser) {
  // The refusals below log these messages.
  ExpectedErrors expected({"is a link or not a folder: no dump", "belongs to another user: no dump"});
  TempFolder folder;
  std::string dumps = folder.File("crashdumps");
  ASSERT_TRUE(PrepareDumpFolder(dumps));
  EXPECT_EQ(0700u, FileMode(dumps));
  // A second call on the same private folder still succeeds.
  EXPECT_TRUE(PrepareDumpFolder(dumps));

  ASSERT_EQ(0, symlink(dumps.c_str(), folder.File("link").c_str()));
  EXPECT_FALSE(PrepareDumpFolder(folder.File("link")));
  WriteFile(folder.File("plain"), "not a folder");
  EXPECT_FALSE(PrepareDumpFolder(folder.File("plain")));
  // Changing a folder's owner to 65534 needs root, so this case runs only as root.
  if (geteuid() == 0) {
    ASSERT_EQ(0, mkdir(folder.File("others").c_str(), 0700));
    ASSERT_EQ(0, chown(folder.File("others").c_str(), 65534, 65534));
    EXPECT_FALSE(PrepareDumpFolder(folder.File("others")));
  }
}

}  // namespace
