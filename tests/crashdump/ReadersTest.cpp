// The line and directory readers the dump child reads /proc with.
#include "crashdump/minidump_writer/directory_reader.h"
#include "crashdump/minidump_writer/line_reader.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

using korvane_shardcatch::DirectoryReader;
using korvane_shardcatch::LineReader;

namespace {

// Writes content to a temporary file and collects every line LineReader returns, checking that
// each line is NUL-terminated at its reported length.
std::vector<std::string> ReadLines(const std::string& content) {
  TempFolder folder;
  std::ofstream(folder.File("lines"), std::ios::binary) << content;
  int fd = open(folder.File("lines").c_str(), O_RDONLY);
  LineReader reader(fd);
  std::vector<std::string> lines;
  const char* line;
  unsigned length;
  while (reader.GetNextLine(&line, &length)) {
    EXPECT_EQ('\0', line[length]);
    lines.emplace_back(line, length);
    // PopLine with the length just returned moves the reader past that line before the next
    // GetNextLine.
    reader.PopLine(length);
  }
  close(fd);
  return lines;
}

TEST(LineReaderTest, SplitsAtNewlinesAndNuls) {
  std::string overlong(700, 'f');
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {std::string("a\0b\n", 4), {"a", "b"}},
      {"\n\nx\n", {"", "", "x"}},
      {std::string(511, 'm') + "\n", {std::string(511, 'm')}},
      {std::string(511, 'm'), {std::string(511, 'm')}},
      // A line too long for the buffer is skipped, not the rest of the file.
      {"before\n" + overlong + "\nafter\n", {"before", "after"}},
      {"before\n" + overlong, {"before"}},
      {std::string(512, 'x') + "\nlast", {"last"}},
  };
  // A newline or a NUL ends a line, and text after the last newline is still a line. A line of 511
  // characters is returned whole, while lines of 512 or 700 characters are dropped on their own.
  for (const Case& c : cases) EXPECT_EQ(c.lines, ReadLines(c.content)) << c.content.substr(0, 40);
}

TEST(LineReaderTest, LinesAcrossManyReads) {
  std::vector<std::string> expected;
  std::string content;
  // 2000 lines of up to 96 + 4 characters make input far longer than one read, so lines cross read
  // boundaries.
  for (int i = 0; i < 2000; ++i) {
    expected.push_back(std::string(i % 97, static_cast<char>('a' + i % 26)) + std::to_string(i));
    content += expected.back() + "\n";
  }
  EXPECT_EQ(expected, ReadLines(content));
}

TEST(DirectoryReaderTest, ListsEveryEntryAcrossManyReads) {
  TempFolder folder;
  std::set<std::string> expected = {".", ".."};
  // 300 names of up to about 50 characters each take several directory reads; comparing sets
  // ignores the order, but it still requires . and ...
  for (int i = 0; i < 300; ++i) {
    std::string name = "entry-" + std::to_string(i) + std::string(i % 40, 'n');
    std::ofstream(folder.File(name)) << "";
    expected.insert(name);
  }
  int fd = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
  DirectoryReader reader(fd);
  std::set<std::string> found;
  const char* name;
  while (reader.GetNextEntry(&name)) {
    found.insert(name);
    reader.PopEntry();
  }
  close(fd);
  EXPECT_EQ(expected, found);
}

TEST(DirectoryReaderTest, AFileIsNoDirectory) {
  TempFolder folder;
  std::ofstream(folder.File("plain")) << "text";
  int fd = open(folder.File("plain").c_str(), O_RDONLY);
  DirectoryReader reader(fd);
  const char* name;
  // A descriptor for a regular file yields no entry at all: the very first GetNextEntry returns
  // false.
  EXPECT_FALSE(reader.GetNextEntry(&name));
  close(fd);
}

}  // namespace
