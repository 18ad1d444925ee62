// Tag arithmetic, field types, and the per-type field readers, writers and
// size rules that generated message code calls for every field.
#ifndef KORVANE_WYREFORM_WIRE_FORMAT_LITE_H
#define KORVANE_WYREFORM_WIRE_FORMAT_LITE_H

#include <string.h>

#include <string>

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/message_lite.h"
#include "korvane/wyreform/repeated_field.h"
#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {

// Defines the wire vocabulary and the per-field codecs that generated message code calls. A tag is
// a field number shifted left three bits, with a three-bit wire type in the low bits, and each
// field type maps through two private tables to one wire type and one in-memory kind. Readers take
// one value, a repeated run, a packed run or a nested message from a CodedInputStream and return
// false on malformed input. Nested reads wrap the body in a pushed limit and a recursion count,
// then check that the declared length was met exactly. Writers either go through a
// CodedOutputStream or write straight into a caller-sized array and return the next position, so
// both rely on the size functions and cached sizes matching the bytes actually written.
// FieldSkipper is the hook that drops fields a parser does not take.
class UnknownFieldSet;

namespace internal {

class WireFormatLite {
 public:
  // Each wire type lives in the low kTagTypeBits bits of a tag, so values must stay within 0..7;
  // it is the only thing a reader needs to find the end of a value from a field it does not know.
  enum WireType {
    WIRETYPE_VARINT = 0,
    WIRETYPE_FIXED64 = 1,
    WIRETYPE_LENGTH_DELIMITED = 2,
    WIRETYPE_START_GROUP = 3,
    WIRETYPE_END_GROUP = 4,
    WIRETYPE_FIXED32 = 5,
  };

  // Field types, numbered as in the descriptor schema.
  enum FieldType {
    // These numbers are used directly as indexes into kFieldTypeToCppTypeMap and
    // kWireTypeForFieldType, so renumbering an entry changes what both lookups return.
    TYPE_DOUBLE = 1,
    TYPE_FLOAT = 2,
    TYPE_INT64 = 3,
    TYPE_UINT64 = 4,
    TYPE_INT32 = 5,
    TYPE_FIXED64 = 6,
    TYPE_FIXED32 = 7,
    TYPE_BOOL = 8,
    TYPE_STRING = 9,
    TYPE_GROUP = 10,
    TYPE_MESSAGE = 11,
    TYPE_BYTES = 12,
    TYPE_UINT32 = 13,
    TYPE_ENUM = 14,
    TYPE_SFIXED32 = 15,
    TYPE_SFIXED64 = 16,
    TYPE_SINT32 = 17,
    TYPE_SINT64 = 18,
    MAX_FIELD_TYPE = 18,
  };

  // In-memory value kinds.
  enum CppType {
    // Several field types can share one of these kinds (for example both string and bytes fields
    // hold strings); the mapping comes from kFieldTypeToCppTypeMap.
    CPPTYPE_INT32 = 1,
    CPPTYPE_INT64 = 2,
    CPPTYPE_UINT32 = 3,
    CPPTYPE_UINT64 = 4,
    CPPTYPE_DOUBLE = 5,
    CPPTYPE_FLOAT = 6,
    CPPTYPE_BOOL = 7,
    CPPTYPE_ENUM = 8,
    CPPTYPE_STRING = 9,
    CPPTYPE_MESSAGE = 10,
    MAX_CPPTYPE = 10,
  };

  // The type is used as a raw array index with no range check, so callers must pass a value from 1
  // to MAX_FIELD_TYPE.
  static CppType FieldTypeToCppType(FieldType type) { return kFieldTypeToCppTypeMap[type]; }
  static WireType WireTypeForFieldType(FieldType type) { return kWireTypeForFieldType[type]; }

  // Three bits hold the wire type, so kTagTypeMask is 7 and field numbers start at bit 3.
  static const int kTagTypeBits = 3;
  static const uint32 kTagTypeMask = (1 << kTagTypeBits) - 1;

  // Field 1 as a varint gives (1 << 3) | 0 = 8; field 16 length-delimited gives (16 << 3) | 2 =
  // 130, which no longer fits in one varint byte. Bits of field_number above bit 28 are shifted
  // out of the 32-bit result.
  static inline uint32 MakeTag(int field_number, WireType type) {
    return static_cast<uint32>((static_cast<uint32>(field_number) << kTagTypeBits) | type);
  }
  // Inverse of MakeTag: tag 130 gives wire type 130 & 7 = 2 and, in GetTagFieldNumber, field 130
  // >> 3 = 16.
  static inline WireType GetTagWireType(uint32 tag) {
    return static_cast<WireType>(tag & kTagTypeMask);
  }
  static inline int GetTagFieldNumber(uint32 tag) { return static_cast<int>(tag >> kTagTypeBits); }

  // Bytes of the tag of a field; a group counts its start and end tags.
  static inline int TagSize(int field_number, FieldType type);

  // Whether reading stopped exactly at the end a length promised. A length
  // running past the enclosing limit is cut there; the content it held
  // must not pass as whole.
  static inline bool ReachedDeclaredEnd(io::CodedInputStream* input, int start, uint32 length) {
    // Example: start 40, length 10, but an enclosing limit at 46 cuts the pushed limit short;
    // reading stops at 46, 46 - 40 = 6 differs from 10, so the result is false. The cast of length
    // to int is exact only because callers reject lengths above kint32max first.
    return input->CurrentPosition() - start == static_cast<int>(length);
  }

  // Skip one field (or the rest of a message) without keeping anything.
  static bool SkipField(io::CodedInputStream* input, uint32 tag);
  static bool SkipMessage(io::CodedInputStream* input);

  // Message-set items: group 1 holding the type id (2) and the message (3).
  static const int kMessageSetItemNumber = 1;
  static const int kMessageSetTypeIdNumber = 2;
  static const int kMessageSetMessageNumber = 3;
  // Worked values: start tag (1 << 3) | 3 = 11, end tag (1 << 3) | 4 = 12, type id tag (2 << 3) |
  // 0 = 16 and message tag (3 << 3) | 2 = 26. Each is below 128, so each takes one varint byte.
  static const uint32 kMessageSetItemStartTag = (kMessageSetItemNumber << 3) | WIRETYPE_START_GROUP;
  static const uint32 kMessageSetItemEndTag = (kMessageSetItemNumber << 3) | WIRETYPE_END_GROUP;
  static const uint32 kMessageSetTypeIdTag = (kMessageSetTypeIdNumber << 3) | WIRETYPE_VARINT;
  static const uint32 kMessageSetMessageTag =
      (kMessageSetMessageNumber << 3) | WIRETYPE_LENGTH_DELIMITED;
  // Bytes of an item's four tags, computed during static initialisation.
  static const int kMessageSetItemTagsSize;

  // memcpy copies the bit pattern exactly, with no numeric conversion and no aliasing through a
  // cast pointer, so NaN payloads and the sign of zero survive an encode and decode round trip.
  static inline uint32 EncodeFloat(float value) {
    uint32 bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
  }
  static inline float DecodeFloat(uint32 value) {
    float result;
    memcpy(&result, &value, sizeof(result));
    return result;
  }
  static inline uint64 EncodeDouble(double value) {
    uint64 bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
  }
  static inline double DecodeDouble(uint64 value) {
    double result;
    memcpy(&result, &value, sizeof(result));
    return result;
  }

  // ZigZag maps signed to unsigned so that small magnitudes stay small.
  static inline uint32 ZigZagEncode32(int32 n) {
    // Shifting the sign across all bits gives all ones for negative n (with an arithmetic shift)
    // and zero otherwise, and this XOR-flips the doubled value. So 0 maps to 0, -1 to 1, 1 to 2,
    // -2 to 3, and INT32_MIN to 0xFFFFFFFF.
    return (static_cast<uint32>(n) << 1) ^ static_cast<uint32>(n >> 31);
  }
  static inline int32 ZigZagDecode32(uint32 n) {
    // ~(n & 1) + 1 is the unsigned negation of the low bit: 0 for even n, all ones for odd n. So n
    // = 4 gives 2, and n = 3 gives 1 ^ 0xFFFFFFFF = -2.
    return static_cast<int32>((n >> 1) ^ (~(n & 1) + 1));
  }
  static inline uint64 ZigZagEncode64(int64 n) {
    // Same mapping over 64 bits; -1 becomes 1, so a small negative value takes one varint byte
    // instead of ten.
    return (static_cast<uint64>(n) << 1) ^ static_cast<uint64>(n >> 63);
  }
  static inline int64 ZigZagDecode64(uint64 n) {
    // Odd n decodes to a negative value and even n to a non-negative one, exactly undoing
    // ZigZagEncode64.
    return static_cast<int64>((n >> 1) ^ (~(n & 1) + 1));
  }

  // -------------------------------------------------------------------------
  // Readers. Each returns false on malformed input.

  // One value of DeclaredType (without its tag).
  template <typename CType, enum FieldType DeclaredType>
  static inline bool ReadPrimitive(io::CodedInputStream* input, CType* value);

  // One value appended to a repeated field; `tag` and `tag_size` describe
  // the field so that following elements can be read without a tag loop.
  template <typename CType, enum FieldType DeclaredType>
  static inline bool ReadRepeatedPrimitive(int tag_size, uint32 tag, io::CodedInputStream* input,
                                           RepeatedField<CType>* value);
  // Forwards to the inline form; being non-inline, it gives callers one out-of-line copy per
  // instantiation.
  template <typename CType, enum FieldType DeclaredType>
  static bool ReadRepeatedPrimitiveNoInline(int tag_size, uint32 tag,
                                            io::CodedInputStream* input,
                                            RepeatedField<CType>* value);

  // A fixed-width value from a raw array; returns the position after it.
  template <typename CType, enum FieldType DeclaredType>
  static inline const uint8* ReadPrimitiveFromArray(const uint8* buffer, CType* value);

  // A packed run: length, then values without tags, appended.
  template <typename CType, enum FieldType DeclaredType>
  static inline bool ReadPackedPrimitive(io::CodedInputStream* input, RepeatedField<CType>* value);
  // Forwards to ReadPackedPrimitive as one out-of-line copy per instantiation.
  template <typename CType, enum FieldType DeclaredType>
  static bool ReadPackedPrimitiveNoInline(io::CodedInputStream* input,
                                          RepeatedField<CType>* value);

  // A packed run of enum numbers. Numbers `is_valid` accepts are appended;
  // the others are kept in `unknown_fields` as varints of `field_number`
  // (dropped when it is NULL), as an unpacked value would be.
  static bool ReadPackedEnum(io::CodedInputStream* input, int field_number, bool (*is_valid)(int),
                             UnknownFieldSet* unknown_fields, RepeatedField<int>* values);

  // A length and that many bytes, replacing the string. No UTF-8 test.
  static bool ReadString(io::CodedInputStream* input, string* value);
  static bool ReadBytes(io::CodedInputStream* input, string* value);
  // The same into the string of a singular field, which points at the
  // field's shared default until the field gets a string of its own: that
  // string is then made from the bytes in one step instead of being made
  // empty and filled.
  static bool ReadStringField(io::CodedInputStream* input, string** field,
                              const string* default_value);

  // Sub-messages. A length of 2^31 or more, nesting past the recursion
  // limit or a message that does not end exactly at its length fails.
  static inline bool ReadGroup(int field_number, io::CodedInputStream* input, MessageLite* value);
  static inline bool ReadMessage(io::CodedInputStream* input, MessageLite* value);
  // The same, calling the parser of MessageType without a virtual call.
  template <typename MessageType>
  static inline bool ReadGroupNoVirtual(int field_number, io::CodedInputStream* input,
                                        MessageType* value);
  template <typename MessageType>
  static inline bool ReadMessageNoVirtual(io::CodedInputStream* input, MessageType* value);

  // -------------------------------------------------------------------------
  // Writers through a coded output stream.

  static inline void WriteTag(int field_number, WireType type, io::CodedOutputStream* output);

  // These write only the value; the caller must already have written a tag with the matching wire
  // type.
  static inline void WriteInt32NoTag(int32 value, io::CodedOutputStream* output);
  static inline void WriteInt64NoTag(int64 value, io::CodedOutputStream* output);
  static inline void WriteUInt32NoTag(uint32 value, io::CodedOutputStream* output);
  static inline void WriteUInt64NoTag(uint64 value, io::CodedOutputStream* output);
  static inline void WriteSInt32NoTag(int32 value, io::CodedOutputStream* output);
  static inline void WriteSInt64NoTag(int64 value, io::CodedOutputStream* output);
  static inline void WriteFixed32NoTag(uint32 value, io::CodedOutputStream* output);
  static inline void WriteFixed64NoTag(uint64 value, io::CodedOutputStream* output);
  static inline void WriteSFixed32NoTag(int32 value, io::CodedOutputStream* output);
  static inline void WriteSFixed64NoTag(int64 value, io::CodedOutputStream* output);
  static inline void WriteFloatNoTag(float value, io::CodedOutputStream* output);
  static inline void WriteDoubleNoTag(double value, io::CodedOutputStream* output);
  static inline void WriteBoolNoTag(bool value, io::CodedOutputStream* output);
  static inline void WriteEnumNoTag(int value, io::CodedOutputStream* output);

  // Each writes the tag for field_number with the wire type of its kind, then the value in the
  // same encoding as the matching NoTag writer.
  static void WriteInt32(int field_number, int32 value, io::CodedOutputStream* output);
  static void WriteInt64(int field_number, int64 value, io::CodedOutputStream* output);
  static void WriteUInt32(int field_number, uint32 value, io::CodedOutputStream* output);
  static void WriteUInt64(int field_number, uint64 value, io::CodedOutputStream* output);
  static void WriteSInt32(int field_number, int32 value, io::CodedOutputStream* output);
  static void WriteSInt64(int field_number, int64 value, io::CodedOutputStream* output);
  static void WriteFixed32(int field_number, uint32 value, io::CodedOutputStream* output);
  static void WriteFixed64(int field_number, uint64 value, io::CodedOutputStream* output);
  static void WriteSFixed32(int field_number, int32 value, io::CodedOutputStream* output);
  static void WriteSFixed64(int field_number, int64 value, io::CodedOutputStream* output);
  static void WriteFloat(int field_number, float value, io::CodedOutputStream* output);
  static void WriteDouble(int field_number, double value, io::CodedOutputStream* output);
  static void WriteBool(int field_number, bool value, io::CodedOutputStream* output);
  static void WriteEnum(int field_number, int value, io::CodedOutputStream* output);

  static void WriteString(int field_number, const string& value, io::CodedOutputStream* output);
  static void WriteBytes(int field_number, const string& value, io::CodedOutputStream* output);

  // Sub-messages use their cached sizes (ByteSize() must have run).
  static void WriteGroup(int field_number, const MessageLite& value,
                         io::CodedOutputStream* output);
  // Writes the tag, then the cached size as a varint length, then the body, so the cached size
  // must equal the bytes the body produces.
  static void WriteMessage(int field_number, const MessageLite& value,
                           io::CodedOutputStream* output);
  // Like WriteGroup/WriteMessage, but a sub-message that fits the current
  // buffer writes itself straight into it.
  static void WriteGroupMaybeToArray(int field_number, const MessageLite& value,
                                     io::CodedOutputStream* output);
  static void WriteMessageMaybeToArray(int field_number, const MessageLite& value,
                                       io::CodedOutputStream* output);
  template <typename MessageType>
  static inline void WriteGroupNoVirtual(int field_number, const MessageType& value,
                                         io::CodedOutputStream* output);
  template <typename MessageType>
  static inline void WriteMessageNoVirtual(int field_number, const MessageType& value,
                                           io::CodedOutputStream* output);

  // -------------------------------------------------------------------------
  // Writers into an array with room guaranteed by the caller; each returns
  // the position after what it wrote.

  static inline uint8* WriteTagToArray(int field_number, WireType type, uint8* target);

  // No bounds checks: target must have room for the size that the matching size function below
  // returns.
  static inline uint8* WriteInt32NoTagToArray(int32 value, uint8* target);
  static inline uint8* WriteInt64NoTagToArray(int64 value, uint8* target);
  static inline uint8* WriteUInt32NoTagToArray(uint32 value, uint8* target);
  static inline uint8* WriteUInt64NoTagToArray(uint64 value, uint8* target);
  static inline uint8* WriteSInt32NoTagToArray(int32 value, uint8* target);
  static inline uint8* WriteSInt64NoTagToArray(int64 value, uint8* target);
  static inline uint8* WriteFixed32NoTagToArray(uint32 value, uint8* target);
  static inline uint8* WriteFixed64NoTagToArray(uint64 value, uint8* target);
  static inline uint8* WriteSFixed32NoTagToArray(int32 value, uint8* target);
  static inline uint8* WriteSFixed64NoTagToArray(int64 value, uint8* target);
  static inline uint8* WriteFloatNoTagToArray(float value, uint8* target);
  static inline uint8* WriteDoubleNoTagToArray(double value, uint8* target);
  static inline uint8* WriteBoolNoTagToArray(bool value, uint8* target);
  static inline uint8* WriteEnumNoTagToArray(int value, uint8* target);

  // Defined by WYREFORM_WRITE_TO_ARRAY below as WriteTagToArray followed by the matching NoTag
  // form; the caller must reserve TagSize plus the value size.
  static inline uint8* WriteInt32ToArray(int field_number, int32 value, uint8* target);
  static inline uint8* WriteInt64ToArray(int field_number, int64 value, uint8* target);
  static inline uint8* WriteUInt32ToArray(int field_number, uint32 value, uint8* target);
  static inline uint8* WriteUInt64ToArray(int field_number, uint64 value, uint8* target);
  static inline uint8* WriteSInt32ToArray(int field_number, int32 value, uint8* target);
  static inline uint8* WriteSInt64ToArray(int field_number, int64 value, uint8* target);
  static inline uint8* WriteFixed32ToArray(int field_number, uint32 value, uint8* target);
  static inline uint8* WriteFixed64ToArray(int field_number, uint64 value, uint8* target);
  static inline uint8* WriteSFixed32ToArray(int field_number, int32 value, uint8* target);
  static inline uint8* WriteSFixed64ToArray(int field_number, int64 value, uint8* target);
  static inline uint8* WriteFloatToArray(int field_number, float value, uint8* target);
  static inline uint8* WriteDoubleToArray(int field_number, double value, uint8* target);
  static inline uint8* WriteBoolToArray(int field_number, bool value, uint8* target);
  static inline uint8* WriteEnumToArray(int field_number, int value, uint8* target);

  // Writes tag, length varint and the bytes; the room needed is the tag size plus
  // StringSize(value).
  static inline uint8* WriteStringToArray(int field_number, const string& value, uint8* target);
  static inline uint8* WriteBytesToArray(int field_number, const string& value, uint8* target);

  static inline uint8* WriteGroupToArray(int field_number, const MessageLite& value,
                                         uint8* target);
  static inline uint8* WriteMessageToArray(int field_number, const MessageLite& value,
                                           uint8* target);
  template <typename MessageType>
  static inline uint8* WriteGroupNoVirtualToArray(int field_number, const MessageType& value,
                                                  uint8* target);
  template <typename MessageType>
  static inline uint8* WriteMessageNoVirtualToArray(int field_number, const MessageType& value,
                                                    uint8* target);

  // Loads the elements ahead of `index` of a walk over a list of messages
  // (repeated_field.h).
  template <typename MessageType>
  static inline void PrefetchAhead(const RepeatedPtrField<MessageType>& list, int index) {
    // Passes the list's raw element-pointer array, its size and the current index through to the
    // internal helper unchanged.
    internal::PrefetchAhead<MessageType>(
        reinterpret_cast<const void* const*>(list.data()), list.size(), index);
  }

  // -------------------------------------------------------------------------
  // Sizes of values without their tags.

  static inline int Int32Size(int32 value) { return io::CodedOutputStream::VarintSize32SignExtended(value); }
  // A negative value cast to uint64 has its top bit set, so it always takes ten varint bytes, the
  // same as WriteInt64NoTag emits.
  static inline int Int64Size(int64 value) {
    return io::CodedOutputStream::VarintSize64(static_cast<uint64>(value));
  }
  static inline int UInt32Size(uint32 value) { return io::CodedOutputStream::VarintSize32(value); }
  static inline int UInt64Size(uint64 value) { return io::CodedOutputStream::VarintSize64(value); }
  // Sized after zigzag: SInt32Size(-1) is 1 byte because -1 encodes to 1, while Int32Size(-1)
  // sizes the sign-extended form.
  static inline int SInt32Size(int32 value) { return UInt32Size(ZigZagEncode32(value)); }
  static inline int SInt64Size(int64 value) { return UInt64Size(ZigZagEncode64(value)); }
  // Uses the same sign-extended rule as Int32Size, matching WriteEnumNoTag, so a negative enum
  // number is sized as an int32 would be.
  static inline int EnumSize(int value) { return io::CodedOutputStream::VarintSize32SignExtended(value); }

  // Fixed-width sizes match the little-endian writers; kBoolSize is 1 because the bool writers
  // emit only 0 or 1, each a single varint byte.
  static const int kFixed32Size = 4;
  static const int kFixed64Size = 8;
  static const int kSFixed32Size = 4;
  static const int kSFixed64Size = 8;
  static const int kFloatSize = 4;
  static const int kDoubleSize = 8;
  static const int kBoolSize = 1;

  // Counts the length prefix and the bytes, not the tag: "hello" gives 1 + 5 = 6.
  static inline int StringSize(const string& value) {
    return LengthDelimitedSize(static_cast<int>(value.size()));
  }
  static inline int BytesSize(const string& value) {
    return LengthDelimitedSize(static_cast<int>(value.size()));
  }
  // No length prefix, because a group ends at its end tag; TagSize counts both the start tag and
  // the end tag instead.
  static inline int GroupSize(const MessageLite& value) { return value.ByteSize(); }
  // Calls ByteSize, which also sets the cached size that WriteMessage and WriteMessageToArray
  // later read.
  static inline int MessageSize(const MessageLite& value) {
    return LengthDelimitedSize(value.ByteSize());
  }
  template <typename MessageType>
  static inline int GroupSizeNoVirtual(const MessageType& value) {
    // Qualifying the call with MessageType binds it statically, with no virtual dispatch.
    return value.MessageType::ByteSize();
  }
  template <typename MessageType>
  static inline int MessageSizeNoVirtual(const MessageType& value) {
    return LengthDelimitedSize(value.MessageType::ByteSize());
  }
  // A length as a varint plus the length itself.
  static inline int LengthDelimitedSize(int length) {
    // Length 127 gives 1 + 127 = 128, length 128 gives 2 + 128 = 130, and length 300 gives 2 + 300
    // = 302.
    return io::CodedOutputStream::VarintSize32(static_cast<uint32>(length)) + length;
  }

 private:
  // Indexed directly by FieldType; FieldTypeToCppType and WireTypeForFieldType are the only
  // readers shown.
  static const CppType kFieldTypeToCppTypeMap[];
  static const WireType kWireTypeForFieldType[];
};

// Skips fields that a parser does not take. This one drops them; the
// keeping variant is UnknownFieldSetFieldSkipper (wire_format.h).
class FieldSkipper {
 public:
  // Stateless; the skipping behaviour lives entirely in the virtual methods.
  FieldSkipper() {}
  virtual ~FieldSkipper();

  // Virtual so that a subclass can keep what is skipped instead of dropping it.
  virtual bool SkipField(io::CodedInputStream* input, uint32 tag);
  // Skips fields until the enclosing message or group ends.
  virtual bool SkipMessage(io::CodedInputStream* input);
  // An enum number outside its enum; dropped here.
  virtual void SkipUnknownEnum(int field_number, int value);
};

// ---------------------------------------------------------------------------
// Inline bodies.

inline int WireFormatLite::TagSize(int field_number, FieldType type) {
  // The wire type bits are left as zero because they never change the varint length. Field 15
  // gives 120, which is 1 byte; field 16 gives 128, which is 2 bytes.
  int result = io::CodedOutputStream::VarintSize32(static_cast<uint32>(field_number << kTagTypeBits));
  // A group has a start tag and an end tag of the same length, so the size is doubled; field 16 as
  // a group counts 4 bytes.
  return type == TYPE_GROUP ? result * 2 : result;
}

// Each use defines a full specialization of ReadPrimitive whose body is the third argument;
// despite the name, the fixed-width types are defined through it too.
#define WYREFORM_READ_VARINT_PRIMITIVE(CTYPE, FIELD_TYPE, READ)                                 \
  template <>                                                                                   \
  inline bool WireFormatLite::ReadPrimitive<CTYPE, WireFormatLite::FIELD_TYPE>(               \
      io::CodedInputStream * input, CTYPE * value) {                                            \
    READ                                                                                        \
  }

// The 32-bit varint is cast to int32, keeping its bit pattern, so 0xFFFFFFFF reads back as -1.
WYREFORM_READ_VARINT_PRIMITIVE(int32, TYPE_INT32, uint32 temp;
                               if (!input->ReadVarint32(&temp)) return false;
                               *value = static_cast<int32>(temp); return true;)
WYREFORM_READ_VARINT_PRIMITIVE(int64, TYPE_INT64, uint64 temp;
                               if (!input->ReadVarint64(&temp)) return false;
                               *value = static_cast<int64>(temp); return true;)
WYREFORM_READ_VARINT_PRIMITIVE(uint32, TYPE_UINT32, return input->ReadVarint32(value);)
WYREFORM_READ_VARINT_PRIMITIVE(uint64, TYPE_UINT64, return input->ReadVarint64(value);)
WYREFORM_READ_VARINT_PRIMITIVE(int32, TYPE_SINT32, uint32 temp;
                               if (!input->ReadVarint32(&temp)) return false;
                               *value = ZigZagDecode32(temp); return true;)
WYREFORM_READ_VARINT_PRIMITIVE(int64, TYPE_SINT64, uint64 temp;
                               if (!input->ReadVarint64(&temp)) return false;
                               *value = ZigZagDecode64(temp); return true;)
WYREFORM_READ_VARINT_PRIMITIVE(uint32, TYPE_FIXED32, return input->ReadLittleEndian32(value);)
WYREFORM_READ_VARINT_PRIMITIVE(uint64, TYPE_FIXED64, return input->ReadLittleEndian64(value);)
WYREFORM_READ_VARINT_PRIMITIVE(int32, TYPE_SFIXED32, uint32 temp;
                               if (!input->ReadLittleEndian32(&temp)) return false;
                               *value = static_cast<int32>(temp); return true;)
WYREFORM_READ_VARINT_PRIMITIVE(int64, TYPE_SFIXED64, uint64 temp;
                               if (!input->ReadLittleEndian64(&temp)) return false;
                               *value = static_cast<int64>(temp); return true;)
WYREFORM_READ_VARINT_PRIMITIVE(float, TYPE_FLOAT, uint32 temp;
                               if (!input->ReadLittleEndian32(&temp)) return false;
                               *value = DecodeFloat(temp); return true;)
WYREFORM_READ_VARINT_PRIMITIVE(double, TYPE_DOUBLE, uint64 temp;
                               if (!input->ReadLittleEndian64(&temp)) return false;
                               *value = DecodeDouble(temp); return true;)
WYREFORM_READ_VARINT_PRIMITIVE(bool, TYPE_BOOL, uint64 temp;
                               if (!input->ReadVarint64(&temp)) return false;
                               *value = temp != 0; return true;)
WYREFORM_READ_VARINT_PRIMITIVE(int, TYPE_ENUM, uint32 temp;
                               if (!input->ReadVarint32(&temp)) return false;
                               *value = static_cast<int>(temp); return true;)

#undef WYREFORM_READ_VARINT_PRIMITIVE

template <>
inline const uint8* WireFormatLite::ReadPrimitiveFromArray<uint32, WireFormatLite::TYPE_FIXED32>(
    const uint8* buffer, uint32* value) {
  // No bounds check: buffer must hold at least 4 bytes, and 8 for the 64-bit forms below. The
  // returned pointer is buffer plus the bytes read.
  return io::CodedInputStream::ReadLittleEndian32FromArray(buffer, value);
}
template <>
inline const uint8* WireFormatLite::ReadPrimitiveFromArray<uint64, WireFormatLite::TYPE_FIXED64>(
    const uint8* buffer, uint64* value) {
  return io::CodedInputStream::ReadLittleEndian64FromArray(buffer, value);
}
// The cast keeps the two's-complement bits, so the bytes FF FF FF FF read back as -1.
template <>
inline const uint8* WireFormatLite::ReadPrimitiveFromArray<int32, WireFormatLite::TYPE_SFIXED32>(
    const uint8* buffer, int32* value) {
  uint32 temp;
  buffer = io::CodedInputStream::ReadLittleEndian32FromArray(buffer, &temp);
  *value = static_cast<int32>(temp);
  return buffer;
}
template <>
inline const uint8* WireFormatLite::ReadPrimitiveFromArray<int64, WireFormatLite::TYPE_SFIXED64>(
    const uint8* buffer, int64* value) {
  uint64 temp;
  buffer = io::CodedInputStream::ReadLittleEndian64FromArray(buffer, &temp);
  *value = static_cast<int64>(temp);
  return buffer;
}
template <>
inline const uint8* WireFormatLite::ReadPrimitiveFromArray<float, WireFormatLite::TYPE_FLOAT>(
    const uint8* buffer, float* value) {
  uint32 temp;
  buffer = io::CodedInputStream::ReadLittleEndian32FromArray(buffer, &temp);
  *value = DecodeFloat(temp);
  return buffer;
}
template <>
inline const uint8* WireFormatLite::ReadPrimitiveFromArray<double, WireFormatLite::TYPE_DOUBLE>(
    const uint8* buffer, double* value) {
  uint64 temp;
  buffer = io::CodedInputStream::ReadLittleEndian64FromArray(buffer, &temp);
  *value = DecodeDouble(temp);
  return buffer;
}

// tag_size is unused in this form. On failure, values read before the bad element stay appended to
// values.
template <typename CType, enum WireFormatLite::FieldType DeclaredType>
inline bool WireFormatLite::ReadRepeatedPrimitive(int /*tag_size*/, uint32 tag,
                                                  io::CodedInputStream* input,
                                                  RepeatedField<CType>* values) {
  CType value;
  if (!ReadPrimitive<CType, DeclaredType>(input, &value)) return false;
  values->Add(value);
  // Following elements of the same field are read without the caller's tag
  // dispatch.
  while (input->ExpectTag(tag)) {
    if (!ReadPrimitive<CType, DeclaredType>(input, &value)) return false;
    values->Add(value);
  }
  return true;
}

template <typename CType, enum WireFormatLite::FieldType DeclaredType>
bool WireFormatLite::ReadRepeatedPrimitiveNoInline(int tag_size, uint32 tag,
                                                   io::CodedInputStream* input,
                                                   RepeatedField<CType>* value) {
  return ReadRepeatedPrimitive<CType, DeclaredType>(tag_size, tag, input, value);
}

template <typename CType, enum WireFormatLite::FieldType DeclaredType>
inline bool WireFormatLite::ReadPackedPrimitive(io::CodedInputStream* input,
                                                RepeatedField<CType>* values) {
  uint32 length;
  // The packed run starts with its byte length, not an element count.
  if (!input->ReadVarint32(&length)) return false;
  // A length that is negative as a signed number would set no limit and
  // let the run swallow the rest of the enclosing message.
  if (length > static_cast<uint32>(kint32max)) return false;
  // The position is taken before the limit is pushed so that ReachedDeclaredEnd can measure what
  // the run actually consumed.
  const int start = input->CurrentPosition();
  io::CodedInputStream::Limit limit = input->PushLimit(static_cast<int>(length));
  // Reads until the limit. A value that straddles it fails its own read: for example, a fixed32
  // run of length 6 yields one value, then the read of the next 4 bytes fails with 2 bytes left.
  while (input->BytesUntilLimit() > 0) {
    CType value;
    if (!ReadPrimitive<CType, DeclaredType>(input, &value)) return false;
    values->Add(value);
  }
  // If an enclosing limit cut this one short, BytesUntilLimit reached zero early; this check
  // rejects the truncated run rather than returning it as complete.
  if (!ReachedDeclaredEnd(input, start, length)) return false;
  // Restores the enclosing limit; it is reached only after every check has passed.
  input->PopLimit(limit);
  return true;
}

template <typename CType, enum WireFormatLite::FieldType DeclaredType>
bool WireFormatLite::ReadPackedPrimitiveNoInline(io::CodedInputStream* input,
                                                 RepeatedField<CType>* values) {
  return ReadPackedPrimitive<CType, DeclaredType>(input, values);
}

inline bool WireFormatLite::ReadGroup(int field_number, io::CodedInputStream* input,
                                      MessageLite* value) {
  // A group has no length, so only the recursion count bounds its nesting; the depth is checked
  // before any of the body is parsed.
  if (!input->IncrementRecursionDepth()) return false;
  if (!value->MergePartialFromCodedStream(input)) return false;
  input->DecrementRecursionDepth();
  // The merge returns at an end-group tag. This requires that tag to carry this group's field
  // number, so an end tag for another field, or running out of input, fails the read.
  return input->LastTagWas(MakeTag(field_number, WIRETYPE_END_GROUP));
}

// The order matters: the length is checked before the recursion count is raised, the start
// position is taken before the limit is pushed, and the limit and depth are restored only after
// all checks pass.
inline bool WireFormatLite::ReadMessage(io::CodedInputStream* input, MessageLite* value) {
  uint32 length;
  if (!input->ReadVarint32(&length)) return false;
  // Lengths of 2^31 or more would be negative as int, so PushLimit would set no real limit; they
  // are rejected first.
  if (length > static_cast<uint32>(kint32max)) return false;
  if (!input->IncrementRecursionDepth()) return false;
  const int start = input->CurrentPosition();
  io::CodedInputStream::Limit limit = input->PushLimit(static_cast<int>(length));
  if (!value->MergePartialFromCodedStream(input)) return false;
  // The nested parse must have stopped at the pushed limit itself and not at some other stopping
  // point.
  if (!input->ConsumedEntireMessage()) return false;
  // Catches a declared length that runs past an enclosing limit, which would otherwise look like a
  // cleanly ended message.
  if (!ReachedDeclaredEnd(input, start, length)) return false;
  input->PopLimit(limit);
  input->DecrementRecursionDepth();
  return true;
}

template <typename MessageType>
inline bool WireFormatLite::ReadGroupNoVirtual(int field_number, io::CodedInputStream* input,
                                               MessageType* value) {
  if (!input->IncrementRecursionDepth()) return false;
  // Same steps as ReadGroup, but the qualified call reaches MessageType's parser without virtual
  // dispatch.
  if (!value->MessageType::MergePartialFromCodedStream(input)) return false;
  input->DecrementRecursionDepth();
  return input->LastTagWas(MakeTag(field_number, WIRETYPE_END_GROUP));
}

template <typename MessageType>
inline bool WireFormatLite::ReadMessageNoVirtual(io::CodedInputStream* input,
                                                 MessageType* value) {
  uint32 length;
  if (!input->ReadVarint32(&length)) return false;
  if (length > static_cast<uint32>(kint32max)) return false;
  if (!input->IncrementRecursionDepth()) return false;
  const int start = input->CurrentPosition();
  io::CodedInputStream::Limit limit = input->PushLimit(static_cast<int>(length));
  // Same sequence as ReadMessage; only the merge is bound statically to MessageType.
  if (!value->MessageType::MergePartialFromCodedStream(input)) return false;
  if (!input->ConsumedEntireMessage()) return false;
  if (!ReachedDeclaredEnd(input, start, length)) return false;
  input->PopLimit(limit);
  input->DecrementRecursionDepth();
  return true;
}

inline void WireFormatLite::WriteTag(int field_number, WireType type,
                                     io::CodedOutputStream* output) {
  // The tag is built by MakeTag, so field_number must fit in 29 bits.
  output->WriteTag(MakeTag(field_number, type));
}

inline void WireFormatLite::WriteInt32NoTag(int32 value, io::CodedOutputStream* output) {
  // Negative values are written sign-extended, matching Int32Size, so a negative int32 takes ten
  // bytes.
  output->WriteVarint32SignExtended(value);
}
inline void WireFormatLite::WriteInt64NoTag(int64 value, io::CodedOutputStream* output) {
  // The cast keeps the bits; a negative int64 always takes ten bytes.
  output->WriteVarint64(static_cast<uint64>(value));
}
inline void WireFormatLite::WriteUInt32NoTag(uint32 value, io::CodedOutputStream* output) {
  output->WriteVarint32(value);
}
inline void WireFormatLite::WriteUInt64NoTag(uint64 value, io::CodedOutputStream* output) {
  output->WriteVarint64(value);
}
inline void WireFormatLite::WriteSInt32NoTag(int32 value, io::CodedOutputStream* output) {
  // Zigzag keeps small negative values short: -1 is written as the single byte 1.
  output->WriteVarint32(ZigZagEncode32(value));
}
inline void WireFormatLite::WriteSInt64NoTag(int64 value, io::CodedOutputStream* output) {
  output->WriteVarint64(ZigZagEncode64(value));
}
inline void WireFormatLite::WriteFixed32NoTag(uint32 value, io::CodedOutputStream* output) {
  output->WriteLittleEndian32(value);
}
inline void WireFormatLite::WriteFixed64NoTag(uint64 value, io::CodedOutputStream* output) {
  output->WriteLittleEndian64(value);
}
inline void WireFormatLite::WriteSFixed32NoTag(int32 value, io::CodedOutputStream* output) {
  // The bits are reinterpreted, not converted, matching how the SFixed32 reader casts back.
  output->WriteLittleEndian32(static_cast<uint32>(value));
}
inline void WireFormatLite::WriteSFixed64NoTag(int64 value, io::CodedOutputStream* output) {
  output->WriteLittleEndian64(static_cast<uint64>(value));
}
inline void WireFormatLite::WriteFloatNoTag(float value, io::CodedOutputStream* output) {
  output->WriteLittleEndian32(EncodeFloat(value));
}
inline void WireFormatLite::WriteDoubleNoTag(double value, io::CodedOutputStream* output) {
  output->WriteLittleEndian64(EncodeDouble(value));
}
inline void WireFormatLite::WriteBoolNoTag(bool value, io::CodedOutputStream* output) {
  // Always one byte, 0 or 1, matching kBoolSize; the reader accepts any nonzero varint as true.
  output->WriteVarint32(value ? 1 : 0);
}
inline void WireFormatLite::WriteEnumNoTag(int value, io::CodedOutputStream* output) {
  // Same encoding as Int32, so EnumSize and Int32Size agree for the same number.
  output->WriteVarint32SignExtended(value);
}

template <typename MessageType>
inline void WireFormatLite::WriteGroupNoVirtual(int field_number, const MessageType& value,
                                                io::CodedOutputStream* output) {
  // A group has no length prefix: a start tag, the body, then the end tag that ReadGroup looks
  // for.
  WriteTag(field_number, WIRETYPE_START_GROUP, output);
  value.MessageType::SerializeWithCachedSizes(output);
  WriteTag(field_number, WIRETYPE_END_GROUP, output);
}

template <typename MessageType>
inline void WireFormatLite::WriteMessageNoVirtual(int field_number, const MessageType& value,
                                                  io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_LENGTH_DELIMITED, output);
  // The length comes from GetCachedSize, so ByteSize must have run on this exact message state;
  // otherwise the prefix would not match the bytes that follow.
  output->WriteVarint32(static_cast<uint32>(value.MessageType::GetCachedSize()));
  value.MessageType::SerializeWithCachedSizes(output);
}

inline uint8* WireFormatLite::WriteTagToArray(int field_number, WireType type, uint8* target) {
  // Returns target advanced by the tag's varint length, as given by TagSize for non-group types.
  return io::CodedOutputStream::WriteTagToArray(MakeTag(field_number, type), target);
}

inline uint8* WireFormatLite::WriteInt32NoTagToArray(int32 value, uint8* target) {
  // Writes the sign-extended form, up to ten bytes for a negative value.
  return io::CodedOutputStream::WriteVarint32SignExtendedToArray(value, target);
}
inline uint8* WireFormatLite::WriteInt64NoTagToArray(int64 value, uint8* target) {
  return io::CodedOutputStream::WriteVarint64ToArray(static_cast<uint64>(value), target);
}
inline uint8* WireFormatLite::WriteUInt32NoTagToArray(uint32 value, uint8* target) {
  return io::CodedOutputStream::WriteVarint32ToArray(value, target);
}
inline uint8* WireFormatLite::WriteUInt64NoTagToArray(uint64 value, uint8* target) {
  return io::CodedOutputStream::WriteVarint64ToArray(value, target);
}
inline uint8* WireFormatLite::WriteSInt32NoTagToArray(int32 value, uint8* target) {
  return io::CodedOutputStream::WriteVarint32ToArray(ZigZagEncode32(value), target);
}
inline uint8* WireFormatLite::WriteSInt64NoTagToArray(int64 value, uint8* target) {
  return io::CodedOutputStream::WriteVarint64ToArray(ZigZagEncode64(value), target);
}
inline uint8* WireFormatLite::WriteFixed32NoTagToArray(uint32 value, uint8* target) {
  return io::CodedOutputStream::WriteLittleEndian32ToArray(value, target);
}
inline uint8* WireFormatLite::WriteFixed64NoTagToArray(uint64 value, uint8* target) {
  return io::CodedOutputStream::WriteLittleEndian64ToArray(value, target);
}
inline uint8* WireFormatLite::WriteSFixed32NoTagToArray(int32 value, uint8* target) {
  return io::CodedOutputStream::WriteLittleEndian32ToArray(static_cast<uint32>(value), target);
}
inline uint8* WireFormatLite::WriteSFixed64NoTagToArray(int64 value, uint8* target) {
  return io::CodedOutputStream::WriteLittleEndian64ToArray(static_cast<uint64>(value), target);
}
inline uint8* WireFormatLite::WriteFloatNoTagToArray(float value, uint8* target) {
  return io::CodedOutputStream::WriteLittleEndian32ToArray(EncodeFloat(value), target);
}
inline uint8* WireFormatLite::WriteDoubleNoTagToArray(double value, uint8* target) {
  return io::CodedOutputStream::WriteLittleEndian64ToArray(EncodeDouble(value), target);
}
inline uint8* WireFormatLite::WriteBoolNoTagToArray(bool value, uint8* target) {
  // Writes one byte, 0 or 1.
  return io::CodedOutputStream::WriteVarint32ToArray(value ? 1 : 0, target);
}
inline uint8* WireFormatLite::WriteEnumNoTagToArray(int value, uint8* target) {
  return io::CodedOutputStream::WriteVarint32SignExtendedToArray(value, target);
}

// Generates the tagged array writers: tag first, then the NoTag form. Each returns the position
// after the value, so calls can be chained.
#define WYREFORM_WRITE_TO_ARRAY(NAME, CTYPE, WIRETYPE)                                         \
  inline uint8* WireFormatLite::Write##NAME##ToArray(int field_number, CTYPE value,           \
                                                     uint8* target) {                         \
    target = WriteTagToArray(field_number, WIRETYPE, target);                                  \
    return Write##NAME##NoTagToArray(value, target);                                           \
  }

// The wire type given here must agree with the encoding of the NoTag writer: varint kinds use
// VARINT, 4-byte kinds FIXED32, and 8-byte kinds FIXED64.
WYREFORM_WRITE_TO_ARRAY(Int32, int32, WIRETYPE_VARINT)
WYREFORM_WRITE_TO_ARRAY(Int64, int64, WIRETYPE_VARINT)
WYREFORM_WRITE_TO_ARRAY(UInt32, uint32, WIRETYPE_VARINT)
WYREFORM_WRITE_TO_ARRAY(UInt64, uint64, WIRETYPE_VARINT)
WYREFORM_WRITE_TO_ARRAY(SInt32, int32, WIRETYPE_VARINT)
WYREFORM_WRITE_TO_ARRAY(SInt64, int64, WIRETYPE_VARINT)
WYREFORM_WRITE_TO_ARRAY(Fixed32, uint32, WIRETYPE_FIXED32)
WYREFORM_WRITE_TO_ARRAY(Fixed64, uint64, WIRETYPE_FIXED64)
WYREFORM_WRITE_TO_ARRAY(SFixed32, int32, WIRETYPE_FIXED32)
WYREFORM_WRITE_TO_ARRAY(SFixed64, int64, WIRETYPE_FIXED64)
WYREFORM_WRITE_TO_ARRAY(Float, float, WIRETYPE_FIXED32)
WYREFORM_WRITE_TO_ARRAY(Double, double, WIRETYPE_FIXED64)
WYREFORM_WRITE_TO_ARRAY(Bool, bool, WIRETYPE_VARINT)
WYREFORM_WRITE_TO_ARRAY(Enum, int, WIRETYPE_VARINT)

#undef WYREFORM_WRITE_TO_ARRAY

inline uint8* WireFormatLite::WriteStringToArray(int field_number, const string& value,
                                                 uint8* target) {
  target = WriteTagToArray(field_number, WIRETYPE_LENGTH_DELIMITED, target);
  // The length is the byte count of the string; it must match StringSize, which the caller used to
  // reserve room.
  target = io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32>(value.size()), target);
  return io::CodedOutputStream::WriteStringToArray(value, target);
}
inline uint8* WireFormatLite::WriteBytesToArray(int field_number, const string& value,
                                                uint8* target) {
  // Bytes and strings are written identically; neither is checked for UTF-8.
  return WriteStringToArray(field_number, value, target);
}

inline uint8* WireFormatLite::WriteGroupToArray(int field_number, const MessageLite& value,
                                                uint8* target) {
  // The body writes itself between the two tags using its cached sizes, so ByteSize must already
  // have run.
  target = WriteTagToArray(field_number, WIRETYPE_START_GROUP, target);
  target = value.SerializeWithCachedSizesToArray(target);
  return WriteTagToArray(field_number, WIRETYPE_END_GROUP, target);
}
inline uint8* WireFormatLite::WriteMessageToArray(int field_number, const MessageLite& value,
                                                  uint8* target) {
  target = WriteTagToArray(field_number, WIRETYPE_LENGTH_DELIMITED, target);
  // The length prefix is the cached size and must equal the bytes SerializeWithCachedSizesToArray
  // then writes; the room to reserve is the tag size plus MessageSize.
  target = io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32>(value.GetCachedSize()),
                                                       target);
  return value.SerializeWithCachedSizesToArray(target);
}

template <typename MessageType>
inline uint8* WireFormatLite::WriteGroupNoVirtualToArray(int field_number,
                                                         const MessageType& value,
                                                         uint8* target) {
  target = WriteTagToArray(field_number, WIRETYPE_START_GROUP, target);
  // Statically bound form of WriteGroupToArray; the same cached-size rule applies.
  target = value.MessageType::SerializeWithCachedSizesToArray(target);
  return WriteTagToArray(field_number, WIRETYPE_END_GROUP, target);
}
template <typename MessageType>
inline uint8* WireFormatLite::WriteMessageNoVirtualToArray(int field_number,
                                                           const MessageType& value,
                                                           uint8* target) {
  target = WriteTagToArray(field_number, WIRETYPE_LENGTH_DELIMITED, target);
  // Statically bound form of WriteMessageToArray; the prefix again comes from the cached size.
  target = io::CodedOutputStream::WriteVarint32ToArray(
      static_cast<uint32>(value.MessageType::GetCachedSize()), target);
  return value.MessageType::SerializeWithCachedSizesToArray(target);
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane

#endif
