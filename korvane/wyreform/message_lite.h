// The abstract base of every message and the one implementation of every
// public way to parse a message from bytes and serialise it to bytes.
#ifndef KORVANE_WYREFORM_MESSAGE_LITE_H
#define KORVANE_WYREFORM_MESSAGE_LITE_H

#include <string>

#include "korvane/wyreform/block_allocator.h"
#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {

namespace io {
class CodedInputStream;
class CodedOutputStream;
class ZeroCopyInputStream;
class ZeroCopyOutputStream;
}  // namespace io

class MessageLite {
 public:
  MessageLite() {}
  virtual ~MessageLite();

  // The full name of the message's type.
  virtual string GetTypeName() const = 0;
  // A new empty message of the same type, owned by the caller.
  virtual MessageLite* New() const = 0;
  // Every field back to its default; repeated fields emptied; unknown
  // fields dropped.
  virtual void Clear() = 0;
  // Every required field present, recursively.
  virtual bool IsInitialized() const = 0;
  // The missing required fields; lite messages cannot tell.
  virtual string InitializationErrorString() const;
  // Merges another message of the same type.
  virtual void CheckTypeAndMergeFrom(const MessageLite& other) = 0;

  // Parsing. The forms without "Partial" also require every required field;
  // the forms that make their own coded stream require a clean end.
  bool ParseFromCodedStream(io::CodedInputStream* input);
  bool ParsePartialFromCodedStream(io::CodedInputStream* input);
  bool ParseFromZeroCopyStream(io::ZeroCopyInputStream* input);
  bool ParsePartialFromZeroCopyStream(io::ZeroCopyInputStream* input);
  bool ParseFromBoundedZeroCopyStream(io::ZeroCopyInputStream* input, int size);
  bool ParsePartialFromBoundedZeroCopyStream(io::ZeroCopyInputStream* input, int size);
  bool ParseFromString(const string& data);
  bool ParsePartialFromString(const string& data);
  bool ParseFromArray(const void* data, int size);
  bool ParsePartialFromArray(const void* data, int size);

  bool MergeFromCodedStream(io::CodedInputStream* input);
  // Reads fields until a tag read gives 0 or an end-group tag is met;
  // false on malformed input.
  virtual bool MergePartialFromCodedStream(io::CodedInputStream* input) = 0;

  // Serialising. The forms without "Partial" require every required field
  // (a FATAL check).
  bool SerializeToCodedStream(io::CodedOutputStream* output) const;
  bool SerializePartialToCodedStream(io::CodedOutputStream* output) const;
  bool SerializeToZeroCopyStream(io::ZeroCopyOutputStream* output) const;
  bool SerializePartialToZeroCopyStream(io::ZeroCopyOutputStream* output) const;
  bool SerializeToString(string* output) const;
  bool SerializePartialToString(string* output) const;
  // False, writing nothing, when `size` is smaller than the message.
  bool SerializeToArray(void* data, int size) const;
  bool SerializePartialToArray(void* data, int size) const;
  string SerializeAsString() const;
  string SerializePartialAsString() const;
  bool AppendToString(string* output) const;
  bool AppendPartialToString(string* output) const;

  // The encoded size; also caches each sub-message's size in it.
  virtual int ByteSize() const = 0;
  // Writes the fields with the sizes cached by the last ByteSize().
  virtual void SerializeWithCachedSizes(io::CodedOutputStream* output) const = 0;
  // Writes straight into an array that has room for GetCachedSize() bytes;
  // returns the position after the last byte.
  virtual uint8* SerializeWithCachedSizesToArray(uint8* target) const;
  virtual int GetCachedSize() const = 0;

  // Every message made with new is cut from the blocks that hold the
  // objects of a parse (block_allocator.h), and given back there.
  static void* operator new(size_t size) { return internal::AllocateBlockMemory(size); }
  static void operator delete(void* memory, size_t size) { internal::FreeBlockMemory(memory, size); }

  MessageLite(const MessageLite&) = delete;
  MessageLite& operator=(const MessageLite&) = delete;
};

}  // namespace wyreform
}  // namespace korvane

#endif
