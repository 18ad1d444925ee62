#ifndef BRELLOW_MP4_MP4ATOM_H
#define BRELLOW_MP4_MP4ATOM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One box of the file: where it lies and, for the boxes we descend into,
// its children. Offsets are file offsets.
class Mp4Atom {
 public:
  Mp4Atom(const std::string& type, uint64_t start, uint64_t headerSize, uint64_t end, bool sizeToEnd)
      : type_(type), start_(type.empty() ? 0 : start), headerSize_(headerSize), end_(end), sizeToEnd_(sizeToEnd) {}

  const std::string& GetType() const { return type_; }  // four bytes; empty for the root
  uint64_t GetStart() const { return start_; }           // first byte of the header
  uint64_t GetEnd() const { return end_; }               // one past the last byte
  uint64_t GetSize() const { return end_ - start_; }
  uint64_t GetHeaderSize() const { return headerSize_; }
  uint64_t GetPayloadStart() const { return start_ + headerSize_; }
  // The header said size 0: the box runs to the end of its parent.
  bool IsSizeToEnd() const { return sizeToEnd_; }

  const std::vector<std::unique_ptr<Mp4Atom>>& GetChildren() const { return children_; }
  // The `index`-th child (from 0) of that type, or none.
  const Mp4Atom* FindChild(const std::string& type, uint32_t index = 0) const;
  // A dotted path below this atom, e.g. "mdia.minf.stbl"; a component may
  // carry an index, "data[1]".
  const Mp4Atom* FindPath(const std::string& path) const;

  Mp4Atom* AddChild(std::unique_ptr<Mp4Atom> child) {
    children_.push_back(std::move(child));
    return children_.back().get();
  }

 private:
  std::string type_;
  uint64_t start_;
  uint64_t headerSize_;
  uint64_t end_;
  bool sizeToEnd_;
  std::vector<std::unique_ptr<Mp4Atom>> children_;
};

#endif
