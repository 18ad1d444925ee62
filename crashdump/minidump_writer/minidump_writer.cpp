/*
 * Writes a minidump of a process from a capture of its requesting thread. WriteProcessMinidump
 * checks the capture's size and runs a MinidumpComposer. The composer scans the process with its
 * LinuxDumper, opens the output, stops the threads, and writes a header and an 11-entry stream
 * directory. It then releases the threads whether or not composing succeeded. The four standard
 * streams are written in a fixed order, because the exception record points at the context that
 * the thread list saved for the requesting thread. The seven Linux streams are raw copies of /proc
 * and /etc files and may be left as zeroed entries; scratch buffers come from the dumper's page
 * pool.
 */
#include "crashdump/minidump_writer/minidump_writer.h"

#include "crashdump/crash_capture.h"
#include "crashdump/direct_syscalls.h"
#include "crashdump/dump_check.h"
#include "crashdump/minidump_file_writer.h"
#include "crashdump/minidump_format.h"
#include "crashdump/minidump_writer/line_reader.h"
#include "crashdump/minidump_writer/linux_dumper.h"

#include <errno.h>
#include <string.h>
#include <sys/user.h>
#include <sys/utsname.h>

#include <new>

namespace korvane_shardcatch {

// Called once the threads are stopped and before anything is composed; null skips it.
void (*g_after_attach_hook_for_testing)() = nullptr;

namespace {

// Four standard streams plus the seven Linux streams listed in Compose.
constexpr unsigned kStreamCount = 11;
// Linux streams longer than this many bytes are cut off.
constexpr size_t kLinuxStreamCap = 1024;
constexpr uint64_t kSmallestModule = 4096;
constexpr unsigned kOsDescriptionCap = 511;
constexpr unsigned kProcPathSize = 255;

bool IsUtf8(const char* text) {
  size_t length = strlen(text);
  size_t consumed = 0;
  while (consumed < length) {
    uint16_t units[2];
    int used = Utf8CharToUtf16(text + consumed, static_cast<int>(length - consumed), units);
    // A step that consumes no bytes marks an invalid sequence. The empty string counts as UTF-8.
    if (used == 0) return false;
    consumed += static_cast<size_t>(used);
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The text after the first ':' of a /proc/cpuinfo line when the line
// starts with `key` followed by nothing but white space before that ':'.
const char* CpuInfoValue(const char* line, const char* key) {
  size_t key_length = strlen(key);
  // With key "model", the line "model : 142" yields " 142". The line "model name : X" is refused,
  // because 'n' is not white space before the ':'.
  if (strncmp(line, key, key_length) != 0) return nullptr;
  const char* p = line + key_length;
  while (*p != '\0' && *p != ':') {
    if (!IsSpace(*p)) return nullptr;
    ++p;
  }
  return *p == ':' ? p + 1 : nullptr;
}

// A decimal integer after optional white space and sign.
bool ParseInt(const char* text, int* value) {
  while (IsSpace(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // At least one digit is needed, and anything after the number is ignored, so "142 MHz" gives
  // 142. A value above INT32_MAX fails.
  if (*text < '0' || *text > '9') return false;
  int64_t result = 0;
  while (*text >= '0' && *text <= '9') {
    result = result * 10 + (*text++ - '0');
    if (result > INT32_MAX) return false;
  }
  *value = static_cast<int>(negative ? -result : result);
  return true;
}

void FillFloatingPoint(const user_fpregs_struct& fp, MDRawContextAMD64* context) {
  MDXmmSaveArea32AMD64& out = context->flt_save;
  out.control_word = fp.cwd;
  out.status_word = fp.swd;
  // The tag word is kept to its low 8 bits, and the instruction and data pointers to their low 32
  // bits.
  out.tag_word = static_cast<uint8_t>(fp.ftw);
  out.error_opcode = fp.fop;
  out.error_offset = static_cast<uint32_t>(fp.rip);
  out.data_offset = static_cast<uint32_t>(fp.rdp);
  out.mx_csr = fp.mxcsr;
  out.mx_csr_mask = fp.mxcr_mask;
  static_assert(sizeof(fp.st_space) == sizeof(out.float_registers), "x87 registers");
  static_assert(sizeof(fp.xmm_space) == sizeof(out.xmm_registers), "XMM registers");
  memcpy(out.float_registers, fp.st_space, sizeof(out.float_registers));
  memcpy(out.xmm_registers, fp.xmm_space, sizeof(out.xmm_registers));
}

class MinidumpComposer {
 public:
  MinidumpComposer(const char* dump_path, pid_t pid, const CrashCapture* capture, const HiddenRange& hidden)
      : dump_path_(dump_path), capture_(capture), requesting_tid_(capture->tid), hidden_(hidden), dumper_(pid),
        requesting_context_(), stack_copy_(nullptr), file_buffer_(nullptr) {}

  bool Run() {
    // A failed scan returns before the output file is opened.
    if (!dumper_.Scan()) return false;
    if (!writer_.Open(dump_path_)) return false;
    bool composed = false;
    if (dumper_.AttachThreads()) {
      if (g_after_attach_hook_for_testing != nullptr) g_after_attach_hook_for_testing();
      composed = Compose();
    }
    // Called even when attaching failed, because AttachThreads leaves the flag set so that partly
    // stopped threads are released. The threads are released before the file is closed, and the
    // result needs both a successful close and a successful composition.
    dumper_.DetachThreads();
    return writer_.CloseFile() && composed;
  }

 private:
  bool Compose() {
    TypedMDRVA<MDRawHeader> header(&writer_);
    TypedMDRVA<MDRawDirectory> directory(&writer_);
    // The header and directory are allocated first, so they precede every stream; the directory's
    // slots are filled in as each stream is written.
    if (!header.AllocateOne() || !directory.AllocateMany(kStreamCount)) return false;
    MDRawHeader* fields = header.get();
    fields->signature = kMDHeaderSignature;
    fields->version = kMDHeaderVersion;
    fields->stream_count = kStreamCount;
    fields->stream_directory_rva = directory.position();
    // The clock's value is cut to 32 bits.
    fields->time_date_stamp = static_cast<uint32_t>(sys::Time());

    unsigned index = 0;
    MDRawDirectory entry;
    // Order matters: WriteThreadList sets requesting_context_, which WriteExceptionRecord reads.
    // Any failure among these four fails the dump.
    bool (MinidumpComposer::*const standard[])(MDRawDirectory*) = {
        &MinidumpComposer::WriteThreadList, &MinidumpComposer::WriteModuleList,
        &MinidumpComposer::WriteExceptionRecord, &MinidumpComposer::WriteSystemInfo};
    for (auto write : standard) {
      memset(&entry, 0, sizeof(entry));
      if (!(this->*write)(&entry) || !directory.CopyIndex(index++, &entry)) return false;
    }

    // Per-process files come from the requesting thread when one was captured, and otherwise from
    // the process id.
    pid_t tid = requesting_tid_ > 0 ? requesting_tid_ : dumper_.pid();
    struct LinuxStream {
      uint32_t type;
      const char* proc_node;  // null: `path` is read
      const char* path;
    };
    // The environment is never read: it often holds credentials.
    static const LinuxStream kLinuxStreams[] = {
        {kMDLinuxCpuInfo, nullptr, "/proc/cpuinfo"}, {kMDLinuxProcStatus, "status", nullptr},
        {kMDLinuxLsbRelease, nullptr, "/etc/lsb-release"}, {kMDLinuxCmdLine, "cmdline", nullptr},
        {kMDLinuxEnviron, nullptr, nullptr}, {kMDLinuxAuxv, "auxv", nullptr},
        {kMDLinuxMaps, "maps", nullptr}};
    for (const LinuxStream& stream : kLinuxStreams) {
      memset(&entry, 0, sizeof(entry));
      bool copied = false;
      if (stream.proc_node != nullptr) {
        char path[kProcPathSize];
        LinuxDumper::BuildProcPath(path, tid, stream.proc_node);
        copied = CopyFileStream(stream.type, path, &entry);
      } else if (stream.path != nullptr) {
        copied = CopyFileStream(stream.type, stream.path, &entry);
      }
      // A Linux stream that cannot be read leaves a zeroed directory slot with stream type 0
      // instead of failing the dump. The environment's slot is always such a slot.
      if (!copied) memset(&entry, 0, sizeof(entry));
      directory.CopyIndex(index++, &entry);
    }
    return true;
  }

  bool WriteThreadList(MDRawDirectory* entry) {
    const PoolVector<pid_t>& threads = dumper_.threads();
    TypedMDRVA<uint32_t> list(&writer_);
    // The list is a 32-bit count followed by one MDRawThread per thread id.
    if (!list.AllocateObjectAndArray(threads.size(), sizeof(MDRawThread))) return false;
    *list.get() = threads.size();
    entry->stream_type = kMDThreadListStream;
    entry->location = list.location();

    // One buffer serves every stack in turn.
    stack_copy_ = static_cast<uint8_t*>(dumper_.pool()->Take(LinuxDumper::kStackCap));
    if (stack_copy_ == nullptr) return false;
    for (unsigned i = 0; i < threads.size(); ++i) {
      pid_t tid = threads[i];
      MDRawThread thread;
      memset(&thread, 0, sizeof(thread));
      thread.thread_id = static_cast<uint32_t>(tid);
      MDRawContextAMD64 context;
      memset(&context, 0, sizeof(context));
      uint64_t stack;
      size_t stack_len;
      // The requesting thread's registers and stack pointer come from the capture, not from
      // ptrace. For every other thread, one failed ThreadInfoGet fails the whole stream.
      if (tid == requesting_tid_) {
        if (!dumper_.StackRange(&stack, &stack_len, capture_->Register(REG_RSP))) return false;
        FillCapturedContext(&context);
      } else {
        ThreadInfo info;
        if (!dumper_.ThreadInfoGet(tid, &info)) return false;
        stack = info.stack;
        stack_len = info.stack_len;
        FillThreadContext(info, &context);
      }

      // StackRange caps stack_len at kStackCap, so the copy fits the shared buffer. Hidden bytes
      // are zeroed before the copy is written.
      dumper_.PeekMemory(stack_copy_, tid, stack, stack_len);
      ZeroHiddenBytes(stack_copy_, stack, stack_len);
      UntypedMDRVA memory(&writer_);
      if (!memory.Allocate(stack_len) || !memory.Copy(memory.position(), stack_copy_, stack_len)) return false;
      thread.stack.start_of_memory_range = stack;
      thread.stack.memory = memory.location();

      TypedMDRVA<MDRawContextAMD64> context_region(&writer_);
      if (!context_region.AllocateOne()) return false;
      *context_region.get() = context;
      thread.thread_context = context_region.location();
      // Saved for WriteExceptionRecord; if no listed thread matches, it stays the zeroed
      // descriptor set by the constructor.
      if (tid == requesting_tid_) requesting_context_ = context_region.location();
      if (!list.CopyIndexAfterObject(i, &thread, sizeof(thread))) return false;
    }
    return true;
  }

  void ZeroHiddenBytes(uint8_t* copy, uint64_t start, size_t length) const {
    // Zeroes the overlap of [start, start + length) with the hidden range. A stack at 0x1000 of
    // 0x800 bytes against hidden 0x1400 to 0x2000 gives low 0x1400 and high 0x1800, so 0x400 bytes
    // from offset 0x400 are cleared. No overlap clears nothing.
    uint64_t low = start > hidden_.start ? start : hidden_.start;
    uint64_t end = start + length;
    uint64_t high = end < hidden_.end ? end : hidden_.end;
    if (low < high) memset(copy + (low - start), 0, high - low);
  }

  void FillCapturedContext(MDRawContextAMD64* context) const {
    // No segments flag: the capture holds only cs, gs and fs, packed 16 bits apiece in one
    // register value, so ds, es, ss and the debug registers stay zero.
    context->context_flags = kMDContextAMD64Control | kMDContextAMD64Integer | kMDContextAMD64FloatingPoint;
    uint64_t segments = capture_->Register(REG_CSGSFS);
    context->cs = static_cast<uint16_t>(segments);
    context->gs = static_cast<uint16_t>(segments >> 16);
    context->fs = static_cast<uint16_t>(segments >> 32);
    context->eflags = static_cast<uint32_t>(capture_->Register(REG_EFL));
    context->rax = capture_->Register(REG_RAX);
    context->rcx = capture_->Register(REG_RCX);
    context->rdx = capture_->Register(REG_RDX);
    context->rbx = capture_->Register(REG_RBX);
    context->rsp = capture_->Register(REG_RSP);
    context->rbp = capture_->Register(REG_RBP);
    context->rsi = capture_->Register(REG_RSI);
    context->rdi = capture_->Register(REG_RDI);
    context->r8 = capture_->Register(REG_R8);
    context->r9 = capture_->Register(REG_R9);
    context->r10 = capture_->Register(REG_R10);
    context->r11 = capture_->Register(REG_R11);
    context->r12 = capture_->Register(REG_R12);
    context->r13 = capture_->Register(REG_R13);
    context->r14 = capture_->Register(REG_R14);
    context->r15 = capture_->Register(REG_R15);
    context->rip = capture_->Register(REG_RIP);
    user_fpregs_struct fp;
    static_assert(sizeof(fp) == CrashCapture::kFloatStateSize, "FXSAVE area");
    // The capture's floating-point area has the same size as user_fpregs_struct, as asserted, so
    // one conversion serves both kinds of thread.
    memcpy(&fp, capture_->float_state, sizeof(fp));
    FillFloatingPoint(fp, context);
  }

  static void FillThreadContext(const ThreadInfo& info, MDRawContextAMD64* context) {
    // ptrace yields every segment register, so this context also carries the segments flag.
    context->context_flags = kMDContextAMD64Control | kMDContextAMD64Integer | kMDContextAMD64Segments |
                             kMDContextAMD64FloatingPoint;
    const user_regs_struct& regs = info.regs;
    context->cs = static_cast<uint16_t>(regs.cs);
    context->ds = static_cast<uint16_t>(regs.ds);
    context->es = static_cast<uint16_t>(regs.es);
    context->fs = static_cast<uint16_t>(regs.fs);
    context->gs = static_cast<uint16_t>(regs.gs);
    context->ss = static_cast<uint16_t>(regs.ss);
    context->eflags = static_cast<uint32_t>(regs.eflags);
    context->dr0 = info.dregs[0];
    context->dr1 = info.dregs[1];
    context->dr2 = info.dregs[2];
    context->dr3 = info.dregs[3];
    context->dr6 = info.dregs[6];
    context->dr7 = info.dregs[7];
    context->rax = regs.rax;
    context->rcx = regs.rcx;
    context->rdx = regs.rdx;
    context->rbx = regs.rbx;
    context->rsp = regs.rsp;
    context->rbp = regs.rbp;
    context->rsi = regs.rsi;
    context->rdi = regs.rdi;
    context->r8 = regs.r8;
    context->r9 = regs.r9;
    context->r10 = regs.r10;
    context->r11 = regs.r11;
    context->r12 = regs.r12;
    context->r13 = regs.r13;
    context->r14 = regs.r14;
    context->r15 = regs.r15;
    context->rip = regs.rip;
    FillFloatingPoint(info.fpregs, context);
  }

  // Regions that map the start of a named file. A name that is not UTF-8
  // cannot be stored as a minidump string: that region is left out rather
  // than failing the whole dump.
  static bool IsModule(const MappedRegion& region) {
    // kSmallestModule rules out regions smaller than one 4096-byte page. The vDSO passes the
    // offset test because ParseMapsLine sets its offset to 0.
    return region.name[0] != '\0' && region.offset == 0 && region.size >= kSmallestModule && IsUtf8(region.name);
  }

  bool WriteModuleList(MDRawDirectory* entry) {
    const PoolVector<MappedRegion*>& mappings = dumper_.mappings();
    // Counted first because the array's size is fixed when it is allocated. The second loop
    // applies the same test, so `written` ends equal to `count`.
    unsigned count = 0;
    for (unsigned i = 0; i < mappings.size(); ++i)
      if (IsModule(*mappings[i])) ++count;
    TypedMDRVA<uint32_t> list(&writer_);
    if (!list.AllocateObjectAndArray(count, sizeof(MDRawModule))) return false;
    *list.get() = count;
    entry->stream_type = kMDModuleListStream;
    entry->location = list.location();

    unsigned written = 0;
    for (unsigned i = 0; i < mappings.size(); ++i) {
      const MappedRegion& region = *mappings[i];
      if (!IsModule(region)) continue;
      MDRawModule module;
      memset(&module, 0, sizeof(module));
      module.base_of_image = region.start_addr;
      // The image size is cut to 32 bits.
      module.size_of_image = static_cast<uint32_t>(region.size);

      const char* slash = strrchr(region.name, '/');
      const char* base_name = slash != nullptr ? slash + 1 : region.name;
      size_t base_length = strlen(base_name);
      // A region's name, NUL included, fits in kNameSize bytes, so the header plus the base name
      // always fits this record.
      uint8_t record[sizeof(MDCVInfoPDB70) + MappedRegion::kNameSize];
      MDCVInfoPDB70 header;
      memset(&header, 0, sizeof(header));
      header.cv_signature = kMDCVSignaturePDB70;
      uint8_t identifier[kModuleIdentifierSize];
      // A false return is ignored; the module is still written, with the identifier that call
      // cleared.
      dumper_.ElfFileIdentifierForMapping(i, identifier);
      memcpy(&header.signature, identifier, sizeof(identifier));
      memcpy(record, &header, sizeof(header));
      memcpy(record + sizeof(header), base_name, base_length + 1);
      // The record is the PDB70 header followed by the base name and its NUL; for "/lib/x.so" that
      // is the header plus 5 bytes.
      size_t record_size = sizeof(header) + base_length + 1;
      UntypedMDRVA codeview(&writer_);
      if (!codeview.Allocate(record_size) || !codeview.Copy(codeview.position(), record, record_size)) return false;
      module.cv_record = codeview.location();

      MDLocationDescriptor name;
      // The stored module name is the full path; only the CodeView record uses the base name.
      if (!writer_.WriteStringCore(region.name, 0, &name)) return false;
      module.module_name_rva = name.rva;
      if (!list.CopyIndexAfterObject(written++, &module, sizeof(module))) return false;
    }
    return true;
  }

  bool WriteExceptionRecord(MDRawDirectory* entry) {
    TypedMDRVA<MDRawExceptionStream> exception(&writer_);
    if (!exception.AllocateOne()) return false;
    entry->stream_type = kMDExceptionStream;
    entry->location = exception.location();
    MDRawExceptionStream* stream = exception.get();
    stream->thread_id = static_cast<uint32_t>(requesting_tid_);
    // A dump on request carries a zeroed signal record, so both stay 0.
    memcpy(&stream->exception_record.exception_code, capture_->siginfo, sizeof(uint32_t));
    // The code comes from the first 4 bytes of the captured signal record, and the address from
    // the 8 bytes at offset 16.
    memcpy(&stream->exception_record.exception_address, capture_->siginfo + 16, sizeof(uint64_t));
    stream->thread_context = requesting_context_;
    return true;
  }

  bool WriteSystemInfo(MDRawDirectory* entry) {
    TypedMDRVA<MDRawSystemInfo> system(&writer_);
    if (!system.AllocateOne()) return false;
    entry->stream_type = kMDSystemInfoStream;
    entry->location = system.location();
    MDRawSystemInfo* info = system.get();
    info->processor_architecture = kMDCpuArchitectureAMD64;
    // Both fills are best effort: this stream succeeds once it is allocated, whatever they find.
    ReadCpuInfo(info);
    WriteOsDescription(info);
    return true;
  }

  void ReadCpuInfo(MDRawSystemInfo* info) {
    long fd = sys::Open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
    if (sys::Failed(fd)) return;
    void* memory = dumper_.pool()->Take(sizeof(LineReader));
    if (memory == nullptr) {
      sys::Close(static_cast<int>(fd));
      return;
    }
    LineReader* reader = new (memory) LineReader(static_cast<int>(fd));
    enum { kProcessor, kModel, kStepping, kFamily, kKeyCount };
    static const char* const kKeys[kKeyCount] = {"processor", "model", "stepping", "cpu family"};
    int values[kKeyCount] = {0, 0, 0, 0};
    bool found[kKeyCount] = {false, false, false, false};
    char vendor[12];
    bool vendor_found = false;
    const char* line;
    unsigned length;
    while (reader->GetNextLine(&line, &length)) {
      for (int key = 0; key < kKeyCount; ++key) {
        // The count of processors comes from the last "processor" line;
        // the other keys from their first line.
        if (found[key] && key != kProcessor) continue;
        const char* value = CpuInfoValue(line, kKeys[key]);
        if (value != nullptr && ParseInt(value, &values[key])) found[key] = true;
      }
      const char* vendor_value = CpuInfoValue(line, "vendor_id");
      if (vendor_value != nullptr) {
        while (IsSpace(*vendor_value)) ++vendor_value;
        size_t vendor_length = strlen(vendor_value);
        // Only a value of 1 to 12 bytes is kept, zero-padded; a 12-byte vendor fills the field
        // with no NUL.
        if (vendor_length > 0 && vendor_length <= sizeof(vendor)) {
          memset(vendor, 0, sizeof(vendor));
          memcpy(vendor, vendor_value, vendor_length);
          vendor_found = true;
        }
      }
      reader->PopLine(length);
    }
    sys::Close(static_cast<int>(fd));
    // All four numeric keys are required; otherwise the system info keeps its allocated contents,
    // and the vendor is not copied either.
    if (!found[kProcessor] || !found[kModel] || !found[kStepping] || !found[kFamily]) return;
    // Processors numbered 0 to 7 give 8. The count is clamped to 0..255 to fit in a byte.
    int processors = values[kProcessor] + 1;
    info->number_of_processors = static_cast<uint8_t>(processors < 0 ? 0 : processors > 255 ? 255 : processors);
    info->processor_level = static_cast<uint16_t>(values[kFamily]);
    // Model 142 and stepping 10 give 0x8E0A.
    info->processor_revision = static_cast<uint16_t>(values[kModel] << 8 | values[kStepping]);
    if (vendor_found) memcpy(info->vendor_id, vendor, sizeof(vendor));
  }

  void WriteOsDescription(MDRawSystemInfo* info) {
    // Set before uname, so the platform is recorded even when the description cannot be built.
    info->platform_id = kMDOSLinux;
    struct utsname name;
    if (sys::Failed(sys::Uname(&name))) return;
    const char* parts[] = {name.sysname, name.release, name.version, name.machine};
    char text[kOsDescriptionCap + 1];
    size_t length = 0;
    for (const char* part : parts) {
      size_t part_length = strlen(part);
      if (part_length == 0) continue;
      size_t needed = part_length + (length != 0 ? 1 : 0);
      // Parts are joined by single spaces. The first part that would push the text past 511
      // characters ends it, and the later parts are dropped.
      if (length + needed > kOsDescriptionCap) break;
      if (length != 0) text[length++] = ' ';
      memcpy(text + length, part, part_length);
      length += part_length;
    }
    text[length] = '\0';
    MDLocationDescriptor location;
    if (writer_.WriteStringCore(text, 0, &location)) info->csd_version_rva = location.rva;
  }

  bool CopyFileStream(uint32_t type, const char* path, MDRawDirectory* entry) {
    // One 1024-byte buffer is taken on first use and shared by every Linux stream.
    if (file_buffer_ == nullptr) {
      file_buffer_ = static_cast<uint8_t*>(dumper_.pool()->Take(kLinuxStreamCap));
      if (file_buffer_ == nullptr) return false;
    }
    long fd = sys::Open(path, O_RDONLY | O_CLOEXEC);
    if (sys::Failed(fd)) return false;
    size_t filled = 0;
    while (filled < kLinuxStreamCap) {
      long got = sys::Read(static_cast<int>(fd), file_buffer_ + filled, kLinuxStreamCap - filled);
      // Reading stops at end of file, on an error, or once 1024 bytes are in, so longer files are
      // cut.
      if (got == -EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<size_t>(got);
    }
    sys::Close(static_cast<int>(fd));
    // An empty or unreadable file yields no stream.
    if (filled == 0) return false;
    UntypedMDRVA memory(&writer_);
    if (!memory.Allocate(filled) || !memory.Copy(memory.position(), file_buffer_, filled)) return false;
    entry->stream_type = type;
    entry->location = memory.location();
    return true;
  }

  const char* dump_path_;
  const CrashCapture* capture_;
  const pid_t requesting_tid_;
  const HiddenRange hidden_;
  LinuxDumper dumper_;
  MinidumpFileWriter writer_;
  MDLocationDescriptor requesting_context_;
  uint8_t* stack_copy_;
  uint8_t* file_buffer_;
};

}  // namespace

bool WriteProcessMinidump(const char* dump_path, pid_t pid, const void* capture, size_t capture_size,
                          const HiddenRange& hidden) {
  // The capture must be exactly the expected size before it is read as a CrashCapture.
  if (capture_size != CrashCapture::kSize) return false;
  MinidumpComposer composer(dump_path, pid, static_cast<const CrashCapture*>(capture), hidden);
  return composer.Run();
}

}  // namespace korvane_shardcatch
