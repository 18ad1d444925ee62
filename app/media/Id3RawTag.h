#ifndef BRELLOW_APP_MEDIA_ID3RAWTAG_H
#define BRELLOW_APP_MEDIA_ID3RAWTAG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class MediaFileReader;
class QelByteReader;

// Our reader of a file's ID3 tags: the ID3v2 tag at the start (versions
// 2.2, 2.3 and 2.4) and the ID3v1 tag at the end, with where a picture's
// bytes lie in the file and how many bytes the tags take around the audio.
//
// Every size in the tag is bounded by the tag and by the bytes actually
// present; a frame that does not fit ends the frame list. Frame ids of a
// 2.2 tag are given in their 2.3 form ("TT2" as "TIT2", "PIC" as "APIC").
// ID3v1 fields appear as frames the ID3v2 tag does not have (the timestamp
// frame of a 2.4 tag counts as its year).
//
// The tag holds its bytes once and its frames are views of them: a tag
// can be as large as the file, almost all of it a picture.
class Id3RawTag {
 public:
  // Bytes a frame's content is made of.
  class Content {
   public:
    Content() = default;
    Content(const uint8_t* bytes, size_t size) : _bytes(bytes), _size(size) {}
    const uint8_t* data() const { return _bytes; }
    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    const uint8_t* begin() const { return _bytes; }
    const uint8_t* end() const { return _bytes + _size; }
    uint8_t operator[](size_t index) const { return _bytes[index]; }

   private:
    const uint8_t* _bytes = nullptr;
    size_t _size = 0;
  };
  struct Frame {
    Frame() = default;
    Frame(Frame&&) = default;
    Frame& operator=(Frame&&) = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    std::string id;
    Content data;               // the frame's content, resynchronised
    std::vector<uint8_t> own;   // the content, where it is not the tag's bytes as they stand
    uint64_t fileOffset = 0;    // where the content lies in the file
    bool inPlace = false;       // the file holds the content unchanged at fileOffset
    bool compressedOrEncrypted = false;
  };
  struct Picture {
    uint8_t type = 0;               // 3 front cover, 0 other, 4 back cover, ...
    const uint8_t* data = nullptr;  // into the owning frame's data
    uint32_t size = 0;
    uint64_t fileOffset = 0;
    bool inPlace = false;
  };
  // A text field: its encoding byte (0 ISO-8859-1, 1 UTF-16 with byte-order
  // mark, 2 UTF-16 big-endian, 3 UTF-8) and its bytes without terminator.
  struct Text {
    uint8_t encoding = 0;
    std::string bytes;
  };

  // The tags of a file; false when it has neither or cannot be read.
  bool Read(MediaFileReader& file);
  // The ID3v2 tag at the start of `data`, which holds a file's first bytes
  // (the tag keeps a copy of its own bytes); false without one.
  bool Parse(const uint8_t* data, size_t size);
  // Adds the fields of a 128-byte ID3v1 tag as frames the tag lacks.
  bool ParseV1(const uint8_t* data, size_t size);
  // The bytes of the ID3v2 tag (header, body and footer) that the 10 bytes
  // at `header` begin; 0 when they begin none.
  static uint64_t TagBytes(const uint8_t* header);

  int GetMajorVersion() const { return _majorVersion; }
  // Bytes of the ID3v2 tag before the audio (header, body, footer), never
  // more than the file has; bytes of the ID3v1 tag after it.
  uint64_t GetPrependedBytes() const { return _prependedBytes; }
  uint64_t GetAppendedBytes() const { return _appendedBytes; }
  uint64_t GetFileSize() const { return _fileSize; }
  // Header flag: the whole tag (2.2, 2.3) or every frame (2.4) is
  // unsynchronised, so the file's bytes are not the frames' bytes.
  bool IsUnsynchronised() const { return _unsynchronised; }
  const std::vector<Frame>& GetFrames() const { return _frames; }
  // The first frame with that id, or null.
  const Frame* Find(const char* id) const;
  bool HasFrame(const char* id) const { return Find(id) != nullptr; }

  // The attached pictures in tag order.
  std::vector<Picture> GetPictures() const;
  // A picture without bytes is no picture to use: these pass over it.
  // The first picture of the type, wherever its bytes lie; false when there
  // is none. Its data lives as long as the tag.
  bool FindPicture(uint8_t pictureType, Picture& picture) const;
  // The first picture of `pictureType` when its bytes lie unchanged in the
  // file: its size, with its data and file offset; 0 when there is none.
  uint32_t GetPictureDataOfPicTypeAndStartPosition(uint8_t pictureType, const uint8_t** data,
                                                   uint32_t* startPosition) const;

  // Fields of the frame kinds we read; false when the frame is too short.
  static bool GetText(const Frame& frame, Text& text);                                   // T***
  static bool GetComment(const Frame& frame, Text& description, Text& text);            // COMM
  static bool GetUserText(const Frame& frame, Text& description, Text& value);          // TXXX
  static bool GetOwnerAndData(const Frame& frame, std::string& owner, std::string& data);  // UFID, PRIV

 private:
  void Clear();
  // Parses the tag whose bytes `_bytes` holds.
  bool ParseHeld();
  // The frames from the reader's cursor; `bodyOffset` is where the reader's
  // bytes begin in the file.
  void ParseFrames(QelByteReader& body, uint64_t bodyOffset, bool bodyInPlace);
  void AddV1Text(const char* id, const char* field, size_t length);
  // The frame's content becomes `bytes`, which it keeps.
  static void Own(Frame& frame, std::vector<uint8_t> bytes);

  // What the frames' contents are views of: the ID3v2 tag's bytes from its
  // header, or its body resynchronised where the whole tag is
  // unsynchronised.
  std::vector<uint8_t> _bytes;
  int _majorVersion = 0;
  bool _unsynchronised = false;
  uint64_t _prependedBytes = 0;
  uint64_t _appendedBytes = 0;
  uint64_t _fileSize = 0;
  std::vector<Frame> _frames;
};

#endif
