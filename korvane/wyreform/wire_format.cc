/*
 * Decodes, sizes and encodes whole messages through descriptors and reflection, with no per-type
 * generated code. Parsing starts in ParseAndMergePartial. It reads each tag, resolves the number
 * to a field or extension, and passes it to ParseAndMergeField, or to ParseAndMergeMessageSetItem
 * for message-set items. Sub-messages recurse through their own MergePartialFromCodedStream on the
 * same stream and share its limits and recursion depth. Sizing (ByteSize, FieldByteSize,
 * FieldDataOnlyByteSize) and serialising walk the same listed fields and must agree byte for byte,
 * because SerializeWithCachedSizes checks where it ends against the size it was given. Values that
 * match no field go to the message's unknown-field set and are written back from there.
 */
#include "korvane/wyreform/wire_format.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/stubs/strutil.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format_lite.h"

namespace korvane {
namespace wyreform {
namespace internal {

namespace {

// A tag holds the wire type in its low three bits and the field number above them, so tag 34 is
// field 4 with wire type 2.
const int kWireTypeVarint = 0;
const int kWireTypeFixed64 = 1;
const int kWireTypeLengthDelimited = 2;
const int kWireTypeStartGroup = 3;
const int kWireTypeEndGroup = 4;
const int kWireTypeFixed32 = 5;

// The message-set item tags: start and end of group 1, the type id (field 2,
// varint) and the message (field 3, length-delimited).
const uint32 kMessageSetItemStartTag = 11;
const uint32 kMessageSetItemEndTag = 12;
const uint32 kMessageSetTypeIdTag = 16;
const uint32 kMessageSetMessageTag = 26;
// Each of the four item tags is below 128 and takes one varint byte, which gives the total of 4.
const int kMessageSetItemTagsSize = 4;

// Gives the wire type a field uses when written unpacked; every type not listed (the int, uint,
// sint, bool and enum types) falls to varint. ParseAndMergeField compares a tag's wire type with
// this result to decide whether the value is the field's own single form.
int NaturalWireType(FieldDescriptor::Type type) {
  switch (type) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return kWireTypeFixed64;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return kWireTypeFixed32;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_BYTES:
      return kWireTypeLengthDelimited;
    case FieldDescriptor::TYPE_GROUP:
      return kWireTypeStartGroup;
    default:
      return kWireTypeVarint;
  }
}

// Only repeated scalar fields may arrive as a packed run. Strings, bytes, groups and messages are
// already framed per value, so a length-delimited tag for them means the single-value form.
bool IsPackable(const FieldDescriptor* field) {
  if (!field->is_repeated()) return false;
  switch (field->type()) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_GROUP:
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_BYTES:
      return false;
    default:
      return true;
  }
}

// A field that passes this test is sized and written as a message-set item (group 1 holding a type
// id and the message) instead of with its own tag. FieldByteSize and SerializeFieldWithCachedSizes
// both branch on this same test, which keeps the size and the written bytes in step.
bool IsMessageSetExtension(const FieldDescriptor* field) {
  return field->is_extension() && !field->is_repeated() &&
         field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
         field->containing_type()->options().message_set_wire_format();
}

// Interleaves signs so that small magnitudes stay short: 0→0, -1→1, 1→2, -2→3. The arithmetic
// shift n >> 31 is all ones for a negative n and zero otherwise.
uint32 ZigZagEncode32(int32 n) {
  return (static_cast<uint32>(n) << 1) ^ static_cast<uint32>(n >> 31);
}
// ~(n & 1) + 1 negates the low bit, giving all ones when the bit is set. For example, n = 3 gives
// 1 ^ 0xFFFFFFFF, which is -2 as an int32.
int32 ZigZagDecode32(uint32 n) {
  return static_cast<int32>((n >> 1) ^ (~(n & 1) + 1));
}
uint64 ZigZagEncode64(int64 n) {
  return (static_cast<uint64>(n) << 1) ^ static_cast<uint64>(n >> 63);
}
int64 ZigZagDecode64(uint64 n) {
  return static_cast<int64>((n >> 1) ^ (~(n & 1) + 1));
}

// memcpy copies the raw bit pattern, so the fixed32 and fixed64 readers and writers carry the IEEE
// bits of floats and doubles unchanged.
float DecodeFloat(uint32 bits) {
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}
uint32 EncodeFloat(float value) {
  uint32 bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}
double DecodeDouble(uint64 bits) {
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}
uint64 EncodeDouble(double value) {
  uint64 bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// A negative int32 is written sign-extended to 64 bits, which always takes 10 varint bytes. A
// non-negative value takes 1 to 5 bytes; for example, 300 takes 2. This matches
// WriteVarint32SignExtended on the write side, and enums are sized the same way.
int Int32Size(int32 value) {
  return value < 0 ? 10 : io::CodedOutputStream::VarintSize32(static_cast<uint32>(value));
}

// Reads one scalar value of a packable field and appends it (repeated) or
// stores it (singular). Enums are handled by the caller.
bool ReadAndStorePrimitive(const FieldDescriptor* field, Message* message,
                           const Reflection* reflection, io::CodedInputStream* input) {
  const bool repeated = field->is_repeated();
  // Each case reads the value in the field's wire encoding, converts it to the accessor's type,
  // then adds it to a repeated field or sets a singular one. A failed read returns false and
  // stores nothing.
  switch (field->type()) {
#define HANDLE(TYPE, METHOD, READ)                    \
  case FieldDescriptor::TYPE_##TYPE: {                \
    READ;                                             \
    if (repeated) {                                   \
      reflection->Add##METHOD(message, field, value); \
    } else {                                          \
      reflection->Set##METHOD(message, field, value); \
    }                                                 \
    return true;                                      \
  }

    // SINT types undo zigzag, INT and SFIXED types reinterpret the unsigned raw bits as signed,
    // and BOOL is true for any nonzero varint.
    HANDLE(DOUBLE, Double,
           uint64 bits; if (!input->ReadLittleEndian64(&bits)) return false;
           double value = DecodeDouble(bits))
    HANDLE(FLOAT, Float,
           uint32 bits; if (!input->ReadLittleEndian32(&bits)) return false;
           float value = DecodeFloat(bits))
    HANDLE(INT64, Int64,
           uint64 raw; if (!input->ReadVarint64(&raw)) return false;
           int64 value = static_cast<int64>(raw))
    HANDLE(UINT64, UInt64,
           uint64 value; if (!input->ReadVarint64(&value)) return false)
    HANDLE(INT32, Int32,
           uint32 raw; if (!input->ReadVarint32(&raw)) return false;
           int32 value = static_cast<int32>(raw))
    HANDLE(UINT32, UInt32,
           uint32 value; if (!input->ReadVarint32(&value)) return false)
    HANDLE(SINT32, Int32,
           uint32 raw; if (!input->ReadVarint32(&raw)) return false;
           int32 value = ZigZagDecode32(raw))
    HANDLE(SINT64, Int64,
           uint64 raw; if (!input->ReadVarint64(&raw)) return false;
           int64 value = ZigZagDecode64(raw))
    HANDLE(FIXED32, UInt32,
           uint32 value; if (!input->ReadLittleEndian32(&value)) return false)
    HANDLE(FIXED64, UInt64,
           uint64 value; if (!input->ReadLittleEndian64(&value)) return false)
    HANDLE(SFIXED32, Int32,
           uint32 raw; if (!input->ReadLittleEndian32(&raw)) return false;
           int32 value = static_cast<int32>(raw))
    HANDLE(SFIXED64, Int64,
           uint64 raw; if (!input->ReadLittleEndian64(&raw)) return false;
           int64 value = static_cast<int64>(raw))
    HANDLE(BOOL, Bool,
           uint32 raw; if (!input->ReadVarint32(&raw)) return false;
           bool value = raw != 0)
#undef HANDLE

    default:
      // Strings, bytes, groups, messages and enums are not read here, so any of them lands on this
      // false.
      return false;
  }
}

// An enum number the enum does not define is kept as an unknown varint
// field so that re-serialising writes it back; this holds for packed runs
// too, as it does for the generated parsers.
void StoreEnumValue(const FieldDescriptor* field, Message* message,
                    const Reflection* reflection, int value) {
  // A number the enum defines goes into the field. Any other number is recorded under the field's
  // number, sign-extended to 64 bits, so -1 is kept in its 10-byte varint form.
  if (field->enum_type()->FindValueByNumber(value) != nullptr) {
    if (field->is_repeated()) {
      reflection->AddEnumValue(message, field, value);
    } else {
      reflection->SetEnumValue(message, field, value);
    }
  } else {
    reflection->MutableUnknownFields(message)->AddVarint(
        field->number(), static_cast<uint64>(static_cast<int64>(value)));
  }
}

// A pushed limit never reaches past the one in force, so a declared length
// longer than what is left of the enclosing message (or of an array input)
// shows as a shorter limit: the value is truncated.
bool RunsPastEnclosingEnd(io::CodedInputStream* input, uint32 length) {
  // For example, a declared length of 10 with only 6 bytes left in the enclosing limit leaves
  // BytesUntilLimit at 6, so this returns true and the caller fails. A negative count is never
  // taken as running past.
  int left = input->BytesUntilLimit();
  return left >= 0 && static_cast<uint32>(left) < length;
}

// The 32 raw bits are read as a signed int, so 0xFFFFFFFF becomes -1.
bool ReadEnum(io::CodedInputStream* input, int* value) {
  uint32 raw;
  if (!input->ReadVarint32(&raw)) return false;
  *value = static_cast<int32>(raw);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing.

bool WireFormat::ParseAndMergePartial(io::CodedInputStream* input, Message* message) {
  const Descriptor* descriptor = message->GetDescriptor();
  const Reflection* reflection = message->GetReflection();
  // Required fields are not checked here; a parse must walk the result.
  input->NoteIncompleteMessage();

  // Reads one field per pass until a zero tag, which ReadTag gives at the end of input or of the
  // current limit, or until an end-group tag. Both stops return true, and the caller judges
  // whether that stop was allowed.
  while (true) {
    uint32 tag = input->ReadTag();
    if (tag == 0) return true;
    // An end-group tag ends the message; the group reader checks which.
    if ((tag & 7) == kWireTypeEndGroup) return true;

    int number = static_cast<int>(tag >> 3);
    const FieldDescriptor* field = descriptor->FindFieldByNumber(number);

    // A number not declared as a field may still be an extension. When the stream carries an
    // extension pool, that pool is searched; otherwise only the extensions the reflection already
    // knows are found. If nothing matches, field stays null.
    if (field == nullptr && descriptor->IsExtensionNumber(number)) {
      if (input->GetExtensionPool() == nullptr) {
        field = reflection->FindKnownExtensionByNumber(number);
      } else {
        field = input->GetExtensionPool()->FindExtensionByNumber(descriptor, number);
      }
    }

    // Taken only for message-set types, and only when no field claims the number and the tag is
    // exactly the item start tag 11.
    if (field == nullptr && descriptor->options().message_set_wire_format() &&
        tag == kMessageSetItemStartTag) {
      if (!ParseAndMergeMessageSetItem(input, message)) return false;
      continue;
    }

    // A null field is allowed here; ParseAndMergeField then skips the value into the unknown
    // fields.
    if (!ParseAndMergeField(tag, field, message, input)) return false;
  }
}

bool WireFormat::ParseAndMergeField(uint32 tag, const FieldDescriptor* field, Message* message,
                                    io::CodedInputStream* input) {
  const Reflection* reflection = message->GetReflection();

  // UNKNOWN covers a null field and a wire type that is neither the field's own nor a packed run.
  // Example: a repeated int32 field 4 is SINGLE with tag 32, PACKED with tag 34 and UNKNOWN with
  // tag 37.
  enum { UNKNOWN, SINGLE, PACKED } form = UNKNOWN;
  if (field != nullptr) {
    int wire_type = static_cast<int>(tag & 7);
    if (wire_type == NaturalWireType(field->type())) {
      form = SINGLE;
    } else if (IsPackable(field) && wire_type == kWireTypeLengthDelimited) {
      form = PACKED;
    }
  }

  if (form == UNKNOWN) {
    // The value is still consumed, so the parse can go on, and it is kept so that re-serialising
    // writes it back.
    return SkipField(input, tag, reflection->MutableUnknownFields(message));
  }

  if (form == PACKED) {
    uint32 length;
    if (!input->ReadVarint32(&length)) return false;
    // PushLimit takes an int, so a longer declared length fails before any limit is pushed.
    if (length > static_cast<uint32>(INT_MAX)) return false;
    io::CodedInputStream::Limit limit = input->PushLimit(static_cast<int>(length));
    if (RunsPastEnclosingEnd(input, length)) return false;
    // Reads elements until the pushed limit is used up; an element that would cross the limit
    // fails in its own read.
    while (input->BytesUntilLimit() > 0) {
      if (field->type() == FieldDescriptor::TYPE_ENUM) {
        int value;
        if (!ReadEnum(input, &value)) return false;
        StoreEnumValue(field, message, reflection, value);
      } else if (!ReadAndStorePrimitive(field, message, reflection, input)) {
        return false;
      }
    }
    // The enclosing limit comes back only after every element of the run has been read.
    input->PopLimit(limit);
    return true;
  }

  switch (field->type()) {
    case FieldDescriptor::TYPE_ENUM: {
      int value;
      if (!ReadEnum(input, &value)) return false;
      StoreEnumValue(field, message, reflection, value);
      return true;
    }

    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES: {
      std::string value;
      if (!WireFormatLite::ReadString(input, &value)) return false;
      if (field->type() == FieldDescriptor::TYPE_STRING) {
        // Invalid UTF-8 is only logged; the value is stored regardless.
        VerifyUTF8String(value.data(), static_cast<int>(value.size()), PARSE);
      }
      if (field->is_repeated()) {
        reflection->AddString(message, field, value);
      } else {
        reflection->SetString(message, field, value);
      }
      return true;
    }

    case FieldDescriptor::TYPE_GROUP: {
      // Groups carry no length. The sub-message parses until it meets an end-group tag, and
      // LastTagWas then checks that the tag closes this field; for example, field 5 needs tag 44.
      Message* sub_message =
          field->is_repeated()
              ? reflection->AddMessage(message, field, input->GetExtensionFactory())
              : reflection->MutableMessage(message, field, input->GetExtensionFactory());
      // Each nested group or message counts against the stream's recursion limit, and going past
      // that limit fails the parse.
      if (!input->IncrementRecursionDepth()) return false;
      if (!sub_message->MergePartialFromCodedStream(input)) return false;
      input->DecrementRecursionDepth();
      return input->LastTagWas(
          static_cast<uint32>(field->number()) << 3 | kWireTypeEndGroup);
    }

    case FieldDescriptor::TYPE_MESSAGE: {
      // A repeated field gets a fresh element, while a singular one merges into its existing
      // sub-message.
      Message* sub_message =
          field->is_repeated()
              ? reflection->AddMessage(message, field, input->GetExtensionFactory())
              : reflection->MutableMessage(message, field, input->GetExtensionFactory());
      uint32 length;
      if (!input->ReadVarint32(&length)) return false;
      if (length > static_cast<uint32>(INT_MAX)) return false;
      if (!input->IncrementRecursionDepth()) return false;
      // Through this limit the sub-message's parse sees only its declared length.
      io::CodedInputStream::Limit limit = input->PushLimit(static_cast<int>(length));
      if (RunsPastEnclosingEnd(input, length)) return false;
      if (!sub_message->MergePartialFromCodedStream(input)) return false;
      if (!input->ConsumedEntireMessage()) return false;
      // A stream may end before the declared length: truncated, not complete.
      if (input->BytesUntilLimit() > 0) return false;
      // The limit and the depth are restored only on this success path.
      input->PopLimit(limit);
      input->DecrementRecursionDepth();
      return true;
    }

    default:
      return ReadAndStorePrimitive(field, message, reflection, input);
  }
}

bool WireFormat::ParseAndMergeMessageSetItem(io::CodedInputStream* input, Message* message) {
  const Reflection* reflection = message->GetReflection();

  // Stays zero until the type id is read. It then becomes the length-delimited tag of the
  // extension number, so the message part parses as that extension field.
  uint32 fake_tag = 0;
  const FieldDescriptor* field = nullptr;
  // A message that arrives before its type id is kept until the type id
  // tells which extension it belongs to.
  std::string message_data;

  while (true) {
    uint32 tag = input->ReadTag();
    if (tag == 0) return false;

    switch (tag) {
      case kMessageSetTypeIdTag: {
        uint32 type_id;
        if (!input->ReadVarint32(&type_id)) return false;
        // Example: type id 1000 gives tag 8002, with wire type 2.
        fake_tag = (type_id << 3) | kWireTypeLengthDelimited;
        // Only extensions the reflection already knows are looked up here. A null field sends the
        // message bytes to the unknown fields under the type id.
        field = reflection->FindKnownExtensionByNumber(static_cast<int>(type_id));

        // A message seen before its type id is replayed here. Its bytes get a varint length prefix
        // again in a private stream, so ParseAndMergeField can read them as an ordinary
        // length-delimited field.
        if (!message_data.empty()) {
          std::string buffer;
          // Ten bytes hold any varint, and a 32-bit length needs at most five.
          uint8 length[10];
          uint8* end = io::CodedOutputStream::WriteVarint32ToArray(
              static_cast<uint32>(message_data.size()), length);
          buffer.append(reinterpret_cast<const char*>(length), end - length);
          buffer.append(message_data);
          io::CodedInputStream sub_input(reinterpret_cast<const uint8*>(buffer.data()),
                                         static_cast<int>(buffer.size()));
          if (!ParseAndMergeField(fake_tag, field, message, &sub_input)) return false;
          message_data.clear();
        }
        break;
      }

      case kMessageSetMessageTag: {
        // With no type id yet, the bytes are copied aside rather than parsed, and further message
        // tags append to the same buffer.
        if (fake_tag == 0) {
          uint32 length;
          if (!input->ReadVarint32(&length)) return false;
          if (length > static_cast<uint32>(INT_MAX)) return false;
          std::string data;
          if (!input->ReadString(&data, static_cast<int>(length))) return false;
          message_data.append(data);
        } else if (!ParseAndMergeField(fake_tag, field, message, input)) {
          return false;
        }
        break;
      }

      // An item must close with its end tag; the zero-tag check above fails an item cut off by the
      // end of input.
      case kMessageSetItemEndTag:
        return true;

      default:
        // Other tags inside an item are consumed and dropped, not kept as unknown fields.
        if (!SkipField(input, tag, nullptr)) return false;
    }
  }
}

// ---------------------------------------------------------------------------
// Sizes.

int WireFormat::ByteSize(const Message& message) {
  const Descriptor* descriptor = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();

  int our_size = 0;
  std::vector<const FieldDescriptor*> fields;
  // Sums each listed field's encoded size, then adds the unknown fields. Message-set types size
  // their unknown records as items, the same way SerializeWithCachedSizes writes them.
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) our_size += FieldByteSize(field, message);

  if (descriptor->options().message_set_wire_format()) {
    our_size += ComputeUnknownMessageSetItemsSize(reflection->GetUnknownFields(message));
  } else {
    our_size += ComputeUnknownFieldsSize(reflection->GetUnknownFields(message));
  }
  return our_size;
}

namespace {

// Counts the values a field contributes: the element count when repeated, otherwise 1 or 0 by
// HasField.
int ValueCount(const FieldDescriptor* field, const Message& message) {
  const Reflection* reflection = message.GetReflection();
  if (field->is_repeated()) return reflection->FieldSize(message, field);
  return reflection->HasField(message, field) ? 1 : 0;
}

}  // namespace

int WireFormat::FieldByteSize(const FieldDescriptor* field, const Message& message) {
  // A message-set extension is sized as a whole item, including its own tags.
  if (IsMessageSetExtension(field)) return MessageSetItemByteSize(field, message);

  int count = ValueCount(field, message);
  int data_size = FieldDataOnlyByteSize(field, message);
  // The low three bits never change a tag's varint length, so wire type 0 stands in for every
  // type; numbers up to 15 take one byte.
  int tag_size = io::CodedOutputStream::VarintSize32(static_cast<uint32>(field->number()) << 3);

  // A packed run is one tag, one length and then the values. For example, int32 values {1, 2, 3}
  // take 3 + 1 + 1 = 5 bytes, against 6 unpacked. An empty run is not written, so it sizes to 0.
  if (field->options().packed()) {
    if (data_size == 0) return 0;
    return data_size + tag_size +
           io::CodedOutputStream::VarintSize32(static_cast<uint32>(data_size));
  }
  // A group is framed by a start tag and an end tag of equal size, so each value pays the tag
  // twice.
  if (field->type() == FieldDescriptor::TYPE_GROUP) tag_size *= 2;
  return data_size + count * tag_size;
}

// Sizes only the values, without tags. For a packed field this is the length written after the
// tag; for messages it includes each length prefix.
int WireFormat::FieldDataOnlyByteSize(const FieldDescriptor* field, const Message& message) {
  const Reflection* reflection = message.GetReflection();
  const bool repeated = field->is_repeated();
  int count = ValueCount(field, message);

  int data_size = 0;
  switch (field->type()) {
#define HANDLE_VARIABLE(TYPE, METHOD, SIZE)                                       \
  case FieldDescriptor::TYPE_##TYPE:                                              \
    for (int j = 0; j < count; j++) {                                             \
      auto value = repeated ? reflection->GetRepeated##METHOD(message, field, j)  \
                            : reflection->Get##METHOD(message, field);            \
      data_size += SIZE;                                                          \
    }                                                                             \
    break;

    // Variable-width types are sized value by value.
    HANDLE_VARIABLE(INT32, Int32, Int32Size(value))
    HANDLE_VARIABLE(INT64, Int64, io::CodedOutputStream::VarintSize64(static_cast<uint64>(value)))
    HANDLE_VARIABLE(UINT32, UInt32, io::CodedOutputStream::VarintSize32(value))
    HANDLE_VARIABLE(UINT64, UInt64, io::CodedOutputStream::VarintSize64(value))
    HANDLE_VARIABLE(SINT32, Int32, io::CodedOutputStream::VarintSize32(ZigZagEncode32(value)))
    HANDLE_VARIABLE(SINT64, Int64, io::CodedOutputStream::VarintSize64(ZigZagEncode64(value)))
    // By number, so that a number the enum does not define is sized (and
    // written) as the generated code does.
    HANDLE_VARIABLE(ENUM, EnumValue, Int32Size(value))
#undef HANDLE_VARIABLE

    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      // Fixed widths multiply out; for example, three doubles take 24 bytes.
      data_size = count * 8;
      break;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      data_size = count * 4;
      break;
    case FieldDescriptor::TYPE_BOOL:
      // Each bool is one varint byte, either 0 or 1.
      data_size = count;
      break;

    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
      for (int j = 0; j < count; j++) {
        // The returned reference may point into scratch, so scratch lives for the whole iteration.
        std::string scratch;
        const std::string& value =
            repeated ? reflection->GetRepeatedStringReference(message, field, j, &scratch)
                     : reflection->GetStringReference(message, field, &scratch);
        data_size += io::CodedOutputStream::VarintSize32(static_cast<uint32>(value.size())) +
                     static_cast<int>(value.size());
      }
      break;

    case FieldDescriptor::TYPE_GROUP:
    case FieldDescriptor::TYPE_MESSAGE:
      for (int j = 0; j < count; j++) {
        const Message& sub_message = repeated ? reflection->GetRepeatedMessage(message, field, j)
                                              : reflection->GetMessage(message, field);
        // A group adds only its body, while a message also adds a length prefix; for example, a
        // 200-byte message takes 202 bytes.
        int size = sub_message.ByteSize();
        data_size += size;
        if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
          data_size += io::CodedOutputStream::VarintSize32(static_cast<uint32>(size));
        }
      }
      break;
  }
  return data_size;
}

int WireFormat::MessageSetItemByteSize(const FieldDescriptor* field, const Message& message) {
  const Reflection* reflection = message.GetReflection();
  // The item is four one-byte tags, the type id varint, the length varint and the body. For
  // example, extension 1000 with a 20-byte message gives 4 + 2 + 1 + 20 = 27.
  int our_size = kMessageSetItemTagsSize;
  our_size += io::CodedOutputStream::VarintSize32(static_cast<uint32>(field->number()));
  int message_size = reflection->GetMessage(message, field).ByteSize();
  our_size += io::CodedOutputStream::VarintSize32(static_cast<uint32>(message_size));
  our_size += message_size;
  return our_size;
}

// ---------------------------------------------------------------------------
// Serialising.

void WireFormat::SerializeWithCachedSizes(const Message& message, int size,
                                          io::CodedOutputStream* output) {
  const Descriptor* descriptor = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();
  // The writer must end exactly size bytes after its start, and the check at the end compares
  // against this value.
  int expected_endpoint = output->ByteCount() + size;

  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    SerializeFieldWithCachedSizes(field, message, output);
  }

  // Unknown fields go after the known ones and in the form ByteSize counted them.
  if (descriptor->options().message_set_wire_format()) {
    SerializeUnknownMessageSetItems(reflection->GetUnknownFields(message), output);
  } else {
    SerializeUnknownFields(reflection->GetUnknownFields(message), output);
  }

  WYREFORM_CHECK_EQ(output->ByteCount(), expected_endpoint)
      << ": Protocol message serialized to a size different from what was originally "
         "expected.  Perhaps it was modified by another thread during serialization?";
}

void WireFormat::SerializeFieldWithCachedSizes(const FieldDescriptor* field,
                                               const Message& message,
                                               io::CodedOutputStream* output) {
  // This mirrors FieldByteSize's branch, so the written bytes match the computed size.
  if (IsMessageSetExtension(field)) {
    SerializeMessageSetItemWithCachedSizes(field, message, output);
    return;
  }

  const Reflection* reflection = message.GetReflection();
  const bool repeated = field->is_repeated();
  const bool packed = field->options().packed();
  int count = ValueCount(field, message);

  // A packed field gets one tag and the data length before the loop, and each value below is then
  // written without a tag. With no values nothing is written, which matches the zero size.
  if (packed && count > 0) {
    output->WriteVarint32((static_cast<uint32>(field->number()) << 3) |
                          kWireTypeLengthDelimited);
    // The length is recomputed from the values, giving the same sum FieldByteSize used.
    output->WriteVarint32(static_cast<uint32>(FieldDataOnlyByteSize(field, message)));
  }

  const int number = field->number();
  for (int j = 0; j < count; j++) {
    switch (field->type()) {
// Packed values go through the NO_TAG writer, and all others through WireFormatLite with their own
// tag.
#define HANDLE_PRIMITIVE(TYPE, METHOD, WRITER, NO_TAG)                              \
  case FieldDescriptor::TYPE_##TYPE: {                                             \
    auto value = repeated ? reflection->GetRepeated##METHOD(message, field, j)     \
                          : reflection->Get##METHOD(message, field);               \
    if (packed) {                                                                  \
      NO_TAG;                                                                      \
    } else {                                                                       \
      WireFormatLite::WRITER(number, value, output);                               \
    }                                                                              \
    break;                                                                         \
  }

      // INT32 and ENUM are written sign-extended, so a negative value takes 10 bytes, as Int32Size
      // counted.
      HANDLE_PRIMITIVE(INT32, Int32, WriteInt32, output->WriteVarint32SignExtended(value))
      HANDLE_PRIMITIVE(INT64, Int64, WriteInt64,
                       output->WriteVarint64(static_cast<uint64>(value)))
      HANDLE_PRIMITIVE(SINT32, Int32, WriteSInt32, output->WriteVarint32(ZigZagEncode32(value)))
      HANDLE_PRIMITIVE(SINT64, Int64, WriteSInt64, output->WriteVarint64(ZigZagEncode64(value)))
      HANDLE_PRIMITIVE(UINT32, UInt32, WriteUInt32, output->WriteVarint32(value))
      HANDLE_PRIMITIVE(UINT64, UInt64, WriteUInt64, output->WriteVarint64(value))
      HANDLE_PRIMITIVE(FIXED32, UInt32, WriteFixed32, output->WriteLittleEndian32(value))
      HANDLE_PRIMITIVE(FIXED64, UInt64, WriteFixed64, output->WriteLittleEndian64(value))
      HANDLE_PRIMITIVE(SFIXED32, Int32, WriteSFixed32,
                       output->WriteLittleEndian32(static_cast<uint32>(value)))
      HANDLE_PRIMITIVE(SFIXED64, Int64, WriteSFixed64,
                       output->WriteLittleEndian64(static_cast<uint64>(value)))
      HANDLE_PRIMITIVE(FLOAT, Float, WriteFloat, output->WriteLittleEndian32(EncodeFloat(value)))
      HANDLE_PRIMITIVE(DOUBLE, Double, WriteDouble,
                       output->WriteLittleEndian64(EncodeDouble(value)))
      HANDLE_PRIMITIVE(BOOL, Bool, WriteBool, output->WriteVarint32(value ? 1 : 0))
      HANDLE_PRIMITIVE(ENUM, EnumValue, WriteEnum, output->WriteVarint32SignExtended(value))
#undef HANDLE_PRIMITIVE

      case FieldDescriptor::TYPE_GROUP:
        WireFormatLite::WriteGroup(number,
                                   repeated ? reflection->GetRepeatedMessage(message, field, j)
                                            : reflection->GetMessage(message, field),
                                   output);
        break;

      case FieldDescriptor::TYPE_MESSAGE:
        WireFormatLite::WriteMessage(number,
                                     repeated ? reflection->GetRepeatedMessage(message, field, j)
                                              : reflection->GetMessage(message, field),
                                     output);
        break;

      case FieldDescriptor::TYPE_STRING: {
        std::string scratch;
        const std::string& value =
            repeated ? reflection->GetRepeatedStringReference(message, field, j, &scratch)
                     : reflection->GetStringReference(message, field, &scratch);
        // Bad UTF-8 is only logged, and the string is written anyway.
        VerifyUTF8String(value.data(), static_cast<int>(value.size()), SERIALIZE);
        WireFormatLite::WriteString(number, value, output);
        break;
      }

      case FieldDescriptor::TYPE_BYTES: {
        std::string scratch;
        const std::string& value =
            repeated ? reflection->GetRepeatedStringReference(message, field, j, &scratch)
                     : reflection->GetStringReference(message, field, &scratch);
        WireFormatLite::WriteBytes(number, value, output);
        break;
      }
    }
  }
}

void WireFormat::SerializeMessageSetItemWithCachedSizes(const FieldDescriptor* field,
                                                        const Message& message,
                                                        io::CodedOutputStream* output) {
  const Reflection* reflection = message.GetReflection();
  const Message& sub_message = reflection->GetMessage(message, field);

  // The order and sizes match MessageSetItemByteSize: start tag, type-id tag, extension number,
  // message tag, length, body, end tag.
  output->WriteVarint32(kMessageSetItemStartTag);
  output->WriteVarint32(kMessageSetTypeIdTag);
  output->WriteVarint32(static_cast<uint32>(field->number()));
  output->WriteVarint32(kMessageSetMessageTag);
  // The length comes from the sub-message's cached size, so that size must already have been
  // computed.
  output->WriteVarint32(static_cast<uint32>(sub_message.GetCachedSize()));
  sub_message.SerializeWithCachedSizes(output);
  output->WriteVarint32(kMessageSetItemEndTag);
}

void WireFormat::VerifyUTF8String(const char* data, int size, Operation op) {
  // Well-formed input returns at once; otherwise one error line is logged that names the
  // operation.
  if (IsStructurallyValidUTF8(data, size)) return;
  const char* operation_str = op == SERIALIZE ? "serializing" : "parsing";
  WYREFORM_LOG(ERROR) << "Encountered string containing invalid UTF-8 data while "
                      << operation_str
                      << " wyreform. Strings must contain only UTF-8; use the 'bytes' type "
                         "for raw bytes.";
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane
