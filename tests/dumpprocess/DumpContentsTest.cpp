// One dump of the target program, read back with our own reader and held
// against what the target recorded of itself just before.
#include "tests/dumpprocess/DumpTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/MinidumpReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>

namespace {

// Expected values of thread.context.flags, compared whole: the requesting thread (the main thread,
// whose tid equals the target's pid) must carry the first, and every other thread the second.
constexpr uint32_t kContextOfRequester = 0x0010000B;
constexpr uint32_t kContextFromPtrace = 0x0010000F;
// Directory entry types in the order the eleven entries must appear, so that kStreamOrder[i] is
// checked against streams[i]; the layout test reads streams[0] to streams[3] as thread list,
// module list, exception and system information.
const uint32_t kStreamOrder[] = {3, 4, 6, 7, 0x4B760003, 0x4B760004, 0x4B760005, 0x4B760006, 0x4B760007,
                                 0x4B760008, 0x4B760009};

// One parsed maps line: the address range, the four-letter permission string, and the path, which
// is empty when the line has no slash.
struct MapsLine {
  uint64_t start, end;
  std::string permissions, path;
};

// Lines that sscanf cannot read as "start-end perms" are skipped. For example, "7f00-7f10 r-xp 0
// 08:01 12 /usr/lib/x.so" gives start 0x7f00, end 0x7f10, "r-xp" and "/usr/lib/x.so".
std::vector<MapsLine> ParseMaps(const std::string& text) {
  std::vector<MapsLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    MapsLine parsed;
    // Five bytes, because %4s stores at most four characters plus the terminator.
    char permissions[5] = {};
    unsigned long long start, end;
    if (sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, permissions) != 3) continue;
    parsed.start = start;
    parsed.end = end;
    parsed.permissions = permissions;
    // The path runs from the first slash to the end of the line, so a name such as "[stack]"
    // leaves it empty.
    size_t slash = line.find('/');
    if (slash != std::string::npos) parsed.path = line.substr(slash);
    lines.push_back(parsed);
  }
  return lines;
}

// Builds the same 16 bytes that the target writes on each thread's stack. For example,
// Marker("worker", 2) is "MARK:worker#0002", and Marker("main", 0) is "MARK:main  #0000", because
// %-6s pads "main" to six. The buffer has room for snprintf's terminator, and the returned string
// leaves it out.
std::string Marker(const char* kind, int index) {
  char text[17];
  snprintf(text, sizeof(text), "MARK:%-6s#%04d", kind, index);
  return std::string(text, 16);
}

// All tests share one target run and one dump: SetUpTestSuite does the work once, and each SetUp
// only checks how it went.
class DumpContentsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // When the preflight gives a reason, nothing else is created and the other pointers stay null,
    // so SetUp must skip before it touches them.
    skip_reason_ = new std::string(DumpPreflight());
    if (!skip_reason_->empty()) return;
    folder_ = new TempFolder();
    // The folder is set to 0700 here, and FileIsNamedByItsIdAndPrivate expects exactly that mode.
    chmod(folder_->Path().c_str(), 0700);
    secret_ = new std::string(RandomSecret());
    // The random secret goes only into the target's environment, so finding it anywhere in the
    // dump shows that environment bytes were written.
    run_ = new TargetRun(RunProgram({DUMP_TARGET, "--out", folder_->File("record"), "--folder", folder_->Path()},
                                    {"BRELLOW_TEST_SECRET=" + *secret_}, folder_->File("record")));
    // The "dump" record line is "folder id flag", written by the target's callback, and the file
    // is folder/id.dmp. Load is tried only when the flag is "1"; otherwise loaded_ stays false and
    // every test fails in SetUp.
    std::istringstream dump(run_->First("dump"));
    std::string dump_folder, succeeded;
    id_ = new std::string();
    dump >> dump_folder >> *id_ >> succeeded;
    dump_path_ = new std::string(dump_folder + "/" + *id_ + ".dmp");
    reader_ = new MinidumpReader();
    load_error_ = new std::string();
    loaded_ = succeeded == "1" && reader_->Load(*dump_path_, load_error_);
  }

  // Deleting a null pointer does nothing, so this also runs cleanly after a skipped preflight.
  static void TearDownTestSuite() {
    delete reader_;
    delete run_;
    delete folder_;
    delete skip_reason_;
    delete secret_;
    delete id_;
    delete dump_path_;
    delete load_error_;
  }

  void SetUp() override {
    // The skip must come first, because after a skipped preflight run_ and reader_ are null.
    if (!skip_reason_->empty()) GTEST_SKIP() << "dumps cannot run: " << *skip_reason_;
    ASSERT_FALSE(run_->timed_out);
    ASSERT_EQ(0, run_->exit_code);
    ASSERT_TRUE(loaded_) << "dump " << *dump_path_ << ": " << *load_error_;
  }

  // Thread ids in the order the target listed /proc/self/task; the dump's threads are compared
  // against this list position by position.
  static std::vector<std::string> Tasks() {
    std::vector<std::string> tasks;
    std::istringstream in(run_->First("tasks"));
    std::string tid;
    while (in >> tid) tasks.push_back(tid);
    return tasks;
  }
  // The pid is also the main thread's tid, and the tests use it to pick out the requesting thread.
  static std::string TargetPid() { return run_->First("pid"); }
  static const MinidumpReader& Dump() { return *reader_; }

  static std::string* skip_reason_;
  static TempFolder* folder_;
  static std::string* secret_;
  static TargetRun* run_;
  static std::string* id_;
  static std::string* dump_path_;
  static MinidumpReader* reader_;
  static std::string* load_error_;
  static bool loaded_;
};

std::string* DumpContentsTest::skip_reason_ = nullptr;
TempFolder* DumpContentsTest::folder_ = nullptr;
std::string* DumpContentsTest::secret_ = nullptr;
TargetRun* DumpContentsTest::run_ = nullptr;
std::string* DumpContentsTest::id_ = nullptr;
std::string* DumpContentsTest::dump_path_ = nullptr;
MinidumpReader* DumpContentsTest::reader_ = nullptr;
std::string* DumpContentsTest::load_error_ = nullptr;
bool DumpContentsTest::loaded_ = false;

TEST_F(DumpContentsTest, FileIsNamedByItsIdAndPrivate) {
  std::smatch groups;
  ASSERT_TRUE(std::regex_match(*id_, groups,
                               std::regex("([0-9a-f]{8})-[0-9a-f]{4}-[0-9a-f]{4}-([0-9a-f]{8})-([0-9a-f]{8})")))
      << *id_;
  // Groups 1 to 3 are the three 8-digit groups; each must be at most 0x7fffffff, which means its
  // first digit is 0 to 7.
  for (int group : {1, 2, 3}) EXPECT_LE(std::stoul(groups[group], nullptr, 16), 0x7fffffffUL) << *id_;
  EXPECT_EQ("1", run_->First("result"));
  EXPECT_EQ(0600u, FileMode(*dump_path_));
  EXPECT_EQ(0700u, FileMode(folder_->Path()));
}

TEST_F(DumpContentsTest, HeaderDirectoryAndRegionsFollowTheLayout) {
  const MinidumpReader& dump = Dump();
  // Header values are compared whole. The directory must follow the 32-byte header directly and
  // hold exactly 11 entries.
  EXPECT_EQ(0x504D444Du, dump.signature);
  EXPECT_EQ(0xA793u, dump.version);
  ASSERT_EQ(11u, dump.stream_count);
  EXPECT_EQ(32u, dump.directory_rva);
  bool have_lsb_release = access("/etc/lsb-release", R_OK) == 0;
  for (size_t i = 0; i < 11; ++i) {
    const MinidumpReader::Stream& stream = dump.streams[i];
    // The 0x4B760005 entry is expected to be all zero when /etc/lsb-release cannot be read, and
    // the 0x4B760007 entry is expected to be all zero on every run.
    bool zero = (kStreamOrder[i] == 0x4B760005 && !have_lsb_release) || kStreamOrder[i] == 0x4B760007;
    if (zero) {
      EXPECT_EQ(0u, stream.type) << "entry " << i;
      EXPECT_EQ(0u, stream.location.size) << "entry " << i;
      EXPECT_EQ(0u, stream.location.rva) << "entry " << i;
    } else {
      EXPECT_EQ(kStreamOrder[i], stream.type) << "entry " << i;
    }
  }

  // Every region in the order the file is written: each starts at the next
  // multiple of 8 after the one before, and the file ends with the last.
  std::vector<std::pair<std::string, MinidumpReader::Location>> regions;
  auto add = [&](const std::string& what, uint32_t rva, uint32_t size) {
    // The lambda takes rva before size, but the Location braces take size before rva.
    regions.push_back({what, MinidumpReader::Location{size, rva}});
  };
  add("header", 0, 32);
  // Eleven 12-byte entries make 132 bytes, ending at 164, so the next region must start at 168.
  add("directory", 32, 11 * 12);
  // A 4-byte count plus 48 bytes per thread; for example, 4 threads give 196 bytes.
  add("thread list", dump.streams[0].location.rva, 4 + 48 * uint32_t(dump.threads.size()));
  for (const auto& thread : dump.threads) {
    add("stack of " + std::to_string(thread.id), thread.stack.rva, thread.stack.size);
    add("context of " + std::to_string(thread.id), thread.context_location.rva, thread.context_location.size);
  }
  // A 4-byte count plus 108 bytes per module.
  add("module list", dump.streams[1].location.rva, 4 + 108 * uint32_t(dump.modules.size()));
  for (const auto& module : dump.modules) {
    add("CodeView of " + module.name.utf8, module.codeview.rva, module.codeview.size);
    add("name of " + module.name.utf8, module.name.rva, module.name.Size());
  }
  add("exception", dump.streams[2].location.rva, 168);
  add("system information", dump.streams[3].location.rva, 56);
  add("system description", dump.system_info.csd_version.rva, dump.system_info.csd_version.Size());
  // Only entries 4 to 10 with a non-zero size count as regions, so the zeroed entries take no
  // space in the file.
  for (size_t i = 4; i < 11; ++i)
    if (dump.streams[i].location.size != 0)
      add("stream " + std::to_string(i), dump.streams[i].location.rva, dump.streams[i].location.size);
  for (size_t i = 1; i < regions.size(); ++i) {
    uint32_t previous_end = regions[i - 1].second.rva + regions[i - 1].second.size;
    // Example: a region at 168 of size 196 ends at 364, and (364 + 7) & ~7 is 368, so the next
    // region must start at 368.
    EXPECT_EQ((previous_end + 7) & ~7u, regions[i].second.rva) << regions[i].first << " after " << regions[i - 1].first;
  }
  const auto& last = regions.back().second;
  // The file's length is the end of the last region rounded up to 8, so padding follows the last
  // region as well.
  EXPECT_EQ(((last.rva + last.size) + 7) & ~7u, dump.bytes().size());
}

TEST_F(DumpContentsTest, ThreadsHoldTheirStacksAndContexts) {
  const MinidumpReader& dump = Dump();
  std::vector<std::string> tasks = Tasks();
  ASSERT_EQ(tasks.size(), dump.threads.size());
  for (size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(tasks[i], std::to_string(dump.threads[i].id));

  // Worker record lines read "index tid". Each tid maps to the marker its thread should hold, and
  // the main thread is keyed by the pid.
  std::map<std::string, std::string> markers = {{TargetPid(), Marker("main", 0)}};
  for (const std::string& worker : run_->record.at("worker")) {
    std::istringstream in(worker);
    int index;
    std::string tid;
    in >> index >> tid;
    markers[tid] = Marker("worker", index);
  }
  // The executable's path is the last maps path that contains "dump_target".
  std::vector<MapsLine> maps = ParseMaps(Unhex(run_->First("maps")));
  std::string exe_path;
  for (const MapsLine& line : maps)
    if (line.path.find("dump_target") != std::string::npos) exe_path = line.path;

  for (const auto& thread : dump.threads) {
    std::string tid = std::to_string(thread.id);
    EXPECT_GT(thread.stack.size, 0u) << tid;
    EXPECT_LE(thread.stack.size, 32768u) << tid;
    // Finding the thread's own marker in the saved bytes shows that they are that thread's stack;
    // markers.at throws for a tid the record never named.
    EXPECT_NE(std::string::npos, dump.Bytes(thread.stack).find(markers.at(tid))) << "marker of thread " << tid;
    bool requester = tid == TargetPid();
    EXPECT_EQ(requester ? kContextOfRequester : kContextFromPtrace, thread.context.flags) << tid;
    // Only the requester's registers are checked against its stack and the executable's mappings.
    if (requester) {
      EXPECT_LE(thread.stack_start, thread.context.rsp);
      EXPECT_LT(thread.context.rsp, thread.stack_start + thread.stack.size);
      bool in_executable = std::any_of(maps.begin(), maps.end(), [&](const MapsLine& line) {
        // permissions[2] is the execute column of a string such as "r-xp".
        return line.path == exe_path && line.permissions[2] == 'x' && line.start <= thread.context.rip &&
               thread.context.rip < line.end;
      });
      EXPECT_TRUE(in_executable) << std::hex << thread.context.rip;
    }
  }
}

TEST_F(DumpContentsTest, ModulesCarryFullNamesAndIdentifiers) {
  const MinidumpReader& dump = Dump();
  bool target_listed = false, libc_listed = false, vdso_listed = false;
  for (const auto& module : dump.modules) {
    const std::string& name = module.name.utf8;
    SCOPED_TRACE(name);
    EXPECT_TRUE(module.name.terminated);
    // The length is in bytes of UTF-16, two per ASCII character; for example, "/usr/lib/libc.so.6"
    // (18 characters) gives 36.
    EXPECT_EQ(2 * name.size(), module.name.length);  // the paths are ASCII
    EXPECT_EQ(0x53445352u, module.cv_signature);
    EXPECT_EQ(0u, module.age);
    std::string base = name.substr(name.rfind('/') + 1);
    // cv_name is the base name followed by exactly one NUL byte.
    EXPECT_EQ(base + std::string(1, '\0'), module.cv_name);
    uint8_t zero[16] = {};
    // The entry named "linux-gate.so" is expected to carry an all-zero identifier and is not
    // looked up with readelf.
    if (name == "linux-gate.so") {
      vdso_listed = true;
      EXPECT_EQ(0, memcmp(zero, module.identifier, 16));
      continue;
    }
    // Names under /dev/ are skipped before the readelf comparison.
    if (name.compare(0, 5, "/dev/") == 0) continue;
    target_listed |= name.find("/dump_target") != std::string::npos && name[0] == '/';
    libc_listed |= base == "libc.so.6" && name[0] == '/';
    uint8_t expected[16];
    std::string error;
    // Every other module's identifier must equal the one IdentifierByReadelf reads from the file
    // on disk.
    ASSERT_TRUE(IdentifierByReadelf(name, expected, &error)) << error;
    EXPECT_EQ(0, memcmp(expected, module.identifier, 16));
  }
  EXPECT_TRUE(target_listed);
  EXPECT_TRUE(libc_listed);
  EXPECT_TRUE(vdso_listed);
}

TEST_F(DumpContentsTest, ExceptionStreamPointsAtTheRequestingThread) {
  const MinidumpReader& dump = Dump();
  EXPECT_EQ(TargetPid(), std::to_string(dump.exception.thread_id));
  EXPECT_EQ(0u, dump.exception.code);
  EXPECT_EQ(0u, dump.exception.address);
  auto requester = std::find_if(dump.threads.begin(), dump.threads.end(),
                                [&](const MinidumpReader::Thread& t) { return std::to_string(t.id) == TargetPid(); });
  ASSERT_NE(dump.threads.end(), requester);
  // The exception's context location must be the requester's own context bytes, 1232 bytes long.
  EXPECT_EQ(requester->context_location.rva, dump.exception.context.rva);
  EXPECT_EQ(1232u, dump.exception.context.size);
}

TEST_F(DumpContentsTest, SystemInformationDescribesThisMachine) {
  const MinidumpReader::SystemInfo& info = Dump().system_info;
  EXPECT_EQ(9u, info.architecture);
  EXPECT_EQ(0x8201u, info.platform);
  std::string cpuinfo = ReadFile("/proc/cpuinfo");
  std::istringstream lines(cpuinfo);
  std::string line;
  unsigned processors = 0;
  while (std::getline(lines, line))
    if (std::regex_match(line, std::regex("processor\\s*:.*"))) ++processors;
  EXPECT_EQ(processors, info.processors);
  // The vendor is checked only when cpuinfo names one of these two vendors.
  for (const char* vendor : {"GenuineIntel", "AuthenticAMD"}) {
    if (cpuinfo.find(vendor) != std::string::npos) {
      EXPECT_EQ(vendor, info.vendor);
    }
  }
  utsname name;
  ASSERT_EQ(0, uname(&name));
  // The expected description is the four uname fields joined by single spaces.
  EXPECT_EQ(std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine,
            info.csd_version.utf8);
}

TEST_F(DumpContentsTest, LinuxStreamsHoldTheStartOfTheirFilesAndNoEnvironment) {
  const MinidumpReader& dump = Dump();
  // Find looks up the directory entry of the given type, and Bytes returns its contents.
  auto stream = [&](uint32_t type) { return dump.Bytes(dump.Find(type).location); };
  std::string cpuinfo = stream(0x4B760003);
  // Each of these copies holds the first 1024 bytes of its file. cpuinfo, status and maps are
  // compared only up to their first newline, while cmdline and auxv must match the record byte for
  // byte.
  EXPECT_EQ(1024u, cpuinfo.size());
  EXPECT_EQ(ReadFile("/proc/cpuinfo").substr(0, cpuinfo.find('\n')), cpuinfo.substr(0, cpuinfo.find('\n')));
  std::string status = stream(0x4B760004);
  EXPECT_EQ(1024u, status.size());
  // status must begin with the target's name line and contain its pid line.
  EXPECT_EQ(0u, status.find("Name:\tdump_target\n"));
  EXPECT_NE(std::string::npos, status.find("\nPid:\t" + TargetPid() + "\n"));
  EXPECT_EQ(Unhex(run_->First("cmdline")).substr(0, 1024), stream(0x4B760006));
  EXPECT_EQ(Unhex(run_->First("auxv")).substr(0, 1024), stream(0x4B760008));
  std::string maps = stream(0x4B760009);
  std::string recorded_maps = Unhex(run_->First("maps"));
  EXPECT_EQ(1024u, maps.size());
  EXPECT_EQ(recorded_maps.substr(0, recorded_maps.find('\n')), maps.substr(0, maps.find('\n')));

  // Index 8 is the 0x4B760007 entry of kStreamOrder, which must stay empty.
  EXPECT_EQ(0u, dump.streams[8].type);
  EXPECT_EQ(std::string::npos, dump.bytes().find(*secret_)) << "the environment leaked into the dump";
}

}  // namespace
