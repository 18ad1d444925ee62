// Dumps under conditions that must not freeze, kill or leak the program:
// another user, allocation-heavy neighbours, a dump child that dies, and a
// dump child that cannot be made.
#include "tests/dumpprocess/DumpTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/MinidumpReader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace {

constexpr uid_t kNobody = 65534;

std::string DumpPath(const std::string& line, bool* succeeded) {
  std::istringstream in(line);
  std::string folder, id, flag;
  in >> folder >> id >> flag;
  *succeeded = flag == "1";
  return folder + "/" + id + ".dmp";
}

// A copy of the target that another user may run, and a folder of that
// user's for the dump and the record.
class OtherUserTarget {
 public:
  OtherUserTarget() {
    chmod(programs_.Path().c_str(), 0755);
    std::filesystem::copy_file(DUMP_TARGET, programs_.File("dump_target"));
    chown(dumps_.Path().c_str(), kNobody, kNobody);
    chmod(dumps_.Path().c_str(), 0700);
  }

  TargetRun Run(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          programs_.File("dump_target"), "--out", dumps_.File("record"),
                                          "--folder", dumps_.Path()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunProgram(arguments, {"BRELLOW_TEST_SECRET=" + RandomSecret()}, dumps_.File("record"));
  }

 private:
  TempFolder programs_;
  TempFolder dumps_;
};

class DumpRobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_UNLESS_DUMPS_WORK(); }

  TargetRun RunTarget(const std::vector<std::string>& options,
                      const std::function<void(pid_t, const std::string&)>& on_line = nullptr) {
    std::vector<std::string> arguments = {DUMP_TARGET, "--out", folder_.File("record"), "--folder", folder_.Path()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunProgram(arguments, {"BRELLOW_TEST_SECRET=" + RandomSecret()}, folder_.File("record"), on_line);
  }

  TempFolder folder_;
};

TEST_F(DumpRobustnessTest, ANonDumpableProgramOfAnotherUserIsDumped) {
  if (geteuid() != 0) GTEST_SKIP() << "running the target as another user needs root";
  OtherUserTarget target;
  TargetRun run = target.Run({"--nondumpable"});
  ASSERT_EQ(0, run.exit_code);
  EXPECT_EQ("1", run.First("result"));
  bool succeeded = false;
  std::string path = DumpPath(run.First("dump"), &succeeded);
  EXPECT_TRUE(succeeded);
  MinidumpReader dump;
  std::string error;
  ASSERT_TRUE(dump.Load(path, &error)) << error;
  EXPECT_EQ(4u, dump.threads.size());
}

TEST_F(DumpRobustnessTest, TheDumpChildNeverTouchesTheHeap) {
  // A neighbour thread allocates and prints all along, so the heap's and
  // stdio's locks are often held at the moment of the clone: a child that
  // took one would hang, and any call it made is counted.
  TargetRun run = RunTarget({"--dumps", "50", "--noisy"});
  ASSERT_FALSE(run.timed_out) << "a dump hung";
  ASSERT_EQ(0, run.exit_code);
  ASSERT_EQ(50u, run.record["dump"].size());
  for (const std::string& line : run.record["dump"]) {
    bool succeeded = false;
    DumpPath(line, &succeeded);
    EXPECT_TRUE(succeeded) << line;
  }
  EXPECT_EQ("0", run.First("foreign-heap-calls"));
}

TEST_F(DumpRobustnessTest, AKilledDumpChildLeavesTheProgramRunning) {
  bool killed = false;
  TargetRun run = RunTarget({"--hold-child"}, [&](pid_t, const std::string& line) {
    if (line.compare(0, 6, "child ") == 0) killed = kill(std::stoi(line.substr(6)), SIGKILL) == 0;
  });
  ASSERT_TRUE(killed);
  ASSERT_FALSE(run.timed_out) << "the program stayed stopped";
  EXPECT_EQ(0, run.exit_code);
  bool succeeded = true;
  DumpPath(run.First("dump"), &succeeded);
  EXPECT_FALSE(succeeded);
  EXPECT_EQ("0", run.First("result"));
  EXPECT_EQ("1", run.First("workers-running"));
}

TEST_F(DumpRobustnessTest, AFailedCloneReportsFailureAndReapsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "lowering another user's process limit needs root";
  OtherUserTarget target;
  TargetRun run = target.Run({"--fail-clone"});
  ASSERT_EQ(0, run.exit_code);
  ASSERT_EQ("1", run.First("nproc-lowered"));
  bool succeeded = true;
  DumpPath(run.First("dump"), &succeeded);
  EXPECT_FALSE(succeeded);
  EXPECT_EQ("0", run.First("result"));
  EXPECT_EQ("1", run.First("earlier-child-alive"));
  EXPECT_EQ("1", run.First("earlier-child-reaped"));
}

}  // namespace
