// The extension-set operations that need descriptors, a message factory or
// the full Message interface: the pool-based finder, parsing for a message
// with descriptors, message extensions made through a factory, array
// serialisation, memory accounting and listing.
#include <map>
#include <vector>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/extension_set.h"
#include "korvane/wyreform/generated_message_reflection.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/repeated_field.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/wire_format.h"
#include "korvane/wyreform/wire_format_lite.h"

namespace korvane {
namespace wyreform {
namespace internal {

namespace {

// Records keep their wire field type as a uint8, so this casts it back to the wire enum and maps
// it to the C++ category that decides which union member holds the value; for example, SINT32,
// SFIXED32 and INT32 all map to the int32 category.
FieldDescriptor::CppType cpp_type(uint8 type) {
  return static_cast<FieldDescriptor::CppType>(
      WireFormatLite::FieldTypeToCppType(static_cast<WireFormatLite::FieldType>(type)));
}

// Fits the EnumValidityFuncWithArg shape. `arg` is the EnumDescriptor that Find stores beside this
// function, and a number is valid only when that enum declares a value with it.
bool ValidateEnumUsingDescriptor(const void* arg, int number) {
  return static_cast<const EnumDescriptor*>(arg)->FindValueByNumber(number) != nullptr;
}

}  // namespace

// The record's kind must match the accessor's; the check texts name the
// record through the expression the caller passes.
#define CHECK_EXTENSION_TYPE(EXTENSION, LABEL, CPPTYPE)                                   \
  WYREFORM_CHECK_EQ((EXTENSION).is_repeated ? FieldDescriptor::LABEL_REPEATED             \
                                            : FieldDescriptor::LABEL_OPTIONAL,            \
                    FieldDescriptor::LABEL_##LABEL);                                      \
  WYREFORM_CHECK_EQ(cpp_type((EXTENSION).type), FieldDescriptor::CPPTYPE_##CPPTYPE)

// Builds the ExtensionInfo from the pool's own declaration of the extension rather than from the
// generated registry. It returns false when the pool has no extension of this number for
// `containing_`, and the parser then hands the field to its skipper.
bool DescriptorPoolExtensionFinder::Find(int number, ExtensionInfo* output) {
  const FieldDescriptor* extension = pool_->FindExtensionByNumber(containing_, number);
  if (extension == nullptr) return false;

  output->type = static_cast<uint8>(extension->type());
  output->is_repeated = extension->is_repeated();
  output->is_packed = extension->options().packed();
  // Unlike the generated registry, the descriptor is filled in here. Records created from this
  // info carry it, so AppendToList need not search the pool for them.
  output->descriptor = extension;
  // The info keeps the message prototype and the enum check in one union, so only the member that
  // matches the field's kind is written. Scalar and string extensions leave it as the output
  // already held it.
  if (extension->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    output->message_prototype = factory_->GetPrototype(extension->message_type());
    WYREFORM_CHECK(output->message_prototype != NULL)
        << "Extension factory's GetPrototype() returned NULL for extension: "
        << extension->full_name();
  } else if (extension->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
    // For enum extensions, parsed values are checked against the enum type, which is passed as the
    // argument.
    output->enum_validity_check.func = ValidateEnumUsingDescriptor;
    output->enum_validity_check.arg = extension->enum_type();
  }
  return true;
}

// Uses the extension pool and factory attached to the input stream when there is one, and the
// generated registry otherwise. Both paths share one skipper, so fields the finder does not take
// go to `unknown_fields` instead of being dropped.
bool ExtensionSet::ParseFieldForMessage(uint32 tag, io::CodedInputStream* input,
                                        const Message* containing_type,
                                        UnknownFieldSet* unknown_fields) {
  UnknownFieldSetFieldSkipper skipper(unknown_fields);
  if (input->GetExtensionPool() == nullptr) {
    GeneratedExtensionFinder finder(containing_type);
    return ParseField(tag, input, &finder, &skipper);
  }
  DescriptorPoolExtensionFinder finder(input->GetExtensionPool(), input->GetExtensionFactory(),
                                       containing_type->GetDescriptor());
  return ParseField(tag, input, &finder, &skipper);
}

// Makes the same finder choice as ParseFieldForMessage, for a whole message set. Items whose type
// id is not found are kept in `unknown_fields` by the shared skipper.
bool ExtensionSet::ParseMessageSetForMessage(io::CodedInputStream* input,
                                             const Message* containing_type,
                                             UnknownFieldSet* unknown_fields) {
  UnknownFieldSetFieldSkipper skipper(unknown_fields);
  if (input->GetExtensionPool() == nullptr) {
    GeneratedExtensionFinder finder(containing_type);
    return ParseMessageSet(input, &finder, &skipper);
  }
  DescriptorPoolExtensionFinder finder(input->GetExtensionPool(), input->GetExtensionFactory(),
                                       containing_type->GetDescriptor());
  return ParseMessageSet(input, &finder, &skipper);
}

// The map is ordered, so descriptors are appended in ascending field number. A repeated record
// counts only while it has elements, and a singular one only while it is not cleared. For example,
// a repeated extension emptied by RemoveLast is left out even though its record remains.
void ExtensionSet::AppendToList(const Descriptor* containing_type, const DescriptorPool* pool,
                                std::vector<const FieldDescriptor*>* output) const {
  for (const auto& entry : extensions_) {
    const Extension& extension = entry.second;
    bool has = extension.is_repeated ? extension.GetSize() > 0 : !extension.is_cleared;
    if (!has) continue;

    const FieldDescriptor* descriptor = extension.descriptor;
    // Records of registered generated extensions hold a null descriptor, so their field is looked
    // up by number in the pool the caller gives.
    if (descriptor == nullptr) {
      descriptor = pool->FindExtensionByNumber(containing_type, entry.first);
    }
    // A record that neither carries nor finds its descriptor cannot be named
    // to reflection; leaving it out keeps callers from meeting a null field.
    if (descriptor != nullptr) output->push_back(descriptor);
  }
}

// This is const, so an absent or cleared extension gets no record; the caller gets the factory's
// prototype for `message_type` as the default value.
const MessageLite& ExtensionSet::GetMessageViaFactory(int number,
                                                      const Descriptor* message_type,
                                                      MessageFactory* factory) const {
  auto iter = extensions_.find(number);
  if (iter == extensions_.end() || iter->second.is_cleared) {
    return *factory->GetPrototype(message_type);
  }
  // The kind is checked only when a live record exists. A record of another kind under this number
  // fails the check instead of having its union read as a message.
  CHECK_EXTENSION_TYPE(iter->second, OPTIONAL, MESSAGE);
  return *iter->second.message_value;
}

MessageLite* ExtensionSet::MutableMessageViaFactory(const FieldDescriptor* descriptor,
                                                    MessageFactory* factory) {
  Extension* extension;
  // A freshly inserted record is all zero apart from its descriptor. Its type, flags and message
  // object must be set here before it can be used.
  if (FindOrCreate(descriptor->number(), descriptor, &extension)) {
    extension->type = static_cast<uint8>(descriptor->type());
    // This check comes after the type is assigned, so a descriptor whose field is not a message or
    // group fails it.
    WYREFORM_CHECK_EQ(cpp_type(extension->type), FieldDescriptor::CPPTYPE_MESSAGE);
    extension->is_repeated = false;
    extension->is_packed = false;
    const MessageLite* prototype = factory->GetPrototype(descriptor->message_type());
    WYREFORM_CHECK(prototype != NULL);
    // The record takes the new object made by the prototype's New(), so its concrete class is the
    // factory's message class.
    extension->message_value = prototype->New();
  } else {
    CHECK_EXTENSION_TYPE(*extension, OPTIONAL, MESSAGE);
  }
  // Setting this also revives a record that Clear left cleared. The message object it kept is
  // reused, not reallocated.
  extension->is_cleared = false;
  return extension->message_value;
}

// Appends an element to a repeated message extension and returns it. A new record first gets an
// empty list allocated on the heap.
MessageLite* ExtensionSet::AddMessageViaFactory(const FieldDescriptor* descriptor,
                                                MessageFactory* factory) {
  Extension* extension;
  if (FindOrCreate(descriptor->number(), descriptor, &extension)) {
    extension->type = static_cast<uint8>(descriptor->type());
    WYREFORM_CHECK_EQ(cpp_type(extension->type), FieldDescriptor::CPPTYPE_MESSAGE);
    extension->is_repeated = true;
    extension->repeated_message_value = new RepeatedPtrField<MessageLite>();
  } else {
    CHECK_EXTENSION_TYPE(*extension, REPEATED, MESSAGE);
  }

  RepeatedPtrFieldBase* repeated = extension->repeated_message_value->base();
  // Cleared elements are reused before anything new is made.
  MessageLite* result = repeated->AddFromCleared<GenericTypeHandler<MessageLite> >();
  // A cleared element came back, so no allocation or prototype lookup is needed.
  if (result != nullptr) return result;

  const MessageLite* prototype;
  // The factory is consulted only for the first element. Later ones are made with New() on element
  // 0, so every element shares its concrete class.
  if (repeated->size() == 0) {
    prototype = factory->GetPrototype(descriptor->message_type());
    WYREFORM_CHECK(prototype != NULL);
  } else {
    prototype = &repeated->Get<GenericTypeHandler<MessageLite> >(0);
  }
  result = prototype->New();
  // AddAllocated hands the new element to the list, which then owns it.
  repeated->AddAllocated<GenericTypeHandler<MessageLite> >(result);
  return result;
}

// lower_bound finds the first number at or above the start, and the loop stops before
// `end_field_number`. For example, with extensions 5, 10 and 20 and the range [8, 20), only 10 is
// written. The sizes come from the last ByteSize(), and the result points just past the last byte
// written.
uint8* ExtensionSet::SerializeWithCachedSizesToArray(int start_field_number,
                                                     int end_field_number,
                                                     uint8* target) const {
  for (auto iter = extensions_.lower_bound(start_field_number);
       iter != extensions_.end() && iter->first < end_field_number; ++iter) {
    target = iter->second.SerializeFieldWithCachedSizesToArray(iter->first, target);
  }
  return target;
}

// Writes every record as a message set item, in ascending number order.
uint8* ExtensionSet::SerializeMessageSetWithCachedSizesToArray(uint8* target) const {
  for (const auto& entry : extensions_) {
    target = entry.second.SerializeMessageSetItemWithCachedSizesToArray(entry.first, target);
  }
  return target;
}

namespace {

// Writes the length prefix from the message's cached size and then the body. The prefix matches
// the body only when that cache reflects the message as it is now.
uint8* WriteMessageBodyToArray(const MessageLite& message, uint8* target) {
  target = io::CodedOutputStream::WriteVarint32ToArray(
      static_cast<uint32>(message.GetCachedSize()), target);
  return message.SerializeWithCachedSizesToArray(target);
}

// A group has no length prefix; its end is marked by an END_GROUP tag carrying the same number.
// The caller writes the START_GROUP tag before this.
uint8* WriteGroupBodyToArray(int number, const MessageLite& message, uint8* target) {
  target = message.SerializeWithCachedSizesToArray(target);
  return WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_END_GROUP, target);
}

}  // namespace

// The type must lie between 1 and MAX_TYPE, so a record that was created but never typed fails
// here. The rest takes one of three paths: packed repeated, unpacked repeated, or singular.
uint8* ExtensionSet::Extension::SerializeFieldWithCachedSizesToArray(int number,
                                                                     uint8* target) const {
  WYREFORM_CHECK(type > 0 && type <= FieldDescriptor::MAX_TYPE);

  if (is_repeated) {
    if (is_packed) {
      // A payload size of zero means an empty packed list. Nothing is written, not even the tag,
      // which matches an extension with no elements.
      if (cached_size == 0) return target;

      target = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED,
                                               target);
      // The payload length written here is `cached_size` from ByteSize(). The elements that follow
      // carry no tags of their own.
      target = WireFormatLite::WriteInt32NoTagToArray(cached_size, target);

      switch (type) {
#define HANDLE_TYPE(UPPERCASE, CAMELCASE, LOWERCASE)                                   \
  case WireFormatLite::TYPE_##UPPERCASE:                                              \
    for (int i = 0; i < repeated_##LOWERCASE##_value->size(); i++) {                   \
      target = WireFormatLite::Write##CAMELCASE##NoTagToArray(                         \
          repeated_##LOWERCASE##_value->Get(i), target);                               \
    }                                                                                  \
    break

        HANDLE_TYPE(INT32, Int32, int32);
        HANDLE_TYPE(INT64, Int64, int64);
        HANDLE_TYPE(UINT32, UInt32, uint32);
        HANDLE_TYPE(UINT64, UInt64, uint64);
        // The signed, fixed and sfixed types use the storage of the plain type of the same width;
        // only the Write function, and so the encoding, differs.
        HANDLE_TYPE(SINT32, SInt32, int32);
        HANDLE_TYPE(SINT64, SInt64, int64);
        HANDLE_TYPE(FIXED32, Fixed32, uint32);
        HANDLE_TYPE(FIXED64, Fixed64, uint64);
        HANDLE_TYPE(SFIXED32, SFixed32, int32);
        HANDLE_TYPE(SFIXED64, SFixed64, int64);
        HANDLE_TYPE(FLOAT, Float, float);
        HANDLE_TYPE(DOUBLE, Double, double);
        HANDLE_TYPE(BOOL, Bool, bool);
        HANDLE_TYPE(ENUM, Enum, enum);
#undef HANDLE_TYPE

        // Length-delimited and group types cannot share a packed payload, so a packed record of
        // these kinds is fatal.
        case WireFormatLite::TYPE_STRING:
        case WireFormatLite::TYPE_BYTES:
        case WireFormatLite::TYPE_GROUP:
        case WireFormatLite::TYPE_MESSAGE:
          WYREFORM_LOG(FATAL) << "Non-primitive types can't be packed.";
          break;
      }
      return target;
    }

    // When not packed, every element gets its own tag with the field number.
    switch (type) {
#define HANDLE_TYPE(UPPERCASE, CAMELCASE, LOWERCASE)                                   \
  case WireFormatLite::TYPE_##UPPERCASE:                                              \
    for (int i = 0; i < repeated_##LOWERCASE##_value->size(); i++) {                   \
      target = WireFormatLite::Write##CAMELCASE##ToArray(                              \
          number, repeated_##LOWERCASE##_value->Get(i), target);                       \
    }                                                                                  \
    break

      HANDLE_TYPE(INT32, Int32, int32);
      HANDLE_TYPE(INT64, Int64, int64);
      HANDLE_TYPE(UINT32, UInt32, uint32);
      HANDLE_TYPE(UINT64, UInt64, uint64);
      HANDLE_TYPE(SINT32, SInt32, int32);
      HANDLE_TYPE(SINT64, SInt64, int64);
      HANDLE_TYPE(FIXED32, Fixed32, uint32);
      HANDLE_TYPE(FIXED64, Fixed64, uint64);
      HANDLE_TYPE(SFIXED32, SFixed32, int32);
      HANDLE_TYPE(SFIXED64, SFixed64, int64);
      HANDLE_TYPE(FLOAT, Float, float);
      HANDLE_TYPE(DOUBLE, Double, double);
      HANDLE_TYPE(BOOL, Bool, bool);
      HANDLE_TYPE(ENUM, Enum, enum);
      HANDLE_TYPE(STRING, String, string);
      HANDLE_TYPE(BYTES, Bytes, string);
#undef HANDLE_TYPE

      // Each group element is written as START_GROUP tag, body and END_GROUP tag.
      case WireFormatLite::TYPE_GROUP:
        for (int i = 0; i < repeated_message_value->size(); i++) {
          target = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_START_GROUP,
                                                   target);
          target = WriteGroupBodyToArray(number, repeated_message_value->Get(i), target);
        }
        break;

      // Each message element is written as tag, length and body.
      case WireFormatLite::TYPE_MESSAGE:
        for (int i = 0; i < repeated_message_value->size(); i++) {
          target = WireFormatLite::WriteTagToArray(
              number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, target);
          target = WriteMessageBodyToArray(repeated_message_value->Get(i), target);
        }
        break;
    }
    return target;
  }

  // A cleared singular record keeps its value allocated but writes nothing.
  if (is_cleared) return target;

  switch (type) {
#define HANDLE_TYPE(UPPERCASE, CAMELCASE, VALUE)                                         \
  case WireFormatLite::TYPE_##UPPERCASE:                                                \
    target = WireFormatLite::Write##CAMELCASE##ToArray(number, VALUE, target);           \
    break

    HANDLE_TYPE(INT32, Int32, int32_value);
    HANDLE_TYPE(INT64, Int64, int64_value);
    HANDLE_TYPE(UINT32, UInt32, uint32_value);
    HANDLE_TYPE(UINT64, UInt64, uint64_value);
    HANDLE_TYPE(SINT32, SInt32, int32_value);
    HANDLE_TYPE(SINT64, SInt64, int64_value);
    HANDLE_TYPE(FIXED32, Fixed32, uint32_value);
    HANDLE_TYPE(FIXED64, Fixed64, uint64_value);
    HANDLE_TYPE(SFIXED32, SFixed32, int32_value);
    HANDLE_TYPE(SFIXED64, SFixed64, int64_value);
    HANDLE_TYPE(FLOAT, Float, float_value);
    HANDLE_TYPE(DOUBLE, Double, double_value);
    HANDLE_TYPE(BOOL, Bool, bool_value);
    HANDLE_TYPE(ENUM, Enum, enum_value);
    // Strings are held by pointer in the union, so the pointer is dereferenced here.
    HANDLE_TYPE(STRING, String, *string_value);
    HANDLE_TYPE(BYTES, Bytes, *string_value);
#undef HANDLE_TYPE

    case WireFormatLite::TYPE_GROUP:
      target =
          WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_START_GROUP, target);
      target = WriteGroupBodyToArray(number, *message_value, target);
      break;

    case WireFormatLite::TYPE_MESSAGE:
      target = WireFormatLite::WriteTagToArray(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED,
                                               target);
      target = WriteMessageBodyToArray(*message_value, target);
      break;
  }
  return target;
}

// Only singular message records have a message-set item form. Any other record falls back to
// ordinary field encoding with a warning.
uint8* ExtensionSet::Extension::SerializeMessageSetItemWithCachedSizesToArray(
    int number, uint8* target) const {
  if (type != WireFormatLite::TYPE_MESSAGE || is_repeated) {
    WYREFORM_LOG(WARNING) << "Invalid message set extension.";
    return SerializeFieldWithCachedSizesToArray(number, target);
  }

  // A cleared item writes nothing.
  if (is_cleared) return target;

  // Writes the item-start tag, the type-id tag, the extension number as the type id, the message
  // tag and the length-prefixed body, then the item-end tag.
  target = io::CodedOutputStream::WriteVarint32ToArray(WireFormatLite::kMessageSetItemStartTag,
                                                       target);
  target = io::CodedOutputStream::WriteVarint32ToArray(WireFormatLite::kMessageSetTypeIdTag,
                                                       target);
  target = io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32>(number), target);
  target = io::CodedOutputStream::WriteVarint32ToArray(WireFormatLite::kMessageSetMessageTag,
                                                       target);
  target = WriteMessageBodyToArray(*message_value, target);
  return io::CodedOutputStream::WriteVarint32ToArray(WireFormatLite::kMessageSetItemEndTag,
                                                     target);
}

// Counts sizeof the map's value type once per record, plus whatever each record allocates on the
// heap. For example, two scalar records give twice that size.
int ExtensionSet::SpaceUsedExcludingSelf() const {
  int total_size =
      static_cast<int>(extensions_.size() * sizeof(std::map<int, Extension>::value_type));
  for (const auto& entry : extensions_) total_size += entry.second.SpaceUsedExcludingSelf();
  return total_size;
}

// Scalars live inline in the union and add nothing. A repeated record counts its container object
// plus the container's own heap use, and a singular string counts its string object plus that
// string's heap.
int ExtensionSet::Extension::SpaceUsedExcludingSelf() const {
  int total_size = 0;
  if (is_repeated) {
    // The switch is on the C++ category, so one case covers every wire type with the same storage,
    // such as INT32, SINT32 and SFIXED32.
    switch (cpp_type(type)) {
#define HANDLE_TYPE(UPPERCASE, LOWERCASE)                                        \
  case FieldDescriptor::CPPTYPE_##UPPERCASE:                                     \
    total_size += static_cast<int>(sizeof(*repeated_##LOWERCASE##_value)) +      \
                  repeated_##LOWERCASE##_value->SpaceUsedExcludingSelf();        \
    break

      HANDLE_TYPE(INT32, int32);
      HANDLE_TYPE(INT64, int64);
      HANDLE_TYPE(UINT32, uint32);
      HANDLE_TYPE(UINT64, uint64);
      HANDLE_TYPE(FLOAT, float);
      HANDLE_TYPE(DOUBLE, double);
      HANDLE_TYPE(BOOL, bool);
      HANDLE_TYPE(ENUM, enum);
      HANDLE_TYPE(STRING, string);
#undef HANDLE_TYPE

      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // The list knows its elements only as MessageLite; every element of
        // an extension made through reflection is a full Message.
        const RepeatedPtrFieldBase* repeated = repeated_message_value->base();
        total_size += static_cast<int>(sizeof(*repeated_message_value));
        total_size += repeated->SpaceUsedExcludingSelf<GenericTypeHandler<Message> >();
        break;
      }
    }
  } else {
    switch (cpp_type(type)) {
      case FieldDescriptor::CPPTYPE_STRING:
        total_size += static_cast<int>(sizeof(*string_value)) +
                      StringSpaceUsedExcludingSelf(*string_value);
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // SpaceUsed exists only on full messages, so a lite-only message value fails this check.
        // The count it returns includes the message object itself.
        const Message* message = dynamic_cast<const Message*>(message_value);
        WYREFORM_CHECK(message != NULL) << "Message extension is not a full Message.";
        total_size += message->SpaceUsed();
        break;
      }
      default:
        break;
    }
  }
  return total_size;
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane
