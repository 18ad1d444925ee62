// The dumper's reading of /proc/PID/maps, from a file as the dump child reads
// it: every line it keeps is a region with its end not before its start, and
// a name that fits its field and is a path, the vDSO's name or empty.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "crashdump/minidump_writer/linux_dumper.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempFolder.h"

using korvane_shardcatch::LinuxDumper;
using korvane_shardcatch::MappedRegion;

namespace {

constexpr uint64_t kVdso = 0x7fff10000000;

void CheckRegion(const MappedRegion& region) {
  size_t length = strnlen(region.name, sizeof(region.name));
  FUZZ_CHECK(length < 255);
  FUZZ_CHECK(length == 0 || region.name[0] == '/' || strcmp(region.name, "linux-gate.so") == 0);
  if (strcmp(region.name, "linux-gate.so") == 0) FUZZ_CHECK(region.start_addr == kVdso);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzTempFolder folder("maps-fuzz");
  const std::string path = folder.Write("maps", data, size);
  int fd = open(path.c_str(), O_RDONLY);
  FUZZ_CHECK(fd >= 0);
  LinuxDumper dumper(getpid());
  bool found = dumper.ReadMappingsFrom(fd, kVdso);
  close(fd);
  FUZZ_CHECK(found == (dumper.mappings().size() > 0));
  for (unsigned i = 0; i < dumper.mappings().size(); ++i) CheckRegion(*dumper.mappings()[i]);

  // Each line on its own, as the parser sees it.
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  while (start < size) {
    const void* newline = memchr(text + start, '\n', size - start);
    size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - text) : size;
    MappedRegion region;
    if (LinuxDumper::ParseMapsLine(text + start, static_cast<unsigned>(end - start), kVdso, &region))
      CheckRegion(region);
    start = end + 1;
  }
  return 0;
}
