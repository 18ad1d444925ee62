/*
 * Gathers what the minidump needs about a process. Scan lists thread ids from /proc/PID/task and
 * memory regions from /proc/PID/maps into vectors backed by pool_, and finds the vDSO through the
 * auxiliary vector. AttachThreads then seizes and stops each thread and records any signal it was
 * about to take; DetachThreads hands those signals back on release. While the threads are stopped,
 * ThreadInfoGet, StackRange and PeekMemory read registers and stack memory, and
 * ElfFileIdentifierForMapping maps a region's file to derive its identifier. The helpers at the
 * top parse /proc text without the C library's number parsers.
 */
#include "crashdump/minidump_writer/linux_dumper.h"

#include "crashdump/direct_syscalls.h"
#include "crashdump/dump_check.h"
#include "crashdump/minidump_writer/directory_reader.h"
#include "crashdump/minidump_writer/line_reader.h"

#include <elf.h>
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>

namespace korvane_shardcatch {

namespace {

constexpr unsigned kProcPathSize = 255;
constexpr uint32_t kInitialThreadCapacity = 8;
constexpr uint32_t kInitialMappingCapacity = 16;
constexpr char kVdsoName[] = "linux-gate.so";
// Matches the static_assert below; ThreadInfoGet reads debug register i at this offset plus 8 * i.
constexpr size_t kDebugRegistersOffset = 848;
static_assert(offsetof(struct user, u_debugreg) == kDebugRegistersOffset, "debug registers in the user area");

// A thread id or a /proc value: decimal digits only, within 32 bits.
bool ParseDecimal(const char* text, unsigned length, int32_t* value) {
  if (length == 0) return false;
  int64_t result = 0;
  for (unsigned i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
    // The 64-bit sum cannot wrap before this check. "2147483647" passes and "2147483648" fails; a
    // sign or a space anywhere fails at the digit test.
    if (result > INT32_MAX) return false;
  }
  *value = static_cast<int32_t>(result);
  return true;
}

// Hexadecimal digits from `*pos`, at least one, at most 16.
bool ParseHex(const char* line, unsigned length, unsigned* pos, uint64_t* value) {
  uint64_t result = 0;
  unsigned digits = 0;
  for (; *pos < length; ++*pos, ++digits) {
    char c = line[*pos];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    // Checked before the shift, so a 17th digit is refused rather than pushing the top digit out.
    // *pos stops at the first non-hex character, which the caller then inspects.
    if (digits == 16) return false;
    result = result << 4 | static_cast<uint64_t>(digit);
  }
  *value = result;
  return digits > 0;
}

bool Expect(const char* line, unsigned length, unsigned* pos, char wanted) {
  if (*pos >= length || line[*pos] != wanted) return false;
  ++*pos;
  return true;
}

// The decimal digits of `value` at `out`; returns their count.
unsigned FormatDecimal(uint32_t value, char* out) {
  char digits[10];
  unsigned count = 0;
  // A do-while, so 0 still yields the single digit "0". Digits come out lowest first and are
  // reversed into `out`, with no NUL added.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (unsigned i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

bool StartsWith(const char* text, unsigned length, const char* prefix) {
  unsigned prefix_length = static_cast<unsigned>(strlen(prefix));
  return length >= prefix_length && memcmp(text, prefix, prefix_length) == 0;
}

long RetryOnInterrupt(pid_t tid, int* status) {
  long result;
  do {
    // __WALL makes the wait cover threads as well as ordinary children.
    result = sys::Wait4(tid, status, __WALL);
  } while (result == -EINTR);
  return result;
}

}  // namespace

// pool_ is declared before the vectors, so it is constructed before they take its address.
LinuxDumper::LinuxDumper(pid_t pid)
    : pid_(pid), threads_suspended_(false), threads_(&pool_, kInitialThreadCapacity),
      pending_signals_(&pool_, kInitialThreadCapacity), mappings_(&pool_, kInitialMappingCapacity) {}

void LinuxDumper::BuildProcPath(char* path, pid_t pid, const char* node) {
  DUMP_CHECK(path);
  DUMP_CHECK(node);
  size_t node_len = strlen(node);
  DUMP_CHECK(node_len < 255);
  DUMP_CHECK(node_len > 0);
  DUMP_CHECK(pid > 0);
  static const char kProc[] = "/proc/";
  char digits[10];
  unsigned digit_count = FormatDecimal(static_cast<uint32_t>(pid), digits);
  // For pid 1234 and "maps" the length is 6 + 4 + 1 + 4 = 15, giving "/proc/1234/maps". Staying
  // under 255 leaves room for the NUL that is copied with the node.
  size_t total_length = sizeof(kProc) - 1 + digit_count + 1 + node_len;
  DUMP_CHECK(total_length < 255);
  char* out = path;
  memcpy(out, kProc, sizeof(kProc) - 1);
  out += sizeof(kProc) - 1;
  memcpy(out, digits, digit_count);
  out += digit_count;
  *out++ = '/';
  memcpy(out, node, node_len + 1);
}

// Mappings are read only when the thread list was read in full.
bool LinuxDumper::Scan() { return ReadThreadIds() && ReadMappings(); }

bool LinuxDumper::ReadThreadIds() {
  char path[kProcPathSize];
  BuildProcPath(path, pid_, "task");
  long fd = sys::Open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sys::Failed(fd)) return false;
  void* memory = pool_.Take(sizeof(DirectoryReader));
  if (memory == nullptr) {
    sys::Close(static_cast<int>(fd));
    return false;
  }
  DirectoryReader* reader = new (memory) DirectoryReader(static_cast<int>(fd));
  bool complete = true;
  const char* name;
  // Names starting with '.' (such as "." and "..") are skipped, as is any id equal to the one just
  // appended. Each kept id gets a matching 0 in pending_signals_, so the two vectors stay
  // index-aligned. A failed append stops the loop and fails the call.
  while (complete && reader->GetNextEntry(&name)) {
    int32_t tid;
    if (name[0] != '.' && ParseDecimal(name, static_cast<unsigned>(strlen(name)), &tid) &&
        (threads_.empty() || threads_[threads_.size() - 1] != tid)) {
      complete = threads_.Append(tid) && pending_signals_.Append(0);
    }
    reader->PopEntry();
  }
  sys::Close(static_cast<int>(fd));
  return complete;
}

uint64_t LinuxDumper::FindVdsoBase(pid_t pid) {
  char path[kProcPathSize];
  BuildProcPath(path, pid, "auxv");
  long fd = sys::Open(path, O_RDONLY | O_CLOEXEC);
  if (sys::Failed(fd)) return 0;
  uint64_t base = 0;
  Elf64_auxv_t entry;
  // Records are read whole, one at a time. A short read, AT_NULL or the first AT_SYSINFO_EHDR ends
  // the search, and no match leaves 0.
  while (sys::Read(static_cast<int>(fd), &entry, sizeof(entry)) == static_cast<long>(sizeof(entry))) {
    if (entry.a_type == AT_NULL) break;
    if (entry.a_type == AT_SYSINFO_EHDR) {
      base = entry.a_un.a_val;
      break;
    }
  }
  sys::Close(static_cast<int>(fd));
  return base;
}

bool LinuxDumper::ParseMapsLine(const char* line, unsigned length, uint64_t vdso_base, MappedRegion* region) {
  // start-end, then " perm " skipped unread, then the file offset.
  static const unsigned kPermissionsField = 6;
  unsigned pos = 0;
  uint64_t start, end, offset;
  if (!ParseHex(line, length, &pos, &start) || !Expect(line, length, &pos, '-') ||
      !ParseHex(line, length, &pos, &end) || pos >= length || line[pos] != ' ')
    return false;
  // pos rests on the space before the permissions, and six characters such as " r-xp " are skipped
  // to land on the offset. For "1000-3000 r-xp 00000000 08:01 42 /lib/x.so" the result is start
  // 0x1000, size 0x2000, offset 0 and name "/lib/x.so".
  pos += kPermissionsField;
  if (pos > length || !ParseHex(line, length, &pos, &offset) || !Expect(line, length, &pos, ' ') || end < start)
    return false;

  // Zeroing first keeps the name NUL-terminated after the memcpy below, which copies no
  // terminator. It also leaves the name empty for anonymous regions.
  memset(region, 0, sizeof(*region));
  region->start_addr = start;
  region->size = end - start;
  region->offset = offset;
  // The name runs from the first '/' to the end of the line, so a path containing spaces is kept
  // whole.
  const char* slash = static_cast<const char*>(memchr(line, '/', length));
  if (slash != nullptr) {
    size_t name_length = length - static_cast<size_t>(slash - line);
    // A longer path would not fit; the region keeps an empty name.
    if (name_length < MappedRegion::kNameSize - 1) memcpy(region->name, slash, name_length);
  } else if (vdso_base != 0 && start == vdso_base) {
    memcpy(region->name, kVdsoName, sizeof(kVdsoName));
    // A zero offset lets the vDSO pass the module test in the minidump writer.
    region->offset = 0;
  }
  return true;
}

bool LinuxDumper::ReadMappingsFrom(int fd, uint64_t vdso_base) {
  void* memory = pool_.Take(sizeof(LineReader));
  if (memory == nullptr) return false;
  LineReader* reader = new (memory) LineReader(fd);
  const char* line;
  unsigned length;
  while (reader->GetNextLine(&line, &length)) {
    MappedRegion parsed;
    if (ParseMapsLine(line, length, vdso_base, &parsed)) {
      // Each parsed region is copied into its own pool block, and only its pointer is stored. A
      // failed take or append ends the read with false, even if regions were already found.
      MappedRegion* region = static_cast<MappedRegion*>(pool_.Take(sizeof(MappedRegion)));
      if (region == nullptr) return false;
      memcpy(region, &parsed, sizeof(parsed));
      if (!mappings_.Append(region)) return false;
    }
    reader->PopLine(length);
  }
  return !mappings_.empty();
}

bool LinuxDumper::ReadMappings() {
  uint64_t vdso_base = FindVdsoBase(pid_);
  char path[kProcPathSize];
  BuildProcPath(path, pid_, "maps");
  long fd = sys::Open(path, O_RDONLY | O_CLOEXEC);
  if (sys::Failed(fd)) return false;
  bool found = ReadMappingsFrom(static_cast<int>(fd), vdso_base);
  sys::Close(static_cast<int>(fd));
  return found;
}

// Both vectors are erased at the same index, so each pending signal stays with its thread.
void LinuxDumper::DropThread(unsigned index) {
  threads_.Erase(index);
  pending_signals_.Erase(index);
}

bool LinuxDumper::AttachThreads() {
  if (threads_suspended_) return true;
  bool all_attached = true;
  // i advances only when the thread stays listed; after DropThread, the next thread has moved into
  // slot i.
  for (unsigned i = 0; i < threads_.size();) {
    pid_t tid = threads_[i];
    // Seized rather than attached: if this child dies before it detaches,
    // the kernel lets the threads run on instead of leaving them stopped.
    long result = sys::PTrace(PTRACE_SEIZE, tid, 0, nullptr);
    // ESRCH means the thread has already exited, so it is dropped rather than counted as a
    // failure.
    if (result == -ESRCH) {
      DropThread(i);
      continue;
    }
    // A thread that cannot be seized stays in the list, unstopped, and makes the result false.
    if (sys::Failed(result)) {
      all_attached = false;
      ++i;
      continue;
    }
    int status = 0;
    result = sys::PTrace(PTRACE_INTERRUPT, tid, 0, nullptr);
    if (result == -ESRCH) {
      DropThread(i);
      continue;
    }
    // When the stop cannot be confirmed, the thread is detached again so it is not left traced; it
    // stays listed.
    if (sys::Failed(result) || sys::Failed(RetryOnInterrupt(tid, &status))) {
      sys::PTrace(PTRACE_DETACH, tid, 0, nullptr);
      all_attached = false;
      ++i;
      continue;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      DropThread(i);
      continue;
    }
    // Stopped on the way to a signal rather than by the interrupt: the
    // signal goes back to the thread when it is released.
    if (WIFSTOPPED(status) && (status >> 16) == 0) pending_signals_[i] = WSTOPSIG(status);
    ++i;
  }
  // Set even after a failure, so that DetachThreads releases the threads
  // that did stop.
  threads_suspended_ = true;
  return all_attached;
}

bool LinuxDumper::DetachThreads() {
  if (!threads_suspended_) return false;
  bool all_detached = true;
  for (unsigned i = 0; i < threads_.size(); ++i) {
    // The pending signal goes in PTRACE_DETACH's data argument, which delivers it as the thread
    // resumes; 0 delivers none. A failed detach only clears the overall result.
    void* signal = reinterpret_cast<void*>(static_cast<long>(pending_signals_[i]));
    if (sys::Failed(sys::PTrace(PTRACE_DETACH, threads_[i], 0, signal))) all_detached = false;
  }
  threads_suspended_ = false;
  return all_detached;
}

bool LinuxDumper::ThreadInfoGet(pid_t tid, ThreadInfo* info) {
  DUMP_CHECK(info != nullptr);
  char path[kProcPathSize];
  BuildProcPath(path, tid, "status");
  long fd = sys::Open(path, O_RDONLY | O_CLOEXEC);
  if (sys::Failed(fd)) return false;
  void* memory = pool_.Take(sizeof(LineReader));
  if (memory == nullptr) {
    sys::Close(static_cast<int>(fd));
    return false;
  }
  LineReader* reader = new (memory) LineReader(static_cast<int>(fd));
  // -1 marks a field not yet seen. Both fields must be found, or the call fails before any ptrace
  // request.
  info->tgid = -1;
  info->ppid = -1;
  static const char kTgid[] = "Tgid:\t";
  static const char kPPid[] = "PPid:\t";
  // Both prefixes are 6 characters, so one length serves both lines. A value with trailing text
  // fails ParseDecimal and is ignored.
  const unsigned kPrefixLength = sizeof(kTgid) - 1;
  const char* line;
  unsigned length;
  while (reader->GetNextLine(&line, &length)) {
    int32_t value;
    if (StartsWith(line, length, kTgid) && ParseDecimal(line + kPrefixLength, length - kPrefixLength, &value))
      info->tgid = value;
    if (StartsWith(line, length, kPPid) && ParseDecimal(line + kPrefixLength, length - kPrefixLength, &value))
      info->ppid = value;
    reader->PopLine(length);
  }
  sys::Close(static_cast<int>(fd));
  if (info->tgid == -1 || info->ppid == -1) return false;

  if (sys::Failed(sys::PTrace(PTRACE_GETREGS, tid, 0, &info->regs)) ||
      sys::Failed(sys::PTrace(PTRACE_GETFPREGS, tid, 0, &info->fpregs)))
    return false;
  // Each PEEKUSER stores its word through the last argument; register i comes from offset 848 + 8
  // * i.
  for (unsigned i = 0; i < 8; ++i) {
    if (sys::Failed(sys::PTrace(PTRACE_PEEKUSER, tid, kDebugRegistersOffset + 8 * i, &info->dregs[i])))
      return false;
  }
  return StackRange(&info->stack, &info->stack_len, info->regs.rsp);
}

bool LinuxDumper::StackRange(uint64_t* stack, size_t* stack_len, uint64_t stack_pointer) const {
  // Rounds down to the page: with 4096-byte pages, 0x7ffd1234 becomes 0x7ffd1000. If the region
  // runs from 0x7ffd0000 to 0x7fff1000, 0x20000 bytes remain, and the length is cut to 32768.
  uint64_t page = stack_pointer & ~static_cast<uint64_t>(getpagesize() - 1);
  const MappedRegion* region = MappingContaining(page);
  if (region == nullptr) return false;
  uint64_t available = region->start_addr + region->size - page;
  *stack = page;
  *stack_len = available < kStackCap ? static_cast<size_t>(available) : kStackCap;
  return true;
}

const MappedRegion* LinuxDumper::MappingContaining(uint64_t address) const {
  for (unsigned i = 0; i < mappings_.size(); ++i) {
    const MappedRegion* region = mappings_[i];
    // Written as a difference so start_addr + size is never computed and cannot wrap. The first
    // region in maps order that holds the address wins.
    if (region->start_addr <= address && address - region->start_addr < region->size) return region;
  }
  return nullptr;
}

void LinuxDumper::PeekMemory(void* destination, pid_t tid, uint64_t source, size_t length) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  // One call for the whole range while it is readable: word by word, a
  // stack of 32 KiB would keep every thread stopped for thousands of calls.
  iovec local = {out, length};
  iovec remote = {reinterpret_cast<void*>(source), length};
  long read = sys::ProcessVmReadv(tid, &local, 1, &remote, 1);
  // process_vm_readv may stop short at an unreadable page. `done` counts the bytes it did copy,
  // and the loop below takes over from there.
  size_t done = sys::Failed(read) ? 0 : static_cast<size_t>(read);
  // The rest word by word: a word that cannot be read counts as zeros.
  for (; done < length; done += sizeof(long)) {
    long word = 0;
    if (sys::Failed(sys::PTrace(PTRACE_PEEKDATA, tid, source + done, &word))) word = 0;
    // The last word may be partial. For length 10 after a failed readv, words are read at 0 and 8,
    // and only 2 bytes of the second are copied.
    size_t wanted = length - done < sizeof(word) ? length - done : sizeof(word);
    memcpy(out + done, &word, wanted);
  }
}

bool LinuxDumper::ElfFileIdentifierForMapping(unsigned mapping_id, uint8_t identifier[kModuleIdentifierSize]) {
  DUMP_CHECK(mapping_id < mappings_.size());
  // Zeroed first, so every false return leaves the identifier cleared.
  memset(identifier, 0, kModuleIdentifierSize);
  const char* name = mappings_[mapping_id]->name;
  // Device files are not read.
  if (strncmp(name, "/dev/", 5) == 0) return false;
  // Non-blocking, so that a path that has become a FIFO cannot hold up the
  // dump (and the stopped program with it).
  long fd = sys::Open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (sys::Failed(fd)) return false;
  struct stat info;
  // Only a regular, non-empty file is mapped, and the whole file is mapped from offset 0.
  if (sys::Failed(sys::FStat(static_cast<int>(fd), &info)) || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    sys::Close(static_cast<int>(fd));
    return false;
  }
  size_t size = static_cast<size_t>(info.st_size);
  void* image = sys::MMap(nullptr, size, PROT_READ, MAP_PRIVATE, static_cast<int>(fd), 0);
  // The descriptor can be closed once the mapping exists; the mapping stays readable until MUnmap.
  sys::Close(static_cast<int>(fd));
  if (sys::MapFailed(image)) return false;
  bool found = ModuleIdentifierFromImage(image, size, identifier);
  sys::MUnmap(image, size);
  return found;
}

}  // namespace korvane_shardcatch
