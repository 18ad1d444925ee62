// The parts of the dumper that read /proc and files without stopping
// anything: maps lines, the vDSO, stack ranges and module identifiers.
#include "crashdump/file_id.h"
#include "crashdump/minidump_writer/linux_dumper.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

using korvane_shardcatch::LinuxDumper;
using korvane_shardcatch::MappedRegion;

namespace {

// Passed to ParseMapsLine as the vDSO base; the line starting at this address is named
// linux-gate.so.
constexpr uint64_t kVdso = 0x7fff10000000;

TEST(LinuxDumperTest, MapsLinesGiveRegions) {
  // With the leading slash, this name is 255 characters and is dropped to an empty name, while the
  // 254-character one is kept, so a kept name always stays under 255.
  std::string long_path = "/" + std::string(254, 'p');
  std::string longest_kept = "/" + std::string(253, 'p');
  struct Case {
    std::string line;
    uint64_t start, size, offset;
    std::string name;
  } cases[] = {
      {"1000-3000 r-xp 00000000 08:01 12 /usr/lib/x.so", 0x1000, 0x2000, 0, "/usr/lib/x.so"},
      {"7fff10000000-7fff10002000 r-xp 00000000 00:00 0                          [vdso]", kVdso, 0x2000, 0,
       "linux-gate.so"},
      {"55d0c0a00000-55d0c0a21000 rw-p 00000000 00:00 0                          [heap]", 0x55d0c0a00000, 0x21000,
       0, ""},
      {"7f0000000000-7f0000001000 ---p 00000000 00:00 0 ", 0x7f0000000000, 0x1000, 0, ""},
      {"AB000-AC000 r--p 0001F000 08:01 99 /opt/My Lib/lib.so (deleted)", 0xAB000, 0x1000, 0x1F000,
       "/opt/My Lib/lib.so (deleted)"},
      {"1000-2000 r--p 00000000 08:01 12 " + longest_kept, 0x1000, 0x1000, 0, longest_kept},
      {"1000-2000 r--p 00000000 08:01 12 " + long_path, 0x1000, 0x1000, 0, ""},
  };
  // These cases show that [heap] and nameless regions give empty names, that a path with spaces
  // and " (deleted)" is kept whole, and that the offset and uppercase addresses are read as hex.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    MappedRegion region;
    // Size is end minus start: 0x3000 - 0x1000 gives 0x2000.
    ASSERT_TRUE(LinuxDumper::ParseMapsLine(c.line.c_str(), unsigned(c.line.size()), kVdso, &region));
    EXPECT_EQ(c.start, region.start_addr);
    EXPECT_EQ(c.size, region.size);
    EXPECT_EQ(c.offset, region.offset);
    EXPECT_EQ(c.name, region.name);
  }
}

TEST(LinuxDumperTest, OddMapsLinesAreSkipped) {
  // These are lines with missing fields, a wrong separator, a non-hex digit, an end below the
  // start, a 17-digit start that does not fit 64 bits, or a non-hex offset.
  for (const char* line : {"", "garbage", "1000", "1000-", "1000-2000", "1000-2000 r-xp", "1000-2000 r-xp 0",
                           "1000+2000 r-xp 00000000 08:01 12 /x", "10g0-2000 r-xp 00000000 08:01 12 /x",
                           "3000-1000 r-xp 00000000 08:01 12 /x", "11112222333344445-ffffffffffffffff r-xp 0 ",
                           "1000-2000 r-xp zz 08:01 12 /x"}) {
    MappedRegion region;
    EXPECT_FALSE(LinuxDumper::ParseMapsLine(line, unsigned(strlen(line)), kVdso, &region)) << line;
  }
}

TEST(LinuxDumperTest, AnOverlongMapsLineDoesNotEndTheList) {
  TempFolder folder;
  // The 600-character line and the "not a region" line are dropped, while the lines after them,
  // including the last one, which has no newline, are still read.
  std::ofstream(folder.File("maps")) << "1000-2000 r--p 00000000 08:01 1 /a\n"
                                     << "2000-3000 r--p 00000000 08:01 1 /" << std::string(600, 'b') << "\n"
                                     << "not a region\n"
                                     << "3000-4000 r--p 00000000 08:01 1 /c";
  int fd = open(folder.File("maps").c_str(), O_RDONLY);
  LinuxDumper dumper(getpid());
  // A vDSO base of 0 renames no line.
  ASSERT_TRUE(dumper.ReadMappingsFrom(fd, 0));
  close(fd);
  ASSERT_EQ(2u, dumper.mappings().size());
  EXPECT_STREQ("/a", dumper.mappings()[0]->name);
  EXPECT_STREQ("/c", dumper.mappings()[1]->name);

  std::ofstream(folder.File("empty")) << "nothing here\n";
  fd = open(folder.File("empty").c_str(), O_RDONLY);
  LinuxDumper empty(getpid());
  // A file without a single parseable line makes the read fail.
  EXPECT_FALSE(empty.ReadMappingsFrom(fd, 0));
  close(fd);
}

TEST(LinuxDumperTest, ScanOfThisProcessFindsItsThreadsAndTheVdso) {
  LinuxDumper dumper(getpid());
  ASSERT_TRUE(dumper.Scan());
  ASSERT_GE(dumper.threads().size(), 1u);
  // The first listed thread is the process itself, whose thread id equals its pid.
  EXPECT_EQ(getpid(), dumper.threads()[0]);
  uint64_t vdso = getauxval(AT_SYSINFO_EHDR);
  // The vDSO base found through /proc must agree with the auxiliary vector's AT_SYSINFO_EHDR.
  EXPECT_EQ(vdso, LinuxDumper::FindVdsoBase(getpid()));
  const MappedRegion* region = dumper.MappingContaining(vdso);
  ASSERT_NE(nullptr, region);
  EXPECT_STREQ("linux-gate.so", region->name);

  int local = 0;
  uint64_t here = reinterpret_cast<uint64_t>(&local);
  uint64_t stack;
  size_t length;
  ASSERT_TRUE(dumper.StackRange(&stack, &length, here));
  // The stack starts at the page holding the address: with 4096-byte pages, 0x7ffd1234 gives
  // 0x7ffd1000.
  EXPECT_EQ(here & ~uint64_t(getpagesize() - 1), stack);
  const MappedRegion* stack_region = dumper.MappingContaining(here);
  ASSERT_NE(nullptr, stack_region);
  // The length runs from that page to the end of the containing mapping, capped at kStackCap.
  EXPECT_EQ(std::min<uint64_t>(stack_region->start_addr + stack_region->size - stack, LinuxDumper::kStackCap),
            length);
  // Address 0 lies in no mapping.
  EXPECT_FALSE(dumper.StackRange(&stack, &length, 0));
}

TEST(LinuxDumperTest, ModuleIdentifiersComeOnlyFromRegularFiles) {
  TempFolder folder;
  ASSERT_EQ(0, mkfifo(folder.File("fifo").c_str(), 0600));
  char self[4096];
  ssize_t self_length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(self_length, 0);
  self[self_length] = '\0';
  // The entries are this test's own executable, a FIFO, a device, and a path that does not exist.
  std::ofstream(folder.File("maps")) << "1000-2000 r--p 00000000 08:01 1 " << self << "\n"
                                     << "2000-3000 r--p 00000000 08:01 1 " << folder.File("fifo") << "\n"
                                     << "3000-4000 r--p 00000000 00:05 1 /dev/zero\n"
                                     << "4000-5000 r--p 00000000 08:01 1 " << folder.File("gone") << "\n";
  int fd = open(folder.File("maps").c_str(), O_RDONLY);
  LinuxDumper dumper(getpid());
  ASSERT_TRUE(dumper.ReadMappingsFrom(fd, 0));
  close(fd);
  ASSERT_EQ(4u, dumper.mappings().size());

  uint8_t identifier[16];
  uint8_t zero[16] = {};
  ASSERT_TRUE(dumper.ElfFileIdentifierForMapping(0, identifier));
  EXPECT_NE(0, memcmp(zero, identifier, 16));
  // A FIFO would block an ordinary open until someone writes to it.
  for (unsigned index : {1u, 2u, 3u}) {
    // Each non-regular or missing file fails and leaves a zero identifier.
    EXPECT_FALSE(dumper.ElfFileIdentifierForMapping(index, identifier)) << index;
    EXPECT_EQ(0, memcmp(zero, identifier, 16)) << index;
  }
}

TEST(LinuxDumperTest, ProcPaths) {
  char path[255];
  LinuxDumper::BuildProcPath(path, 12345, "maps");
  EXPECT_STREQ("/proc/12345/maps", path);
  // The largest int pid has ten digits, making a 21-character path that fits the 255-byte buffer.
  LinuxDumper::BuildProcPath(path, 2147483647, "task");
  EXPECT_STREQ("/proc/2147483647/task", path);
}

TEST(LinuxDumperTest, RandomMapsLinesNeverBreakTheParser) {
  std::mt19937 random(20260613);
  const std::string alphabet = "0123456789abcdefABCDEF- /rwxp:[]\n\t.";
  TempFolder folder;
  std::string content;
  for (int i = 0; i < 4000; ++i) {
    std::string line;
    // Every third line starts as a valid maps line and is then mutated; one line in 50 may reach
    // 899 added characters and the rest stay under 90.
    if (i % 3 == 0) line = "1000-2000 r-xp 00000000 08:01 1 /lib/x.so";
    size_t length = random() % (i % 50 == 0 ? 900 : 90);
    for (size_t j = 0; j < length; ++j) {
      char c = alphabet[random() % alphabet.size()];
      // A quarter of the characters overwrite an existing position instead of being appended.
      if (!line.empty() && random() % 4 == 0)
        line[random() % line.size()] = c;
      else
        line += c;
    }
    MappedRegion region;
    if (LinuxDumper::ParseMapsLine(line.c_str(), unsigned(line.size()), kVdso, &region)) {
      EXPECT_LT(strlen(region.name), 255u);
    }
    content += line + "\n";
  }
  std::ofstream(folder.File("maps")) << content;
  int fd = open(folder.File("maps").c_str(), O_RDONLY);
  LinuxDumper dumper(getpid());
  // The result is ignored; only the name lengths of whatever was kept are checked.
  dumper.ReadMappingsFrom(fd, kVdso);
  close(fd);
  for (unsigned i = 0; i < dumper.mappings().size(); ++i) EXPECT_LT(strlen(dumper.mappings()[i]->name), 255u);
}

}  // namespace
