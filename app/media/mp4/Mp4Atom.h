#ifndef BRELLOW_APP_MEDIA_MP4_MP4ATOM_H
#define BRELLOW_APP_MEDIA_MP4_MP4ATOM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One box of the file: where it lies and, for the boxes we descend into,
// its children. Offsets are file offsets.
class Mp4Atom {
 public:
  Mp4Atom(const std::string& type, uint64_t start, uint64_t headerSize, uint64_t end, bool sizeToEnd)
      : _type(type), _start(type.empty() ? 0 : start), _headerSize(headerSize), _end(end), _sizeToEnd(sizeToEnd) {}

  const std::string& GetType() const { return _type; }  // four bytes; empty for the root
  uint64_t GetStart() const { return _start; }           // first byte of the header
  uint64_t GetEnd() const { return _end; }               // one past the last byte
  uint64_t GetSize() const { return _end - _start; }
  uint64_t GetHeaderSize() const { return _headerSize; }
  uint64_t GetPayloadStart() const { return _start + _headerSize; }
  // The header said size 0: the box runs to the end of its parent.
  bool IsSizeToEnd() const { return _sizeToEnd; }

  const std::vector<std::unique_ptr<Mp4Atom>>& GetChildren() const { return _children; }
  // The `index`-th child (from 0) of that type, or none.
  const Mp4Atom* FindChild(const std::string& type, uint32_t index = 0) const;
  // A dotted path below this atom, e.g. "mdia.minf.stbl"; a component may
  // carry an index, "data[1]".
  const Mp4Atom* FindPath(const std::string& path) const;

  Mp4Atom* AddChild(std::unique_ptr<Mp4Atom> child) {
    _children.push_back(std::move(child));
    return _children.back().get();
  }

 private:
  std::string _type;
  uint64_t _start;
  uint64_t _headerSize;
  uint64_t _end;
  bool _sizeToEnd;
  std::vector<std::unique_ptr<Mp4Atom>> _children;
};

#endif
