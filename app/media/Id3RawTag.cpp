#include "app/media/Id3RawTag.h"

#include <cstring>
#include <memory>

#include "Shared/QelBase/QelByteReader.h"
#include "app/media/MediaFileReader.h"

namespace {

constexpr size_t kHeaderSize = 10;
constexpr size_t kV1Size = 128;

// Frame ids of ID3v2.2 and their later names, for the frames we read.
const char* const kV22Ids[][2] = {
    {"TT2", "TIT2"}, {"TAL", "TALB"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TCM", "TCOM"},
    {"TCO", "TCON"}, {"TYE", "TYER"}, {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TBP", "TBPM"}, {"COM", "COMM"},
    {"PIC", "APIC"}, {"TXX", "TXXX"}, {"UFI", "UFID"}, {"TCP", "TCMP"}, {"TRC", "TSRC"}, {"TDA", "TDAT"},
    {"TRD", "TRDA"}, {"TEN", "TENC"}, {"TCR", "TCOP"}, {"TPB", "TPUB"}, {"TIM", "TIME"}, {"TLE", "TLEN"},
    {"TSI", "TSIZ"},
};

// A 28-bit size stored 7 bits to a byte, the high bit of each byte clear;
// false when the bytes are missing or a high bit is set.
bool ReadSyncsafe(QelByteReader& reader, uint32_t& value) {
  const uint32_t raw = reader.U32Be();
  if (!reader.Ok() || (raw & 0x80808080u) != 0) return false;
  value = (raw >> 24) << 21 | (raw >> 16 & 0x7F) << 14 | (raw >> 8 & 0x7F) << 7 | (raw & 0x7F);
  return true;
}

// Undoes unsynchronisation: every 0xFF 0x00 pair stands for 0xFF.
std::vector<uint8_t> Resynchronise(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(data[i]);
    if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0x00) ++i;
  }
  return out;
}

bool IsFrameIdCharacter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsWide(uint8_t encoding) { return encoding == 1 || encoding == 2; }

// The end of a text that starts at `pos` and is terminated as its encoding
// says (one zero byte, or two aligned zero bytes for the UTF-16 forms), and
// the position after the terminator. Without a terminator the text runs to
// the end of the data.
void FindTextEnd(const Id3RawTag::Content& data, size_t pos, uint8_t encoding, size_t* textEnd, size_t* next) {
  const size_t end = data.size();
  if (IsWide(encoding)) {
    for (size_t i = pos; i + 1 < end; i += 2) {
      if (data[i] == 0 && data[i + 1] == 0) {
        *textEnd = i;
        *next = i + 2;
        return;
      }
    }
  } else {
    for (size_t i = pos; i < end; ++i) {
      if (data[i] == 0) {
        *textEnd = i;
        *next = i + 1;
        return;
      }
    }
  }
  *textEnd = end;
  *next = end;
}

// A terminated text at `pos`; false when the terminator is missing.
bool ReadTerminated(const Id3RawTag::Content& data, size_t& pos, uint8_t encoding, std::string& text) {
  size_t textEnd = 0;
  size_t next = 0;
  FindTextEnd(data, pos, encoding, &textEnd, &next);
  if (next == textEnd) return false;
  text.assign(data.begin() + pos, data.begin() + textEnd);
  pos = next;
  return true;
}

// The text that ends a frame: up to its first terminator (2.4 separates
// several values with terminators; the first is the one we read).
std::string ReadFinal(const Id3RawTag::Content& data, size_t pos, uint8_t encoding) {
  if (pos >= data.size()) return std::string();
  size_t textEnd = 0;
  size_t next = 0;
  FindTextEnd(data, pos, encoding, &textEnd, &next);
  return std::string(data.begin() + pos, data.begin() + textEnd);
}

}  // namespace

void Id3RawTag::Clear() {
  _frames.clear();
  _bytes.clear();
  _bytes.shrink_to_fit();
  _majorVersion = 0;
  _unsynchronised = false;
  _prependedBytes = 0;
  _appendedBytes = 0;
  _fileSize = 0;
}

bool Id3RawTag::Read(MediaFileReader& file) {
  Clear();
  const uint64_t fileSize = file.Size();
  bool found = false;
  uint8_t header[kHeaderSize];
  QelByteReader sizeField(header + 6, 4);
  uint32_t tagSize = 0;
  size_t got = 0;
  if (fileSize >= kHeaderSize && file.Read(0, header, kHeaderSize, got) && got == kHeaderSize &&
      memcmp(header, "ID3", 3) == 0 && ReadSyncsafe(sizeField, tagSize)) {
    // The size field is outside input: never allocate more than the file has.
    const uint64_t available = fileSize - kHeaderSize;
    _bytes.resize(kHeaderSize + static_cast<size_t>(tagSize < available ? tagSize : available));
    memcpy(_bytes.data(), header, kHeaderSize);
    if (!file.Read(kHeaderSize, _bytes.data() + kHeaderSize, _bytes.size() - kHeaderSize, got)) got = 0;
    _bytes.resize(kHeaderSize + got);
    found = ParseHeld();
    if (_prependedBytes > fileSize) _prependedBytes = fileSize;
  }
  _fileSize = fileSize;
  uint8_t v1[kV1Size];
  if (fileSize - _prependedBytes >= kV1Size && file.Read(fileSize - kV1Size, v1, kV1Size, got) && got == kV1Size &&
      ParseV1(v1, kV1Size)) {
    _appendedBytes = kV1Size;
    found = true;
  }
  return found;
}

uint64_t Id3RawTag::TagBytes(const uint8_t* header) {
  if (memcmp(header, "ID3", 3) != 0 || header[3] < 2 || header[3] > 4 || header[4] == 0xFF) return 0;
  if ((header[6] | header[7] | header[8] | header[9]) & 0x80) return 0;
  const uint64_t body = uint64_t{header[6]} << 21 | header[7] << 14 | header[8] << 7 | header[9];
  const bool footer = header[3] == 4 && (header[5] & 0x10) != 0;
  return kHeaderSize + body + (footer ? kHeaderSize : 0);
}

bool Id3RawTag::Parse(const uint8_t* data, size_t size) {
  Clear();
  // The tag's bytes alone, not the audio after them.
  const uint64_t tagBytes = size >= kHeaderSize ? TagBytes(data) : 0;
  if (tagBytes == 0) return false;
  _bytes.assign(data, data + (tagBytes < size ? static_cast<size_t>(tagBytes) : size));
  return ParseHeld();
}

bool Id3RawTag::ParseHeld() {
  QelByteReader header(_bytes);
  if (!header.Next("ID3", 3)) return false;
  header.Skip(3);
  const uint8_t major = header.U8();
  const uint8_t revision = header.U8();
  const uint8_t flags = header.U8();
  uint32_t tagSize = 0;
  if (major < 2 || major > 4 || revision == 0xFF || !ReadSyncsafe(header, tagSize)) return false;
  _majorVersion = major;
  _unsynchronised = (flags & 0x80) != 0;
  _prependedBytes = TagBytes(_bytes.data());
  const size_t bodySize = header.Remaining() < tagSize ? header.Remaining() : tagSize;
  QelByteReader body = header.Sub(bodySize);

  // A 2.2 tag with its compression flag set has no defined layout.
  if (major == 2 && (flags & 0x40)) return true;

  bool inPlace = true;
  if (major < 4 && _unsynchronised) {
    // The resynchronised body takes the place of the tag's bytes.
    std::vector<uint8_t> resynchronised = Resynchronise(body.Here(), body.Size());
    _bytes.swap(resynchronised);
    body = QelByteReader(_bytes);
    inPlace = false;
  }

  if (major >= 3 && (flags & 0x40)) {  // extended header
    // Its size counts its own size field in 2.4, not in 2.3.
    uint32_t extended = 0;
    if (major == 3) {
      extended = body.U32Be();
    } else {
      if (!ReadSyncsafe(body, extended)) return true;
      body.Seek(0);
    }
    if (!body.Skip(extended)) return true;
  }
  ParseFrames(body, kHeaderSize, inPlace);
  return true;
}

void Id3RawTag::ParseFrames(QelByteReader& body, uint64_t bodyOffset, bool bodyInPlace) {
  const size_t idLength = _majorVersion == 2 ? 3 : 4;
  const size_t headerLength = _majorVersion == 2 ? 6 : 10;
  while (body.Remaining() >= headerLength) {
    const size_t start = body.Position();
    const uint8_t* header = body.Bytes(headerLength);
    if (header[0] == 0) break;  // padding
    bool validId = true;
    for (size_t i = 0; i < idLength; ++i) validId = validId && IsFrameIdCharacter(header[i]);
    if (!validId) break;

    QelByteReader fields(header + idLength, headerLength - idLength);
    uint32_t frameSize = 0;
    if (_majorVersion == 2) {
      frameSize = fields.U24Be();
    } else if (_majorVersion == 3) {
      frameSize = fields.U32Be();
    } else if (!ReadSyncsafe(fields, frameSize)) {
      break;
    }
    fields.Skip(1);  // status flags
    const uint8_t format = fields.U8();
    // A size that runs past the tag or the bytes read ends the list.
    const uint8_t* content = body.Bytes(frameSize);
    if (!content) break;

    Frame frame;
    frame.id.assign(reinterpret_cast<const char*>(header), idLength);
    if (_majorVersion == 2) {
      for (const auto& ids : kV22Ids) {
        if (frame.id == ids[0]) frame.id = ids[1];
      }
    }
    size_t contentSize = frameSize;
    uint64_t contentOffset = bodyOffset + start + headerLength;
    bool unsynchronised = false;
    size_t extra = 0;
    if (_majorVersion == 3) {
      frame.compressedOrEncrypted = (format & 0xC0) != 0;
      if (format & 0x80) extra += 4;  // decompressed size
      if (format & 0x40) extra += 1;  // encryption method
      if (format & 0x20) extra += 1;  // group
    } else if (_majorVersion == 4) {
      frame.compressedOrEncrypted = (format & 0x0C) != 0;
      if (format & 0x40) extra += 1;  // group
      if (format & 0x04) extra += 1;  // encryption method
      if (format & 0x01) extra += 4;  // data length indicator
      unsynchronised = (format & 0x02) != 0 || _unsynchronised;
    }
    if (extra > contentSize) continue;
    content += extra;
    contentSize -= extra;
    contentOffset += extra;

    if (unsynchronised) {
      Own(frame, Resynchronise(content, contentSize));
    } else {
      frame.data = Content(content, contentSize);
    }
    frame.inPlace = bodyInPlace && !unsynchronised && !frame.compressedOrEncrypted;
    frame.fileOffset = frame.inPlace ? contentOffset : 0;
    _frames.push_back(std::move(frame));
  }
}

bool Id3RawTag::ParseV1(const uint8_t* data, size_t size) {
  if (!data || size < kV1Size || memcmp(data, "TAG", 3) != 0) return false;
  AddV1Text("TIT2", reinterpret_cast<const char*>(data + 3), 30);
  AddV1Text("TPE1", reinterpret_cast<const char*>(data + 33), 30);
  AddV1Text("TALB", reinterpret_cast<const char*>(data + 63), 30);
  // A 2.4 tag dates the recording in its timestamp frame, not in a year frame.
  if (_majorVersion != 4 || !HasFrame("TDRC")) AddV1Text("TYER", reinterpret_cast<const char*>(data + 93), 4);
  const uint8_t* comment = data + 97;
  // ID3v1.1: a zero byte before the last comment byte makes that byte the
  // track number.
  const bool hasTrack = comment[28] == 0 && comment[29] != 0;
  if (!HasFrame("COMM")) {
    std::string text(reinterpret_cast<const char*>(comment), hasTrack ? 28 : 30);
    text = text.substr(0, text.find('\0'));
    text.erase(text.find_last_not_of(' ') + 1);
    if (!text.empty()) {
      Frame frame;
      frame.id = "COMM";
      std::vector<uint8_t> content = {0, 'e', 'n', 'g', 0};
      content.insert(content.end(), text.begin(), text.end());
      Own(frame, std::move(content));
      _frames.push_back(std::move(frame));
    }
  }
  if (hasTrack) {
    const std::string track = std::to_string(comment[29]);
    AddV1Text("TRCK", track.c_str(), track.size());
  }
  if (data[127] != 0xFF) {
    const std::string genre = "(" + std::to_string(data[127]) + ")";
    AddV1Text("TCON", genre.c_str(), genre.size());
  }
  return true;
}

void Id3RawTag::AddV1Text(const char* id, const char* field, size_t length) {
  if (HasFrame(id)) return;
  std::string text(field, length);
  text = text.substr(0, text.find('\0'));
  text.erase(text.find_last_not_of(' ') + 1);
  if (text.empty()) return;
  Frame frame;
  frame.id = id;
  std::vector<uint8_t> content = {0};  // ISO-8859-1
  content.insert(content.end(), text.begin(), text.end());
  Own(frame, std::move(content));
  _frames.push_back(std::move(frame));
}

void Id3RawTag::Own(Frame& frame, std::vector<uint8_t> bytes) {
  // A vector's bytes stay where they are when the frame is moved.
  frame.own = std::move(bytes);
  frame.data = Content(frame.own.data(), frame.own.size());
}

const Id3RawTag::Frame* Id3RawTag::Find(const char* id) const {
  for (const Frame& frame : _frames) {
    if (frame.id == id) return &frame;
  }
  return nullptr;
}

std::vector<Id3RawTag::Picture> Id3RawTag::GetPictures() const {
  std::vector<Picture> pictures;
  for (const Frame& frame : _frames) {
    if (frame.id != "APIC" || frame.compressedOrEncrypted) continue;
    const Content& data = frame.data;
    if (data.empty()) continue;
    const uint8_t encoding = data[0];
    size_t pos = 1;
    std::string skipped;
    if (_majorVersion == 2) {
      pos += 3;  // image format
    } else if (!ReadTerminated(data, pos, 0, skipped)) {  // MIME type
      continue;
    }
    if (pos >= data.size()) continue;
    const uint8_t type = data[pos++];
    if (!ReadTerminated(data, pos, encoding, skipped)) continue;  // description
    Picture picture;
    picture.type = type;
    picture.data = data.data() + pos;
    picture.size = static_cast<uint32_t>(data.size() - pos);
    picture.inPlace = frame.inPlace;
    picture.fileOffset = frame.inPlace ? frame.fileOffset + pos : 0;
    pictures.push_back(picture);
  }
  return pictures;
}

bool Id3RawTag::FindPicture(uint8_t pictureType, Picture& found) const {
  for (const Picture& picture : GetPictures()) {
    // A picture without bytes is none: a later one of its type may have them.
    if (picture.type != pictureType || picture.size == 0) continue;
    found = picture;
    return true;
  }
  return false;
}

uint32_t Id3RawTag::GetPictureDataOfPicTypeAndStartPosition(uint8_t pictureType, const uint8_t** data,
                                                            uint32_t* startPosition) const {
  Picture picture;
  if (!FindPicture(pictureType, picture) || !picture.inPlace || picture.fileOffset > UINT32_MAX) return 0;
  if (data) *data = picture.data;
  if (startPosition) *startPosition = static_cast<uint32_t>(picture.fileOffset);
  return picture.size;
}

bool Id3RawTag::GetText(const Frame& frame, Text& text) {
  if (frame.data.empty()) return false;
  text.encoding = frame.data[0];
  text.bytes = ReadFinal(frame.data, 1, text.encoding);
  return true;
}

bool Id3RawTag::GetComment(const Frame& frame, Text& description, Text& text) {
  if (frame.data.size() < 4) return false;
  const uint8_t encoding = frame.data[0];
  size_t pos = 4;  // encoding and language
  description.encoding = text.encoding = encoding;
  if (!ReadTerminated(frame.data, pos, encoding, description.bytes)) return false;
  text.bytes = ReadFinal(frame.data, pos, encoding);
  return true;
}

bool Id3RawTag::GetUserText(const Frame& frame, Text& description, Text& value) {
  if (frame.data.empty()) return false;
  const uint8_t encoding = frame.data[0];
  size_t pos = 1;
  description.encoding = value.encoding = encoding;
  if (!ReadTerminated(frame.data, pos, encoding, description.bytes)) return false;
  value.bytes = ReadFinal(frame.data, pos, encoding);
  return true;
}

bool Id3RawTag::GetOwnerAndData(const Frame& frame, std::string& owner, std::string& data) {
  size_t pos = 0;
  if (!ReadTerminated(frame.data, pos, 0, owner)) return false;
  data.assign(frame.data.begin() + pos, frame.data.end());
  return true;
}
