/*
 * Wire-level helpers that work on a raw coded stream without descriptors. They hold lookup tables
 * from field type to C++ type and to wire type, and they skip fields and groups, read packed enums
 * and strings, and write tagged values, groups and messages. Skipping recurses through SkipField
 * and SkipMessage for nested groups, bounded by the stream's recursion depth. The message and
 * group writers take lengths from each value's cached size, so a size pass must come first. The
 * MaybeToArray forms write the body straight into the stream's buffer when there is room.
 */
#include "korvane/wyreform/wire_format_lite.h"

#include "korvane/wyreform/block_allocator.h"
#include "korvane/wyreform/unknown_field_set.h"

namespace korvane {
namespace wyreform {
namespace internal {

// Sums the varint length of each of the four item tags, so the constant follows the tag values.
const int WireFormatLite::kMessageSetItemTagsSize =
    io::CodedOutputStream::VarintSize32(kMessageSetItemStartTag) +
    io::CodedOutputStream::VarintSize32(kMessageSetItemEndTag) +
    io::CodedOutputStream::VarintSize32(kMessageSetTypeIdTag) +
    io::CodedOutputStream::VarintSize32(kMessageSetMessageTag);

// Indexed by FieldType, so the order must follow that numbering. Slot 0 is no type and holds 0 to
// mark an error.
const WireFormatLite::CppType WireFormatLite::kFieldTypeToCppTypeMap[MAX_FIELD_TYPE + 1] = {
    static_cast<CppType>(0),  // 0 is reserved for errors
    CPPTYPE_DOUBLE,           // TYPE_DOUBLE
    CPPTYPE_FLOAT,            // TYPE_FLOAT
    CPPTYPE_INT64,            // TYPE_INT64
    CPPTYPE_UINT64,           // TYPE_UINT64
    CPPTYPE_INT32,            // TYPE_INT32
    CPPTYPE_UINT64,           // TYPE_FIXED64
    CPPTYPE_UINT32,           // TYPE_FIXED32
    CPPTYPE_BOOL,             // TYPE_BOOL
    CPPTYPE_STRING,           // TYPE_STRING
    CPPTYPE_MESSAGE,          // TYPE_GROUP
    CPPTYPE_MESSAGE,          // TYPE_MESSAGE
    CPPTYPE_STRING,           // TYPE_BYTES
    CPPTYPE_UINT32,           // TYPE_UINT32
    CPPTYPE_ENUM,             // TYPE_ENUM
    CPPTYPE_INT32,            // TYPE_SFIXED32
    CPPTYPE_INT64,            // TYPE_SFIXED64
    CPPTYPE_INT32,            // TYPE_SINT32
    CPPTYPE_INT64,            // TYPE_SINT64
};

// Uses the same indexing, with the invalid slot holding -1 cast to WireType.
const WireFormatLite::WireType WireFormatLite::kWireTypeForFieldType[MAX_FIELD_TYPE + 1] = {
    static_cast<WireType>(-1),  // invalid
    WIRETYPE_FIXED64,           // TYPE_DOUBLE
    WIRETYPE_FIXED32,           // TYPE_FLOAT
    WIRETYPE_VARINT,            // TYPE_INT64
    WIRETYPE_VARINT,            // TYPE_UINT64
    WIRETYPE_VARINT,            // TYPE_INT32
    WIRETYPE_FIXED64,           // TYPE_FIXED64
    WIRETYPE_FIXED32,           // TYPE_FIXED32
    WIRETYPE_VARINT,            // TYPE_BOOL
    WIRETYPE_LENGTH_DELIMITED,  // TYPE_STRING
    WIRETYPE_START_GROUP,       // TYPE_GROUP
    WIRETYPE_LENGTH_DELIMITED,  // TYPE_MESSAGE
    WIRETYPE_LENGTH_DELIMITED,  // TYPE_BYTES
    WIRETYPE_VARINT,            // TYPE_UINT32
    WIRETYPE_VARINT,            // TYPE_ENUM
    WIRETYPE_FIXED32,           // TYPE_SFIXED32
    WIRETYPE_FIXED64,           // TYPE_SFIXED64
    WIRETYPE_VARINT,            // TYPE_SINT32
    WIRETYPE_VARINT,            // TYPE_SINT64
};

// Consumes one value of the tag's wire type and keeps nothing. For example, tag 37 (field 4, wire
// type 5) reads four bytes.
bool WireFormatLite::SkipField(io::CodedInputStream* input, uint32 tag) {
  switch (GetTagWireType(tag)) {
    case WIRETYPE_VARINT: {
      uint64 value;
      return input->ReadVarint64(&value);
    }
    case WIRETYPE_FIXED64: {
      uint64 value;
      return input->ReadLittleEndian64(&value);
    }
    case WIRETYPE_LENGTH_DELIMITED: {
      uint32 length;
      if (!input->ReadVarint32(&length)) return false;
      // A length above kint32max is refused, because Skip takes an int.
      if (length > static_cast<uint32>(kint32max)) return false;
      return input->Skip(static_cast<int>(length));
    }
    case WIRETYPE_START_GROUP: {
      // A group is skipped field by field until an end-group tag, which must then close this
      // group's number. The recursion depth bounds how deep groups may nest.
      if (!input->IncrementRecursionDepth()) return false;
      if (!SkipMessage(input)) return false;
      input->DecrementRecursionDepth();
      return input->LastTagWas(MakeTag(GetTagFieldNumber(tag), WIRETYPE_END_GROUP));
    }
    // A lone end-group tag has no group to close here; wire types 6 and 7 fall to the default case
    // and fail too.
    case WIRETYPE_END_GROUP:
      return false;
    case WIRETYPE_FIXED32: {
      uint32 value;
      return input->ReadLittleEndian32(&value);
    }
    default:
      return false;
  }
}

// Returns true at a zero tag or at an end-group tag without checking its number; SkipField's group
// case does that check through LastTagWas.
bool WireFormatLite::SkipMessage(io::CodedInputStream* input) {
  while (true) {
    uint32 tag = input->ReadTag();
    if (tag == 0) return true;
    if (GetTagWireType(tag) == WIRETYPE_END_GROUP) return true;
    if (!SkipField(input, tag)) return false;
  }
}

// The default skipper skips without keeping anything and drops unknown enum values, while
// UnknownFieldSetFieldSkipper overrides all three to record them.
FieldSkipper::~FieldSkipper() {}

bool FieldSkipper::SkipField(io::CodedInputStream* input, uint32 tag) {
  return WireFormatLite::SkipField(input, tag);
}

bool FieldSkipper::SkipMessage(io::CodedInputStream* input) {
  return WireFormatLite::SkipMessage(input);
}

void FieldSkipper::SkipUnknownEnum(int, int) {}

// Reads one packed run of enums. Values that is_valid accepts are added to values; others go to
// unknown_fields under field_number, or are dropped when it is NULL.
bool WireFormatLite::ReadPackedEnum(io::CodedInputStream* input, int field_number,
                                    bool (*is_valid)(int), UnknownFieldSet* unknown_fields,
                                    RepeatedField<int>* values) {
  uint32 length;
  if (!input->ReadVarint32(&length)) return false;
  if (length > static_cast<uint32>(kint32max)) return false;
  // Taken before the limit is pushed, so the run's end can be checked against the declared length
  // once the loop is done.
  const int start = input->CurrentPosition();
  io::CodedInputStream::Limit limit = input->PushLimit(static_cast<int>(length));
  while (input->BytesUntilLimit() > 0) {
    int value;
    if (!ReadPrimitive<int, TYPE_ENUM>(input, &value)) return false;
    if (is_valid(value)) {
      values->Add(value);
    } else if (unknown_fields != NULL) {
      // Kept like an unpacked unknown value, so it survives a round trip.
      unknown_fields->AddVarint(field_number, static_cast<uint64>(static_cast<int64>(value)));
    }
  }
  // The limit is popped only when this end check passes.
  if (!ReachedDeclaredEnd(input, start, length)) return false;
  input->PopLimit(limit);
  return true;
}

bool WireFormatLite::ReadString(io::CodedInputStream* input, string* value) {
  uint32 length;
  if (!input->ReadVarint32(&length)) return false;
  if (length > static_cast<uint32>(kint32max)) return false;
  return input->InternalReadStringInline(value, static_cast<int>(length));
}

bool WireFormatLite::ReadBytes(io::CodedInputStream* input, string* value) {
  return ReadString(input, value);
}

// *field may point at the shared default. In that case a new string replaces the pointer instead
// of writing into the default.
bool WireFormatLite::ReadStringField(io::CodedInputStream* input, string** field,
                                     const string* default_value) {
  uint32 length;
  if (!input->ReadVarint32(&length)) return false;
  if (length > static_cast<uint32>(kint32max)) return false;
  // When the bytes sit contiguously in the buffer they are copied in one step; a NULL result falls
  // back to ReadString through the stream.
  const uint8* data = input->GetDirectBufferForNBytesAndAdvance(static_cast<int>(length));
  if (data != NULL) {
    if (*field == default_value) {
      *field = NewFieldString(reinterpret_cast<const char*>(data), length);
    } else {
      (*field)->assign(reinterpret_cast<const char*>(data), length);
    }
    return true;
  }
  if (*field == default_value) *field = NewFieldString();
  return input->ReadString(*field, static_cast<int>(length));
}

// ---------------------------------------------------------------------------

void WireFormatLite::WriteInt32(int field_number, int32 value, io::CodedOutputStream* output) {
  // Each writer emits the tag with its type's wire type, then the value through the matching NoTag
  // writer.
  WriteTag(field_number, WIRETYPE_VARINT, output);
  WriteInt32NoTag(value, output);
}
void WireFormatLite::WriteInt64(int field_number, int64 value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_VARINT, output);
  WriteInt64NoTag(value, output);
}
void WireFormatLite::WriteUInt32(int field_number, uint32 value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_VARINT, output);
  WriteUInt32NoTag(value, output);
}
void WireFormatLite::WriteUInt64(int field_number, uint64 value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_VARINT, output);
  WriteUInt64NoTag(value, output);
}
void WireFormatLite::WriteSInt32(int field_number, int32 value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_VARINT, output);
  WriteSInt32NoTag(value, output);
}
void WireFormatLite::WriteSInt64(int field_number, int64 value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_VARINT, output);
  WriteSInt64NoTag(value, output);
}
void WireFormatLite::WriteFixed32(int field_number, uint32 value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_FIXED32, output);
  WriteFixed32NoTag(value, output);
}
void WireFormatLite::WriteFixed64(int field_number, uint64 value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_FIXED64, output);
  WriteFixed64NoTag(value, output);
}
void WireFormatLite::WriteSFixed32(int field_number, int32 value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_FIXED32, output);
  WriteSFixed32NoTag(value, output);
}
void WireFormatLite::WriteSFixed64(int field_number, int64 value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_FIXED64, output);
  WriteSFixed64NoTag(value, output);
}
void WireFormatLite::WriteFloat(int field_number, float value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_FIXED32, output);
  WriteFloatNoTag(value, output);
}
void WireFormatLite::WriteDouble(int field_number, double value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_FIXED64, output);
  WriteDoubleNoTag(value, output);
}
void WireFormatLite::WriteBool(int field_number, bool value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_VARINT, output);
  WriteBoolNoTag(value, output);
}
void WireFormatLite::WriteEnum(int field_number, int value, io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_VARINT, output);
  WriteEnumNoTag(value, output);
}

void WireFormatLite::WriteString(int field_number, const string& value,
                                 io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_LENGTH_DELIMITED, output);
  output->WriteVarint32(static_cast<uint32>(value.size()));
  output->WriteString(value);
}

void WireFormatLite::WriteBytes(int field_number, const string& value,
                                io::CodedOutputStream* output) {
  // Bytes share the string encoding: tag, length, then the raw bytes.
  WriteString(field_number, value, output);
}

void WireFormatLite::WriteGroup(int field_number, const MessageLite& value,
                                io::CodedOutputStream* output) {
  // A group carries no length, and the end tag with the same number closes it.
  WriteTag(field_number, WIRETYPE_START_GROUP, output);
  value.SerializeWithCachedSizes(output);
  WriteTag(field_number, WIRETYPE_END_GROUP, output);
}

void WireFormatLite::WriteMessage(int field_number, const MessageLite& value,
                                  io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_LENGTH_DELIMITED, output);
  // The length is the cached size, which must equal what SerializeWithCachedSizes then writes.
  output->WriteVarint32(static_cast<uint32>(value.GetCachedSize()));
  value.SerializeWithCachedSizes(output);
}

namespace {

// Writes the `size` bytes of `value` straight into the stream's buffer when
// they fit there, through the stream otherwise.
void WriteBodyMaybeToArray(const MessageLite& value, int size, io::CodedOutputStream* output) {
  uint8* target = output->GetDirectBufferForNBytesAndAdvance(size);
  if (target != NULL) {
    uint8* end = value.SerializeWithCachedSizesToArray(target);
    // The array writer must produce exactly the cached size, and any difference fails the check.
    WYREFORM_CHECK_EQ(end - target, size);
  } else {
    value.SerializeWithCachedSizes(output);
  }
}

}  // namespace

void WireFormatLite::WriteGroupMaybeToArray(int field_number, const MessageLite& value,
                                            io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_START_GROUP, output);
  const int size = value.GetCachedSize();
  WriteBodyMaybeToArray(value, size, output);
  WriteTag(field_number, WIRETYPE_END_GROUP, output);
}

void WireFormatLite::WriteMessageMaybeToArray(int field_number, const MessageLite& value,
                                              io::CodedOutputStream* output) {
  WriteTag(field_number, WIRETYPE_LENGTH_DELIMITED, output);
  const int size = value.GetCachedSize();
  output->WriteVarint32(static_cast<uint32>(size));
  WriteBodyMaybeToArray(value, size, output);
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane
