// The About page's request in the target program: a dump into the user's
// private dump folder, handed to a recording stand-in for the upload
// program in the executable folder.
#include "tests/dumpprocess/DumpTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

namespace {

// Expected as the uploader's last argument when no --url option is given.
const char kDefaultUrl[] = "https://crash.korvane.com/cr/report";
// Expected after -v and in the log's sending line.
const char kVersion[] = "1, 0, 467, 4929 (Linux)";

class HandOverTest : public ::testing::Test {
 protected:
  // Skipped rather than failed where a child cannot trace its parent.
  void SetUp() override { SKIP_UNLESS_DUMPS_WORK(); }

  void InstallUploader(const std::string& exit_text) {
    std::filesystem::copy_file(FAKE_UPLOADER, Uploader());
    WriteFile(folder_.File("upload-exit"), exit_text);
  }

  TargetRun Run(const std::vector<std::string>& options) {
    // Test options are appended after the fixed ones; the record file is also what RunProgram
    // watches for progress.
    std::vector<std::string> arguments = {DUMP_TARGET, "--out", folder_.File("record"), "--handover"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // The program's folder is the wrapper's; without HOME the user folder
    // is that folder too.
    return RunProgram(arguments, {"APP_WRAPPER=" + folder_.File("brellow"), "BRELLOW_TEST_SECRET=x"},
                      folder_.File("record"));
  }

  std::string Uploader() const { return folder_.File("minidump_upload"); }
  std::string Log() const { return ReadFile(folder_.File("brellow.log")); }
  // The trailing space is part of the prefix, so "arg" does not match "argc" lines.
  std::vector<std::string> UploadRecord(const std::string& key) const {
    std::vector<std::string> values;
    std::istringstream lines(ReadFile(folder_.File("upload-record")));
    std::string line;
    while (std::getline(lines, line))
      if (line.compare(0, key.size() + 1, key + " ") == 0) values.push_back(line.substr(key.size() + 1));
    return values;
  }

  TempFolder folder_;
};

TEST_F(HandOverTest, TheUploaderGetsTheDumpAndItsStatusEndsTheProgram) {
  // A zero and a nonzero uploader status must both become the program's own exit code.
  for (int status : {0, 7}) {
    SCOPED_TRACE(status);
    std::filesystem::remove(Uploader());
    InstallUploader(std::to_string(status));
    TargetRun run = Run({});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(status, run.exit_code);
    // Indexing creates an empty entry when no result line was recorded.
    EXPECT_TRUE(run.record["result"].empty()) << "the request returned";

    std::vector<std::string> arguments = UploadRecord("arg");
    // The program name, two option pairs, the dump path and the address.
    ASSERT_EQ(7u, arguments.size());
    EXPECT_EQ(Uploader(), arguments[0]);
    EXPECT_EQ("-p", arguments[1]);
    EXPECT_EQ("Pellis_Music", arguments[2]);
    EXPECT_EQ("-v", arguments[3]);
    EXPECT_EQ(kVersion, arguments[4]);
    // Five lowercase hex groups of 8, 4, 4, 8 and 8 digits, in the crashdumps folder.
    EXPECT_TRUE(std::regex_match(arguments[5], std::regex(folder_.File("crashdumps") +
                                                          "/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{8}-[0-9a-f]{8}\\.dmp")))
        << arguments[5];
    EXPECT_EQ(kDefaultUrl, arguments[6]);
    EXPECT_EQ(std::vector<std::string>{"7"}, UploadRecord("argc"));
    // The uploader runs with an empty environment.
    EXPECT_EQ(std::vector<std::string>{"0"}, UploadRecord("env"));
    ASSERT_EQ(1u, UploadRecord("dump-size").size());
    EXPECT_GT(std::stol(UploadRecord("dump-size")[0]), 0);
    EXPECT_EQ(0700u, FileMode(folder_.File("crashdumps")));

    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Sending Minidump Files " + arguments[5] + " using " + Uploader() +
                                          " for version " + kVersion));
    EXPECT_NE(std::string::npos, log.find("Child Exited " + std::to_string(status)));
  }
}

// No uploader is installed, so the program's exec of it fails.
TEST_F(HandOverTest, AMissingUploaderEndsTheProgramWith255) {
  TargetRun run = Run({});
  EXPECT_EQ(255, run.exit_code);
  EXPECT_NE(std::string::npos, Log().find("Execve() failed"));
  EXPECT_NE(std::string::npos, Log().find("Child Exited 255"));
}

TEST_F(HandOverTest, NothingIsSentAndTheProgramLivesOnWhenTheReportCannotGo) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* uploader_exit;
    bool uploader_runs;
  } cases[] = {
      {"uploader killed", {}, "kill", true},
      {"plain http address", {"--url", "http://crash.korvane.com/cr/report"}, "0", false},
      {"dump not written", {"--failed-dump"}, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Uploader());
    // With the old record gone, UploadRecord is empty unless this case's uploader ran.
    std::filesystem::remove(folder_.File("upload-record"));
    InstallUploader(c.uploader_exit);
    TargetRun run = Run(c.options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(0, run.exit_code);
    EXPECT_EQ("0", run.First("result"));
    EXPECT_EQ(c.uploader_runs, !UploadRecord("argc").empty());
  }
}

}  // namespace
