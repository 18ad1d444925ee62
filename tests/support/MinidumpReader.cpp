/*
 * Loads a whole minidump into memory, then walks the header, the stream directory and the thread,
 * module, exception and system-information streams, filling the public fields. Every region is
 * tested with Check before its fields are read. Check keeps only the first error_, and Load hands
 * it to the caller.
 */
#include "tests/support/MinidumpReader.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "Shared/QelBase/QelByteReader.h"

namespace {

// Published offsets within the records.
constexpr uint32_t kHeaderSize = 32;
// Sizes of fixed records; each is the span Check tests before the fields inside it are read.
constexpr uint32_t kDirectoryEntrySize = 12;
constexpr uint32_t kThreadSize = 48;
constexpr uint32_t kModuleSize = 108;
constexpr uint32_t kContextSize = 1232;
constexpr uint32_t kExceptionStreamSize = 168;
constexpr uint32_t kSystemInfoSize = 56;

// Encodes one code point as UTF-8; for example 0xE9 gives 0xC3 then 0xA9 (0xC0|3, 0x80|0x29).
void AppendUtf8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    *out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out += static_cast<char>(0xC0 | code_point >> 6);
    *out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out += static_cast<char>(0xE0 | code_point >> 12);
    *out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | code_point >> 18);
    *out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

// Holds when [rva, rva+size) lies inside the file: with 100 bytes, rva 90 and size 10 pass, size
// 11 fails.
bool MinidumpReader::Check(uint64_t rva, uint64_t size, const char* what) {
  if (rva + size <= bytes_.size()) return true;
  // Only the first failure is described, so the reason names the earliest bad reference.
  if (error_.empty()) {
    std::ostringstream text;
    text << what << " at " << rva << " (" << size << " bytes) lies outside the file of " << bytes_.size()
         << " bytes";
    error_ = text.str();
  }
  return false;
}

// Each read builds a reader over the whole file and seeks to the offset; no read position is kept
// between calls.
uint16_t MinidumpReader::U16(uint64_t offset) const {
  QelByteReader reader(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
  reader.Seek(static_cast<size_t>(offset));
  return reader.U16Le();
}

uint32_t MinidumpReader::U32(uint64_t offset) const {
  QelByteReader reader(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
  reader.Seek(static_cast<size_t>(offset));
  return reader.U32Le();
}

uint64_t MinidumpReader::U64(uint64_t offset) const {
  QelByteReader reader(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
  reader.Seek(static_cast<size_t>(offset));
  return reader.U64Le();
}

// The string's length field, in bytes, is followed by UTF-16LE units and a two-byte terminator.
bool MinidumpReader::ReadString(uint32_t rva, String* string) {
  string->rva = rva;
  if (!Check(rva, 4, "string length")) return false;
  string->length = U32(rva);
  // An odd length is recorded, yet decoding goes on so the caller still gets the text, and the
  // call then returns false.
  if (string->length % 2 != 0 && error_.empty()) error_ = "odd string length";
  // The extra 2 bytes cover the terminator, which is read right after the units.
  if (!Check(rva + 4, uint64_t(string->length) + 2, "string units")) return false;
  string->terminated = U16(rva + 4 + string->length) == 0;
  string->utf8.clear();
  for (uint32_t i = 0; i < string->length; i += 2) {
    uint32_t unit = U16(rva + 4 + i);
    // A high surrogate followed by another unit inside the length is joined with it: 0xD83D then
    // 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 2 < string->length) {
      uint32_t low = U16(rva + 4 + i + 2);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(unit, &string->utf8);
  }
  return error_.empty();
}

MinidumpReader::Stream MinidumpReader::Find(uint32_t type) const {
  for (const Stream& stream : streams)
    if (stream.type == type) return stream;
  return Stream();
}

// Reads the whole file first, so every later read is an offset into bytes_.
bool MinidumpReader::Load(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  bytes_ = content.str();
  error_.clear();
  auto fail = [&]() {
    *error = error_.empty() ? "unreadable" : error_;
    return false;
  };
  // A file that cannot be opened or that is shorter than the header fails; without a Check message
  // the error is "unreadable".
  if (!file || !Check(0, kHeaderSize, "header")) return fail();
  signature = U32(0);
  version = U32(4);
  stream_count = U32(8);
  directory_rva = U32(12);
  // The product is taken in 64 bits so that a large stream_count cannot wrap before it is compared
  // with the file size.
  if (!Check(directory_rva, uint64_t(stream_count) * kDirectoryEntrySize, "directory")) return fail();
  for (uint32_t i = 0; i < stream_count; ++i) {
    uint64_t at = directory_rva + i * kDirectoryEntrySize;
    Stream stream;
    stream.type = U32(at);
    stream.location.size = U32(at + 4);
    stream.location.rva = U32(at + 8);
    if (!Check(stream.location.rva, stream.location.size, "stream")) return fail();
    streams.push_back(stream);
  }

  // Find returns an all-zero entry when the type is absent, so a size of 0 skips the list.
  Stream list = Find(3);
  if (list.location.size != 0) {
    thread_list_count_rva = list.location.rva;
    uint32_t count = U32(list.location.rva);
    // The list starts with a 32-bit count, and records of fixed size follow it.
    if (!Check(list.location.rva + 4, uint64_t(count) * kThreadSize, "thread list")) return fail();
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t at = list.location.rva + 4 + i * kThreadSize;
      Thread thread;
      thread.id = U32(at);
      thread.stack_start = U64(at + 24);
      thread.stack.size = U32(at + 32);
      thread.stack.rva = U32(at + 36);
      thread.context_location.size = U32(at + 40);
      thread.context_location.rva = U32(at + 44);
      // The full context record is checked even when its own size field is smaller, because fields
      // up to offset 248 are read from it.
      if (!Check(thread.stack.rva, thread.stack.size, "stack") ||
          !Check(thread.context_location.rva, kContextSize, "context"))
        return fail();
      uint64_t context = thread.context_location.rva;
      thread.context.flags = U32(context + 48);
      thread.context.rsp = U64(context + 152);
      thread.context.rip = U64(context + 248);
      threads.push_back(thread);
    }
  }

  list = Find(4);
  if (list.location.size != 0) {
    module_list_rva = list.location.rva;
    uint32_t count = U32(list.location.rva);
    if (!Check(list.location.rva + 4, uint64_t(count) * kModuleSize, "module list")) return fail();
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t at = list.location.rva + 4 + i * kModuleSize;
      Module module;
      module.base = U64(at);
      module.size = U32(at + 8);
      module.codeview.size = U32(at + 76);
      module.codeview.rva = U32(at + 80);
      // The module name is a length-prefixed string at the RVA stored in the module record; an
      // error in it fails the whole load.
      if (!ReadString(U32(at + 20), &module.name)) return fail();
      // At least 25 bytes cover signature, identifier and age (24 bytes) and one name byte; a
      // region out of bounds keeps Check's message.
      if (!Check(module.codeview.rva, module.codeview.size, "CodeView record") || module.codeview.size < 25) {
        if (error_.empty()) error_ = "short CodeView record";
        return fail();
      }
      uint64_t cv = module.codeview.rva;
      module.cv_signature = U32(cv);
      std::memcpy(module.identifier, bytes_.data() + cv + 4, 16);
      module.age = U32(cv + 20);
      // The name is every byte after the age, any terminating zero included.
      module.cv_name = bytes_.substr(cv + 24, module.codeview.size - 24);
      modules.push_back(module);
    }
  }

  Stream stream = Find(6);
  if (stream.location.size != 0) {
    // The fixed record size is checked rather than the directory's size for the stream.
    if (!Check(stream.location.rva, kExceptionStreamSize, "exception stream")) return fail();
    uint64_t at = stream.location.rva;
    exception.thread_id = U32(at);
    exception.code = U32(at + 8);
    exception.address = U64(at + 24);
    exception.context.size = U32(at + 160);
    exception.context.rva = U32(at + 164);
  }

  stream = Find(7);
  if (stream.location.size != 0) {
    if (!Check(stream.location.rva, kSystemInfoSize, "system information")) return fail();
    uint64_t at = stream.location.rva;
    system_info.architecture = U16(at);
    system_info.level = U16(at + 2);
    system_info.revision = U16(at + 4);
    // The processor count is one byte, inside the 56 bytes already checked.
    system_info.processors = static_cast<uint8_t>(bytes_[at + 6]);
    system_info.platform = U32(at + 20);
    uint32_t csd = U32(at + 24);
    // A zero RVA means no service-pack string; csd_version then keeps its defaults.
    if (csd != 0 && !ReadString(csd, &system_info.csd_version)) return fail();
    std::string vendor = bytes_.substr(at + 32, 12);
    // The vendor field is cut at its first zero byte, or kept at all 12 bytes when it has none.
    system_info.vendor = vendor.substr(0, vendor.find('\0'));
  }
  return true;
}
