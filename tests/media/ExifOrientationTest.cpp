#include "app/media/ExifOrientation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  // A SHORT's value, left in the first half of the value field; any other
  // type's value field whole.
  uint32_t value;
};

Entry Orientation(uint16_t value) { return {0x0112, 3, 1, value}; }

std::string Bytes(uint32_t value, int size, char order) {
  std::string bytes;
  for (int i = 0; i < size; ++i) {
    const int shift = order == 'M' ? 8 * (size - 1 - i) : 8 * i;
    bytes += static_cast<char>(value >> shift & 0xFF);
  }
  return bytes;
}

// The APP1 payload up to the first IFD: the Exif header and a TIFF header in
// `order` ('I' or 'M') naming the IFD at `ifdOffset`.
std::string Header(char order, uint32_t ifdOffset = 8) {
  return std::string("Exif\0\0", 6) + std::string(2, order) + Bytes(42, 2, order) + Bytes(ifdOffset, 4, order);
}

// An IFD of `entries`, closed by the offset of the next one.
std::string Ifd(char order, const std::vector<Entry>& entries, uint32_t next = 0) {
  std::string ifd = Bytes(static_cast<uint32_t>(entries.size()), 2, order);
  for (const Entry& e : entries) {
    ifd += Bytes(e.tag, 2, order) + Bytes(e.type, 2, order) + Bytes(e.count, 4, order);
    ifd += e.type == 3 && e.count == 1 ? Bytes(e.value, 2, order) + std::string(2, '\0') : Bytes(e.value, 4, order);
  }
  return ifd + Bytes(next, 4, order);
}

std::string Exif(char order, const std::vector<Entry>& entries) { return Header(order) + Ifd(order, entries); }

std::string With(std::string bytes, size_t at, const std::string& replacement) {
  return bytes.replace(at, replacement.size(), replacement);
}

}  // namespace

TEST(ExifOrientation, SegmentsAndWhatTheyTurnBy) {
  struct Case {
    std::string name;
    std::string segment;
    int orientation;
  };
  std::vector<Case> cases;
  for (char order : {'I', 'M'}) {
    for (uint16_t value = 1; value <= 8; ++value) {
      cases.push_back({std::string(1, order) + " " + std::to_string(value), Exif(order, {Orientation(value)}), value});
    }
  }

  const Entry width = {0x0100, 4, 1, 1600};
  // A value held elsewhere, at an offset far past the segment.
  const Entry make = {0x010F, 2, 40, 0xFFFFFFF0};
  const std::string second = Exif('I', {width, make, Orientation(6)});
  std::vector<Entry> many(300, width);
  many.push_back(Orientation(8));
  // Where the value field of an IFD's only entry sits; where the Orientation
  // entry of `second` starts and ends, before the offset of the next IFD.
  const size_t onlyValueField = 6 + 8 + 2 + 8;
  const size_t secondOrientation = 6 + 8 + 2 + 2 * 12;
  const size_t secondEntriesEnd = secondOrientation + 12;
  // An IFD of a single Orientation 6, and where it sits after an IFD0 of one
  // entry.
  const std::string turned = Ifd('I', {Orientation(6)});
  const uint32_t afterOneEntry = 8 + 18;
  cases.insert(cases.end(), {
      {"after entries pointing anywhere", second, 6},
      {"after 300 entries", Exif('M', many), 8},
      {"the first of two", Exif('I', {Orientation(6), Orientation(8)}), 6},
      {"the first of two, damaged", Exif('I', {{0x0112, 4, 1, 6}, Orientation(8)}), 1},
      {"IFD after padding", Header('M', 12) + std::string(4, '\xEE') + Ifd('M', {Orientation(8)}), 8},
      {"without the next IFD's offset", second.substr(0, secondEntriesEnd), 6},

      {"only in the next IFD", Header('I') + Ifd('I', {width}, afterOneEntry) + turned, 1},
      {"only in the Exif sub-IFD", Header('I') + Ifd('I', {{0x8769, 4, 1, afterOneEntry}}) + turned, 1},
      {"no IFD entries", Exif('I', {}), 1},
      {"no Orientation entry", Exif('M', {width, make}), 1},

      {"APP1 of XMP", "http://ns.adobe.com/xap/1.0/", 1},
      {"TIFF without the Exif header", second.substr(6), 1},
      {"one zero after Exif", second.substr(0, 5) + second.substr(6), 1},
      {"Exif in lower case", With(second, 0, "exif"), 1},
      {"unknown byte order", With(second, 6, "IM"), 1},
      {"lower-case byte order", With(second, 6, "ii"), 1},
      {"magic 43 of BigTIFF", With(second, 8, std::string("\x2B\0", 2)), 1},
      {"magic in the other byte order", With(Exif('M', {Orientation(6)}), 8, std::string("\x2A\0", 2)), 1},

      {"truncated in the Exif header", second.substr(0, 5), 1},
      {"Exif header alone", second.substr(0, 6), 1},
      {"truncated in the magic", second.substr(0, 6 + 3), 1},
      {"truncated in the IFD offset", second.substr(0, 6 + 6), 1},
      {"truncated in the entry count", second.substr(0, 6 + 9), 1},
      {"truncated in the first entry", second.substr(0, 6 + 10 + 5), 1},
      {"truncated before the Orientation entry", second.substr(0, secondOrientation), 1},
      {"truncated in the Orientation entry", second.substr(0, secondEntriesEnd - 1), 1},

      // Read from 4, the offset's own low half would count four entries, the
      // second of them an Orientation.
      {"IFD offset into the header",
       Header('I', 4) + std::string(10, '\0') + turned.substr(2, 12) + std::string(24, '\0'), 1},
      {"IFD offset at the end", With(second, 10, Bytes(second.size() - 6, 4, 'I')), 1},
      {"IFD offset a byte before the end", With(second, 10, Bytes(second.size() - 7, 4, 'I')), 1},
      {"IFD offset huge", With(second, 10, Bytes(0xFFFFFFFF, 4, 'I')), 1},
      {"count one past the entries", With(second, 14, Bytes(4, 2, 'I')), 1},
      {"count 65535", With(second, 14, Bytes(0xFFFF, 2, 'I')), 1},

      {"LONG", Exif('I', {{0x0112, 4, 1, 6}}), 1},
      {"SSHORT", Exif('I', {{0x0112, 8, 1, 6}}), 1},
      {"two SHORTs", Exif('I', {{0x0112, 3, 2, 6}}), 1},
      {"no SHORT", Exif('I', {{0x0112, 3, 0, 6}}), 1},
      {"value 0", Exif('I', {Orientation(0)}), 1},
      {"value 9", Exif('M', {Orientation(9)}), 1},
      {"value 0x0600", Exif('I', {Orientation(0x0600)}), 1},
      {"value in the last half", With(Exif('M', {Orientation(6)}), onlyValueField, Bytes(6, 4, 'M')), 1},
      {"empty", "", 1},
  });

  for (const Case& c : cases) {
    // A buffer of the segment's exact size, so that a sanitised run sees a
    // read past it.
    const std::vector<uint8_t> segment(c.segment.begin(), c.segment.end());
    EXPECT_EQ(ExifOrientation(segment.data(), segment.size()), c.orientation) << c.name;
  }
  EXPECT_EQ(ExifOrientation(nullptr, 0), 1);
  EXPECT_EQ(ExifOrientation(nullptr, second.size()), 1);
}
