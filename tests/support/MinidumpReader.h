#ifndef BRELLOW_TESTS_SUPPORT_MINIDUMPREADER_H
#define BRELLOW_TESTS_SUPPORT_MINIDUMPREADER_H

#include <cstdint>
#include <string>
#include <vector>

// Reads a minidump file for tests, from the published record layouts alone
// (offsets spelled out here), so that it checks the writer rather than
// sharing its mistakes. Every reference is bounds-checked; Load fails with
// a reason on the first one that points outside the file.
class MinidumpReader {
 public:
  struct Location {
    uint32_t size = 0;
    uint32_t rva = 0;
  };
  struct Stream {
    uint32_t type = 0;
    Location location;
  };
  struct Context {
    uint32_t flags = 0;
    uint64_t rsp = 0;
    uint64_t rip = 0;
  };
  struct Thread {
    uint32_t id = 0;
    uint64_t stack_start = 0;
    Location stack;
    Location context_location;
    Context context;
  };
  struct String {
    uint32_t rva = 0;
    uint32_t length = 0;  // the length field, in bytes
    bool terminated = false;
    std::string utf8;
    uint32_t Size() const { return 4 + length + 2; }
  };
  struct Module {
    uint64_t base = 0;
    uint32_t size = 0;
    String name;
    Location codeview;
    uint32_t cv_signature = 0;
    uint8_t identifier[16] = {};
    uint32_t age = 0;
    std::string cv_name;
  };
  struct Exception {
    uint32_t thread_id = 0;
    uint32_t code = 0;
    uint64_t address = 0;
    Location context;
  };
  struct SystemInfo {
    uint16_t architecture = 0;
    uint16_t level = 0;
    uint16_t revision = 0;
    uint8_t processors = 0;
    uint32_t platform = 0;
    String csd_version;
    std::string vendor;
  };

  bool Load(const std::string& path, std::string* error);

  const std::string& bytes() const { return bytes_; }
  uint32_t signature = 0;
  uint32_t version = 0;
  uint32_t stream_count = 0;
  uint32_t directory_rva = 0;
  std::vector<Stream> streams;
  uint32_t thread_list_count_rva = 0;
  std::vector<Thread> threads;
  uint32_t module_list_rva = 0;
  std::vector<Module> modules;
  Exception exception;
  SystemInfo system_info;

  // The bytes a location points at.
  std::string Bytes(const Location& location) const { return bytes_.substr(location.rva, location.size); }
  // The directory entry of `type`; an all-zero entry when there is none.
  Stream Find(uint32_t type) const;

 private:
  bool Check(uint64_t rva, uint64_t size, const char* what);
  // Little-endian fields at `offset`; 0 when they run past the file.
  uint16_t U16(uint64_t offset) const;
  uint32_t U32(uint64_t offset) const;
  uint64_t U64(uint64_t offset) const;
  bool ReadString(uint32_t rva, String* string);

  std::string bytes_;
  std::string error_;
};

#endif
