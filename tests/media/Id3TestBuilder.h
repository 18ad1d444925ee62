#ifndef BRELLOW_TESTS_MEDIA_ID3TESTBUILDER_H
#define BRELLOW_TESTS_MEDIA_ID3TESTBUILDER_H

#include <cstdint>
#include <string>
#include <vector>

// Builds ID3v2 tags frame by frame, so a test knows every byte it checks.
namespace id3test {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Syncsafe(uint32_t n) {
  return {static_cast<uint8_t>((n >> 21) & 0x7F), static_cast<uint8_t>((n >> 14) & 0x7F),
          static_cast<uint8_t>((n >> 7) & 0x7F), static_cast<uint8_t>(n & 0x7F)};
}

inline Bytes Be32(uint32_t n) {
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
}

// A frame of a 2.3 or 2.4 tag (sizes as the version writes them), or of a
// 2.2 tag when the id has three characters.
inline Bytes Frame(int version, const std::string& id, const Bytes& content, uint16_t flags = 0) {
  Bytes out(id.begin(), id.end());
  const uint32_t size = static_cast<uint32_t>(content.size());
  if (id.size() == 3) {
    out.insert(out.end(), {static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
                           static_cast<uint8_t>(size)});
  } else {
    const Bytes sizeBytes = version == 4 ? Syncsafe(size) : Be32(size);
    out.insert(out.end(), sizeBytes.begin(), sizeBytes.end());
    out.push_back(static_cast<uint8_t>(flags >> 8));
    out.push_back(static_cast<uint8_t>(flags));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Text frame content: encoding byte then the bytes as given.
inline Bytes TextContent(const std::string& text, uint8_t encoding = 0) {
  Bytes out{encoding};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// UTF-16 little-endian with byte-order mark, from ASCII or BMP code points.
inline Bytes Utf16Content(const std::u16string& text) {
  Bytes out{1, 0xFF, 0xFE};
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

inline Bytes CommentContent(const std::string& description, const std::string& text) {
  Bytes out{0, 'e', 'n', 'g'};
  out.insert(out.end(), description.begin(), description.end());
  out.push_back(0);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

inline Bytes UserTextContent(const std::string& description, const std::string& value) {
  Bytes out{0};
  out.insert(out.end(), description.begin(), description.end());
  out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// PRIV and UFID: owner, zero byte, data.
inline Bytes OwnerContent(const std::string& owner, const Bytes& data) {
  Bytes out(owner.begin(), owner.end());
  out.push_back(0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes PictureContent(uint8_t type, const Bytes& image, const std::string& mime = "image/png",
                            const std::string& description = "") {
  Bytes out{0};
  out.insert(out.end(), mime.begin(), mime.end());
  out.push_back(0);
  out.push_back(type);
  out.insert(out.end(), description.begin(), description.end());
  out.push_back(0);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

// The tag: header and the frames, then `padding` zero bytes; `declared`
// replaces the size field when not 0.
inline Bytes Tag(int version, const std::vector<Bytes>& frames, uint8_t flags = 0, uint32_t padding = 0,
                 uint32_t declared = 0) {
  Bytes body;
  for (const Bytes& f : frames) body.insert(body.end(), f.begin(), f.end());
  body.insert(body.end(), padding, 0);
  Bytes out{'I', 'D', '3', static_cast<uint8_t>(version), 0, flags};
  const Bytes size = Syncsafe(declared ? declared : static_cast<uint32_t>(body.size()));
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A 128-byte ID3v1.1 tag.
inline Bytes V1Tag(const std::string& title, const std::string& artist, uint8_t track, uint8_t genre) {
  Bytes out{'T', 'A', 'G'};
  auto field = [&out](const std::string& s, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  };
  field(title, 30);
  field(artist, 30);
  field("", 30);
  field("", 4);
  field("", 28);
  out.push_back(0);
  out.push_back(track);
  out.push_back(genre);
  return out;
}

}  // namespace id3test

#endif
