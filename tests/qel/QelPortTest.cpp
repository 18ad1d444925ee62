/*
 * Exercises the port layer against a real temporary folder: folder creation and the permission
 * bits it sets, opening and closing tracked files and descriptors, file info, message formatting,
 * tracing and the clocks. Each QelPortTest test gets a fresh TempFolder, whose path is kept in
 * _root, and reads folder modes back with stat through ModeOf. Log expectations are checked
 * through a TraceCapture that is created before the call that should log. The last test runs with
 * no dereferencer hook installed in this process, so paths come back unchanged.
 */
#include "Shared/QelPort/QelPortC.h"
#include "Shared/QelPort/QelPortCpp.h"
#include "Shared/QelPort/DereferencedFilePath.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class QelPortTest : public testing::Test {
 protected:
  // Returns 0 both when stat fails and when the path is not a folder, so 0 means there is no
  // folder there; otherwise it keeps only the permission bits, e.g. st_mode 040700 gives 0700.
  static mode_t ModeOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
    return info.st_mode & 07777;
  }

  TempFolder _folder;
  // Must stay declared after _folder: members are initialised in declaration order, so swapping
  // the two would call Path() on a TempFolder not yet built.
  const std::string _root = _folder.Path();
};

}  // namespace

TEST_F(QelPortTest, CreateFolderTreeMakesEachMissingLevelUserOnly) {
  ASSERT_EQ(mkdir((_root + "/a").c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask, so chmod sets 0755 exactly; this level already existing
  // with 0755 is what shows that CreateFolderTree leaves existing levels alone.
  chmod((_root + "/a").c_str(), 0755);
  std::string leaf = _root + "/a/b/c/d";
  EXPECT_EQ(CreateFolderTree(QelUtf8String(leaf), true), 0);
  EXPECT_EQ(ModeOf(_root + "/a"), 0755u);  // an existing level is left alone
  EXPECT_EQ(ModeOf(_root + "/a/b"), 0700u);
  EXPECT_EQ(ModeOf(_root + "/a/b/c"), 0700u);
  EXPECT_EQ(ModeOf(leaf), 0700u);
  // Existing already: still a success.
  EXPECT_EQ(CreateFolderTree(QelUtf8String(leaf), true), 0);
  // Empty components in the middle are harmless.
  EXPECT_EQ(CreateFolderTree(QelUtf8String(_root + "/e//f/"), true), 0);
  EXPECT_EQ(ModeOf(_root + "/e/f"), 0700u);
}

TEST_F(QelPortTest, CreateFolderTreeWithoutParentsMakesOnlyTheLastLevel) {
  // Without parents, the missing /x makes the call fail with -1, and ModeOf returning 0 shows that
  // nothing was created along the way.
  EXPECT_EQ(CreateFolderTree(QelUtf8String(_root + "/x/y"), false), -1);
  EXPECT_EQ(ModeOf(_root + "/x"), 0u);
  EXPECT_EQ(CreateFolderTree(QelUtf8String(_root + "/x"), false), 0);
  EXPECT_EQ(ModeOf(_root + "/x"), 0700u);
}

TEST_F(QelPortTest, CreateFolderTreeTakesARelativePathFromTheCurrentFolder) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(_root.c_str()), 0);
  int result = CreateFolderTree(QelUtf8String("rel/inner"), true);
  // The working folder is process-wide, so it is restored before the result is checked; a failed
  // check must not leave later tests running inside the temporary folder.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ModeOf(_root + "/rel/inner"), 0700u);
}

TEST_F(QelPortTest, CreateFolderTreeFailsBelowAFile) {
  std::string file = _root + "/plain";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  TraceCapture capture;
  // The stat of the path below a plain file fails, and exactly one record at level 1 reports the
  // errno and the whole path.
  EXPECT_EQ(CreateFolderTree(QelUtf8String(file + "/sub"), true), -1);
  auto records = capture.Matching("calling stat");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1);
  EXPECT_EQ(records[0].message, "errno 20 calling stat " + file + "/sub");
}

TEST_F(QelPortTest, TrackedFilesAreRecordedUntilClosed) {
  QelFilePath path(_root + "/tracked.txt");
  errno = 0;
  // With kind 3 the write open fails with ENOENT although the folder exists, while the text kind
  // below succeeds on the same path.
  EXPECT_EQ(OpenTrackedFile(path, PORT_MODE_WRITE, 3), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_Port_Open(path.GetBytes(), O_RDONLY, 0), -1);
  EXPECT_EQ(_Port_FOpen(nullptr, PORT_MODE_READ, 1), nullptr);

  // Mode index 7 is "w" (modulo 6); -5 is "w" as well.
  FILE* file = OpenTrackedFile(path, 7, PORT_FILE_KIND_TEXT);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(GetTrackedFilePath(file).GetBytes(), path.GetBytes());
  fputs("hello", file);
  EXPECT_EQ(CloseTrackedFile(file, true), 0);
  // After closing, the same pointer maps to an empty path, so its record has been dropped.
  EXPECT_EQ(GetTrackedFilePath(file).GetSizeInBytes(), 0u);

  // Reopening with -5 truncates the file that held "hello"; size starting at 99 shows that
  // GetFilePathInfo writes the size it finds.
  file = _Port_FOpen(path.GetBytes(), -5, PORT_FILE_KIND_DEFAULT);
  ASSERT_NE(file, nullptr);
  fclose(file);
  _Port_uint64 size = 99;
  EXPECT_EQ(GetFilePathInfo(path, nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 0u);

  // Descriptors are tracked the same way: recorded on open and forgotten on close, and a missing
  // file gives -1.
  int fd = OpenTrackedFileDescriptor(path, O_RDONLY, PORT_FILE_KIND_DEFAULT);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(GetTrackedFileDescriptorPath(fd).GetBytes(), path.GetBytes());
  EXPECT_EQ(CloseTrackedFileDescriptor(fd, true), 0);
  EXPECT_EQ(GetTrackedFileDescriptorPath(fd).GetSizeInBytes(), 0u);
  EXPECT_EQ(OpenTrackedFileDescriptor(QelFilePath(_root + "/missing"), O_RDONLY, 1), -1);
}

// Reading takes regular files only, and never waits in open(): a FIFO
// with no writer, a folder or a device is refused at once; writing is
// not affected.
TEST_F(QelPortTest, ReadingTakesRegularFilesOnlyWithoutWaiting) {
  // Names ending in .mp3 and .flac show that the refusal goes by the file's type, not its
  // extension.
  const std::string fifo = _root + "/fifo.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = _root + "/folder.flac";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& path : {fifo, folder, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    auto started = std::chrono::steady_clock::now();
    // Cleared so that the check below proves the refused open set errno itself.
    errno = 0;
    EXPECT_EQ(OpenTrackedFile(QelFilePath(path.c_str()), PORT_MODE_READ, PORT_FILE_KIND_DEFAULT), nullptr);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(OpenTrackedFileDescriptor(QelFilePath(path.c_str()), O_RDONLY, PORT_FILE_KIND_DEFAULT), -1);
    // An open that waited for a writer would never end; a busy machine is slow.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  const std::string regular = _root + "/regular";
  FILE* out = OpenTrackedFile(QelFilePath(regular.c_str()), PORT_MODE_WRITE, PORT_FILE_KIND_DEFAULT);
  ASSERT_NE(out, nullptr);
  fputs("bytes", out);
  CloseTrackedFile(out, true);
  FILE* in = OpenTrackedFile(QelFilePath(regular.c_str()), PORT_MODE_READ, PORT_FILE_KIND_DEFAULT);
  ASSERT_NE(in, nullptr);
  char buffer[8] = {};
  // A regular file reads blocking as ever.
  EXPECT_EQ(fcntl(fileno(in), F_GETFL) & O_NONBLOCK, 0);
  // Only the five bytes written come back, though the buffer holds eight.
  EXPECT_EQ(fread(buffer, 1, sizeof buffer, in), 5u);
  CloseTrackedFile(in, true);
}

TEST_F(QelPortTest, FileInfo) {
  std::string file = _root + "/info";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("12345", f);
  fclose(f);
  time_t changed = 0, modified = 0;
  _Port_uint64 size = 0;
  EXPECT_EQ(_Port_GetFileInfo(file.c_str(), &changed, &modified, &size), 0);
  EXPECT_EQ(size, 5u);
  // The file was just written, so its modification time must lie within five seconds of now.
  EXPECT_LE(std::abs(modified - time(nullptr)), 5);
  EXPECT_GT(changed, 0);

  TraceCapture capture;
  // An empty path fails with -1, accepts null outputs, and logs its failed stat once.
  EXPECT_EQ(GetFilePathInfo(QelUtf8String(), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(capture.Count("errno 2 calling stat "), 1u);
}

TEST(QelPort, FormatMessageGrowsToTheTextLength) {
  std::string longText(200, 'q');
  // The returned buffer belongs to the caller and is released with delete[].
  char* text = FormatMessage("%s", longText.c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), longText);
  delete[] text;
  text = FormatMessage("%d-%s", 42, "x");
  EXPECT_STREQ(text, "42-x");
  delete[] text;
}

TEST(QelPort, PortTraceDropsLevelZero) {
  TraceCapture capture;
  ExpectedErrors expected("wide error 4");
  _Port_Trace(0, "f.c", "f", 1, "debug %d", 1);
  _Port_Trace(1, "f.c", "f", 2, "info %d", 2);
  _Port_TraceWide(0, "f.c", "f", 3, L"wide debug");
  // Level 0 is dropped for narrow and wide calls alike; the tab in the wide format comes out as a
  // space.
  _Port_TraceWide(3, "f.c", "f", 4, L"wide\terror %d", 4);
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "info 2");
  EXPECT_EQ(records[1].message, "wide error 4");
  EXPECT_EQ(records[1].level, 3);
}

TEST(QelPort, Clocks) {
  int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  int64_t now = _Port_GetTimeMs64();
  // Read right after the 64-bit clock, so the unsigned difference checked below stays small;
  // unsigned subtraction keeps that check right across a 32-bit wrap, e.g. a tick of 5 against a
  // low word of 0xFFFFFFFE gives 7.
  uint32_t tick = _Port_GetTickCount();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 1000);
  // The tick count is the same clock cut to 32 bits.
  EXPECT_LT(static_cast<uint32_t>(tick - static_cast<uint32_t>(now)), 1000u);
}

TEST(QelPort, DereferencedPathIsThePathItselfWithoutAHook) {
  // No hook is installed in this process, so the path comes back as given; the dereference
  // overwrites "old", and it returns false for a null output.
  DereferencedFilePath path(QelUtf8String("/music/a.mp3"), true);
  EXPECT_STREQ(path.GetPath().GetBytes(), "/music/a.mp3");
  QelFilePath resolved("old");
  EXPECT_TRUE(_Port_DereferenceFilePath(QelFilePath("x"), &resolved));
  EXPECT_STREQ(resolved.GetBytes(), "x");
  EXPECT_FALSE(_Port_DereferenceFilePath(QelFilePath("x"), nullptr));
}
