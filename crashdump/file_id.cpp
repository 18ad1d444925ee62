#include "crashdump/file_id.h"

#include "crashdump/dump_check.h"

#include <elf.h>
#include <string.h>

namespace korvane_shardcatch {

namespace {

constexpr uint64_t kIdentifiedTextBytes = 4096;

// True when [offset, offset + size) lies inside an image of `image_size`
// bytes, without overflowing.
bool InsideImage(uint64_t offset, uint64_t size, size_t image_size) {
  return offset <= image_size && size <= image_size - offset;
}

// Headers are copied out: a crafted image may place them at any offset.
bool ReadSectionHeader(const uint8_t* image, size_t image_size, const Elf64_Ehdr& header, unsigned index,
                       Elf64_Shdr* section) {
  uint64_t offset = header.e_shoff + static_cast<uint64_t>(index) * header.e_shentsize;
  if (!InsideImage(offset, sizeof(Elf64_Shdr), image_size)) return false;
  memcpy(section, image + offset, sizeof(Elf64_Shdr));
  return true;
}

// The file offset and size of the first PROGBITS section whose name starts
// with ".text"; false when the image has none or is malformed.
bool FindElfTextSection(const void* image, size_t image_size, uint64_t* text_offset, uint64_t* text_size) {
  DUMP_CHECK(image);
  const uint8_t* bytes = static_cast<const uint8_t*>(image);
  Elf64_Ehdr header;
  if (image_size < sizeof(header)) return false;
  memcpy(&header, bytes, sizeof(header));
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return false;
  if (header.e_shentsize < sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum) return false;
  if (!InsideImage(header.e_shoff, static_cast<uint64_t>(header.e_shnum) * header.e_shentsize, image_size))
    return false;

  Elf64_Shdr names;
  if (!ReadSectionHeader(bytes, image_size, header, header.e_shstrndx, &names)) return false;
  if (!InsideImage(names.sh_offset, names.sh_size, image_size)) return false;
  const char* name_table = reinterpret_cast<const char*>(bytes + names.sh_offset);

  static const char kText[] = ".text";
  const uint64_t prefix = sizeof(kText) - 1;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    if (!ReadSectionHeader(bytes, image_size, header, i, &section)) return false;
    if (section.sh_type != SHT_PROGBITS) continue;
    if (!InsideImage(section.sh_name, prefix, names.sh_size)) continue;
    if (memcmp(name_table + section.sh_name, kText, prefix) != 0) continue;
    *text_offset = section.sh_offset;
    *text_size = section.sh_size;
    return true;
  }
  return false;
}

}  // namespace

bool ModuleIdentifierFromImage(const void* image, size_t image_size, uint8_t identifier[kModuleIdentifierSize]) {
  DUMP_CHECK(image);
  memset(identifier, 0, kModuleIdentifierSize);
  uint64_t text_offset = 0;
  uint64_t text_size = 0;
  if (!FindElfTextSection(image, image_size, &text_offset, &text_size)) return false;
  // Sizes are taken as signed 32-bit values, as the identifier always was.
  if (static_cast<int32_t>(text_size) <= 0) return false;
  if (!InsideImage(text_offset, text_size, image_size)) return false;

  const uint8_t* text = static_cast<const uint8_t*>(image) + text_offset;
  uint64_t limit = text_size < kIdentifiedTextBytes ? text_size : kIdentifiedTextBytes;
  // The last block is taken whole even when it reaches past the limit;
  // bytes past the end of the image count as zero.
  uint64_t available = image_size - text_offset;
  for (uint64_t block = 0; block < limit; block += kModuleIdentifierSize) {
    for (uint64_t j = 0; j < kModuleIdentifierSize && block + j < available; ++j)
      identifier[j] ^= text[block + j];
  }
  return true;
}

}  // namespace korvane_shardcatch
