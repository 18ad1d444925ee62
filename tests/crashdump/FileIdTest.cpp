// The module identifier of ELF images, well-formed and crafted.
#include "crashdump/file_id.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using korvane_shardcatch::ModuleIdentifierFromImage;

namespace {

// One section of a test image; `type` goes into sh_type unchanged, and `content` is copied into
// the image, its length becoming sh_size.
struct Section {
  std::string name;
  uint32_t type;
  std::string content;
};

// A 64-bit ELF image: header, section contents, then the section table with
// a null section first and the name table last. With `table_first`, the
// table and the names come first, so the last section's bytes end the image.
std::string BuildElf(const std::vector<Section>& sections, bool table_first = false) {
  // The name table starts with one NUL, so offset 0 is the empty name; the null section at index 0
  // gets that name because its header stays zero-filled.
  std::string names(1, '\0');
  std::vector<uint32_t> name_offsets;
  for (const Section& section : sections) {
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names += section.name + '\0';
  }
  uint32_t names_name = static_cast<uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';

  // The caller's sections plus the null section at index 0 and the name table at the last index:
  // three sections give five entries, with e_shstrndx 4.
  size_t count = sections.size() + 2;
  std::string image(sizeof(Elf64_Ehdr), '\0');
  // Leaves room for the section table right after the header, so that `place` puts every content
  // after it; the real table is written over this space at the end.
  if (table_first) image.resize(sizeof(Elf64_Ehdr) + count * sizeof(Elf64_Shdr));
  std::vector<Elf64_Shdr> headers(count);
  // Appends the content at the current end of the image and records that end as its offset, so the
  // order of calls fixes the layout.
  auto place = [&](size_t index, uint32_t name, uint32_t type, const std::string& content) {
    headers[index].sh_name = name;
    headers[index].sh_type = type;
    headers[index].sh_offset = image.size();
    headers[index].sh_size = content.size();
    image += content;
  };
  // With the table first, the names go before the sections so that the last section's bytes are
  // the last bytes of the image.
  if (table_first) place(count - 1, names_name, SHT_STRTAB, names);
  for (size_t i = 0; i < sections.size(); ++i) place(i + 1, name_offsets[i], sections[i].type, sections[i].content);
  if (!table_first) place(count - 1, names_name, SHT_STRTAB, names);

  Elf64_Ehdr header = {};
  memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_shoff = table_first ? sizeof(Elf64_Ehdr) : image.size();
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = static_cast<uint16_t>(count);
  header.e_shstrndx = static_cast<uint16_t>(count - 1);
  // Fills the header-sized run of zeros reserved at the start.
  memcpy(&image[0], &header, sizeof(header));
  // The section table is the raw bytes of the header structs.
  std::string table(reinterpret_cast<const char*>(headers.data()), count * sizeof(Elf64_Shdr));
  if (table_first)
    image.replace(sizeof(Elf64_Ehdr), table.size(), table);
  else
    image += table;
  return image;
}

// Deterministic filler whose bytes differ between seeds: with seed 1, byte 0 is 17 and byte 1 is
// 131 + 17 = 148.
std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 3)) & 0xFF);
  return bytes;
}

// The XOR of the 16-byte blocks of `bytes` starting below `limit`.
std::vector<uint8_t> XorBlocks(const std::string& bytes, size_t limit) {
  // Bytes past the end of `bytes` are skipped, so a short last block counts as if padded with
  // zeros; a limit of 100 takes the blocks at 0, 16, …, 96, seven in all.
  std::vector<uint8_t> identifier(16, 0);
  for (size_t block = 0; block < limit; block += 16)
    for (size_t j = 0; j < 16 && block + j < bytes.size(); ++j) identifier[j] ^= static_cast<uint8_t>(bytes[block + j]);
  return identifier;
}

std::vector<uint8_t> Identify(const std::string& image, bool* found) {
  // Filled with 0xEE so that a failure which leaves the output untouched does not pass the zero
  // checks.
  std::vector<uint8_t> identifier(16, 0xEE);
  *found = ModuleIdentifierFromImage(image.data(), image.size(), identifier.data());
  return identifier;
}

TEST(FileIdTest, IdentifierIsTheXorOfTheTextBlocks) {
  std::string after = Bytes(64, 9);
  std::string text100 = Bytes(100, 1);
  bool found = false;
  // 100 bytes: seven blocks, the last reaching 12 bytes past the section
  // into whatever follows it.
  std::string image = BuildElf({{".data", SHT_PROGBITS, Bytes(40, 2)}, {".text", SHT_PROGBITS, text100},
                                {".rodata", SHT_PROGBITS, after}});
  // The block at 96 covers bytes 96 to 111: four text bytes, then the first 12 bytes of .rodata,
  // which BuildElf places straight after .text.
  EXPECT_EQ(XorBlocks(text100 + after.substr(0, 12), 100), Identify(image, &found));
  EXPECT_TRUE(found);

  // Only the first 4096 bytes count.
  std::string text5000 = Bytes(5000, 3);
  // A limit of 4096 takes the 256 blocks starting at 0 to 4080 and ignores the remaining 904
  // bytes.
  EXPECT_EQ(XorBlocks(text5000, 4096), Identify(BuildElf({{".text", SHT_PROGBITS, text5000}}), &found));
  EXPECT_TRUE(found);

  // The first PROGBITS section whose name starts with ".text" wins.
  std::string startup = Bytes(48, 4);
  // The first ".text" is NOBITS, so it is passed over; ".text.startup" matches the prefix and
  // comes before the second ".text".
  image = BuildElf({{".text", SHT_NOBITS, ""}, {".text.startup", SHT_PROGBITS, startup},
                    {".text", SHT_PROGBITS, Bytes(48, 5)}});
  EXPECT_EQ(XorBlocks(startup, 48), Identify(image, &found));
  EXPECT_TRUE(found);
}

TEST(FileIdTest, TheLastBlockNeverReadsPastTheImage) {
  // The text ends the image, 4 bytes into its last block.
  std::string text = Bytes(20, 6);
  // `table_first` puts the names ahead of the text, so the 20 text bytes end the image and the
  // second block has only 4 of them.
  std::string image = BuildElf({{".text", SHT_PROGBITS, text}}, true);
  ASSERT_EQ(text, image.substr(image.size() - text.size()));
  // Held in memory of exactly its size, so a read past it would be caught.
  std::vector<char> exact(image.begin(), image.end());
  uint8_t identifier[16];
  ASSERT_TRUE(ModuleIdentifierFromImage(exact.data(), exact.size(), identifier));
  EXPECT_EQ(XorBlocks(text, 20), std::vector<uint8_t>(identifier, identifier + 16));
}

TEST(FileIdTest, MalformedImagesGiveAZeroIdentifier) {
  // A single text section, so section entry 1 is .text and entry 2 is the name table.
  std::string good = BuildElf({{".text", SHT_PROGBITS, Bytes(64, 7)}});
  Elf64_Ehdr base;
  memcpy(&base, good.data(), sizeof(base));
  // Returns a copy of the good image whose header has been altered by `change`, with everything
  // else as built.
  auto with_header = [&](void (*change)(Elf64_Ehdr&)) {
    Elf64_Ehdr header = base;
    change(header);
    std::string image = good;
    memcpy(&image[0], &header, sizeof(header));
    return image;
  };
  auto with_text_section = [&](void (*change)(Elf64_Shdr&)) {
    std::string image = good;
    Elf64_Shdr text;
    // Entry 0 is the null section, so .text is the next entry.
    size_t at = base.e_shoff + sizeof(Elf64_Shdr);
    memcpy(&text, &image[at], sizeof(text));
    change(text);
    memcpy(&image[at], &text, sizeof(text));
    return image;
  };
  struct Case {
    const char* what;
    std::string image;
  } cases[] = {
      {"bad magic", with_header([](Elf64_Ehdr& h) { h.e_ident[1] = 'X'; })},
      {"32-bit class", with_header([](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = ELFCLASS32; })},
      {"section table past the file", with_header([](Elf64_Ehdr& h) { h.e_shoff = 1ull << 40; })},
      {"section table wrapping", with_header([](Elf64_Ehdr& h) { h.e_shoff = ~0ull - 10; })},
      {"name table index out of range", with_header([](Elf64_Ehdr& h) { h.e_shstrndx = h.e_shnum; })},
      {"short section entries", with_header([](Elf64_Ehdr& h) { h.e_shentsize = 8; })},
      {"no sections", with_header([](Elf64_Ehdr& h) { h.e_shnum = 0; })},
      {"text of size 0", with_text_section([](Elf64_Shdr& s) { s.sh_size = 0; })},
      {"text negative as 32 bits", with_text_section([](Elf64_Shdr& s) { s.sh_size = 0x80000000u; })},
      {"text past the file", with_text_section([](Elf64_Shdr& s) { s.sh_offset = 1ull << 33; })},
      {"text reaching past the file", with_text_section([](Elf64_Shdr& s) { s.sh_size = 1 << 20; })},
      {"name past the name table", with_text_section([](Elf64_Shdr& s) { s.sh_name = 1 << 30; })},
      {"not ELF at all", std::string("just some text that is long enough to be a header, but is not one.....")},
      {"empty", std::string()},
  };
  for (const Case& c : cases) {
    // Starts true so that a reader returning false is actually observed.
    bool found = true;
    EXPECT_EQ(std::vector<uint8_t>(16, 0), Identify(c.image, &found)) << c.what;
    EXPECT_FALSE(found) << c.what;
  }
  // Every truncation of a good image.
  for (size_t length = 0; length < good.size(); ++length) {
    // Held in memory of exactly the cut length; only the absence of a crash is checked, not the
    // result.
    std::vector<char> cut(good.begin(), good.begin() + length);
    uint8_t identifier[16];
    // An empty vector may have no data pointer, so a valid empty string is passed in its place.
    ModuleIdentifierFromImage(cut.empty() ? "" : cut.data(), cut.size(), identifier);
  }
}

TEST(FileIdTest, RandomlyDamagedImagesNeverBreakTheReader) {
  std::string good = BuildElf({{".data", SHT_PROGBITS, Bytes(32, 8)}, {".text", SHT_PROGBITS, Bytes(200, 9)}});
  std::mt19937 random(4711);
  for (int round = 0; round < 3000; ++round) {
    std::vector<char> image(good.begin(), good.end());
    // One to six random bytes are overwritten, and about a quarter of the rounds also cut the
    // image to between 1 and its full size; the fixed seed makes every run the same.
    for (int flips = 1 + random() % 6; flips > 0; --flips) image[random() % image.size()] = static_cast<char>(random());
    if (random() % 4 == 0) image.resize(random() % image.size() + 1);
    uint8_t identifier[16];
    ModuleIdentifierFromImage(image.data(), image.size(), identifier);
  }
}

}  // namespace
