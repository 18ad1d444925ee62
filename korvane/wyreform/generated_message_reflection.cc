/*
 * Implements reflection for generated message classes by reaching each field through a per-field
 * byte offset: offsets_ is indexed by the field's index, that offset is added to the message's
 * address, and the memory is reinterpreted as the field's storage type. Singular fields pair that
 * storage with a presence bit in a uint32 array at has_bits_offset_. Extension fields are routed
 * by number to an ExtensionSet at extensions_offset_, which is -1 when the class has none.
 * Unparsed data lives in an UnknownFieldSet. Public accessors first run the USAGE_CHECK macros,
 * which end the process on a mismatched message, label or type, then branch on is_extension to
 * either the extension set or raw storage. Defaults are read from the same offsets inside
 * default_instance_.
 */
#include "korvane/wyreform/generated_message_reflection.h"

#include <algorithm>
#include <utility>

#include "korvane/wyreform/block_allocator.h"
#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/extension_set.h"
#include "korvane/wyreform/repeated_field.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format_lite.h"

namespace korvane {
namespace wyreform {
namespace internal {

namespace {

// Indexed by FieldDescriptor::CppType value; entry 0 is what CppTypeName returns for any number
// outside the checked range.
const char* const kCppTypeNames[] = {
    "INVALID_CPPTYPE", "CPPTYPE_INT32",  "CPPTYPE_INT64", "CPPTYPE_UINT32",
    "CPPTYPE_UINT64",  "CPPTYPE_DOUBLE", "CPPTYPE_FLOAT", "CPPTYPE_BOOL",
    "CPPTYPE_ENUM",    "CPPTYPE_STRING", "CPPTYPE_MESSAGE",
};

// Maps a cpp type number to a printable name for the usage reports; e.g. 9 yields
// "CPPTYPE_STRING", while -1 yields "INVALID_CPPTYPE".
const char* CppTypeName(int cpp_type) {
  // The bounds test rejects both negative numbers and values past MAX_CPPTYPE before the table is
  // indexed.
  if (cpp_type < 0 || cpp_type > FieldDescriptor::MAX_CPPTYPE) return kCppTypeNames[0];
  return kCppTypeNames[cpp_type];
}

// Logs at FATAL level, so code following a failed check is treated as unreachable; the report
// names the method, the message type, the field and a free-text problem.
void ReportUsageError(const Descriptor* descriptor, const FieldDescriptor* field,
                      const char* method, const char* problem) {
  WYREFORM_LOG(FATAL) << "Wyreform reflection usage error:\n"
                         "  Method      : korvane::wyreform::Reflection::"
                      << method << "\n  Message type: " << descriptor->full_name()
                      << "\n  Field       : " << field->full_name()
                      << "\n  Problem     : " << problem;
}

// Same report layout as ReportUsageError, but the problem shows the cpp type the accessor expected
// next to the field's actual one, both printed through CppTypeName.
void ReportUsageTypeError(const Descriptor* descriptor, const FieldDescriptor* field,
                          const char* method, FieldDescriptor::CppType expected) {
  WYREFORM_LOG(FATAL) << "Wyreform reflection usage error:\n"
                         "  Method      : korvane::wyreform::Reflection::"
                      << method << "\n  Message type: " << descriptor->full_name()
                      << "\n  Field       : " << field->full_name()
                      << "\n  Problem     : Field is not the right type for this message:\n"
                         "    Expected  : "
                      << CppTypeName(expected)
                      << "\n    Field type: " << CppTypeName(field->cpp_type());
}

// Used when an EnumValueDescriptor passed to a setter belongs to a different enum type than the
// field's; prints both full names so the mismatch is visible.
void ReportUsageEnumError(const Descriptor* descriptor, const FieldDescriptor* field,
                          const char* method, const EnumValueDescriptor* value) {
  WYREFORM_LOG(FATAL) << "Wyreform reflection usage error:\n"
                         "  Method      : korvane::wyreform::Reflection::"
                      << method << "\n  Message type: " << descriptor->full_name()
                      << "\n  Field       : " << field->full_name()
                      << "\n  Problem     : Enum value did not match field type:\n"
                         "    Expected  : "
                      << field->enum_type()->full_name()
                      << "\n    Actual    : " << value->full_name();
}

// The value descriptor of a stored enum number. Generated setters of the
// service schemas store numbers unchecked, so an undefined number is data
// we hold, not a reason to stop the process: it is reported and the reader
// gets null (GetEnumValue reads the number itself).
const EnumValueDescriptor* LookUpEnumValue(const FieldDescriptor* field, int number) {
  // An ERROR log, unlike the FATAL usage reports, lets the process continue after the number fails
  // to match any value of the enum.
  const EnumValueDescriptor* result = field->enum_type()->FindValueByNumber(number);
  if (result == nullptr) {
    WYREFORM_LOG(ERROR) << "Enum field " << field->full_name() << " holds " << number
                        << ", which is not a value of " << field->enum_type()->full_name()
                        << ".";
  }
  return result;
}

// Plain cast from the descriptor's declared type to the wire-format enum, which relies on both
// enumerations using the same numbering; the extension-set setters below take the wire form.
WireFormatLite::FieldType FieldType(const FieldDescriptor* field) {
  return static_cast<WireFormatLite::FieldType>(field->type());
}

}  // namespace

// Expands to a bare if statement, so each use must stand alone and end with a semicolon; METHOD is
// stringized for the report, and descriptor_ and a local named field must be in scope.
#define USAGE_CHECK(CONDITION, METHOD, PROBLEM) \
  if (!(CONDITION)) ReportUsageError(descriptor_, field, #METHOD, PROBLEM)

// Rejects fields of another message type, since offsets_ and the has-bit layout describe only
// fields of descriptor_; extensions pass when they extend descriptor_.
#define USAGE_CHECK_MESSAGE_TYPE(METHOD)                                   \
  USAGE_CHECK(field->containing_type() == descriptor_, METHOD, \
              "Field does not match message type.")
// Singular accessors refuse repeated fields, whose storage is a container rather than a single
// value.
#define USAGE_CHECK_SINGULAR(METHOD)                                         \
  USAGE_CHECK(field->label() != FieldDescriptor::LABEL_REPEATED, METHOD, \
              "Field is repeated; the method requires a singular field.")
// Repeated accessors refuse singular fields, which have no container at their offset.
#define USAGE_CHECK_REPEATED(METHOD)                                         \
  USAGE_CHECK(field->label() == FieldDescriptor::LABEL_REPEATED, METHOD, \
              "Field is singular; the method requires a repeated field.")
// Compares the field's cpp type with the one the accessor reads; e.g. calling GetInt32 on a string
// field is reported here before any raw memory is reinterpreted.
#define USAGE_CHECK_TYPE(METHOD, CPPTYPE)                                    \
  if (field->cpp_type() != FieldDescriptor::CPPTYPE_##CPPTYPE)               \
  ReportUsageTypeError(descriptor_, field, #METHOD, FieldDescriptor::CPPTYPE_##CPPTYPE)
// Checks for null first and then that the value comes from the field's own enum type; the second
// test dereferences value, which it only reaches when the FATAL report of the first has not fired.
#define USAGE_CHECK_ENUM_VALUE(METHOD)                                       \
  if (value == nullptr)                                                      \
    ReportUsageError(descriptor_, field, #METHOD, "Enum value is null.");    \
  if (value->type() != field->enum_type())                                   \
  ReportUsageEnumError(descriptor_, field, #METHOD, value)

// Runs the three checks in order: containing type, then label (SINGULAR or REPEATED, pasted into
// the macro name), then cpp type.
#define USAGE_CHECK_ALL(METHOD, LABEL, CPPTYPE) \
  USAGE_CHECK_MESSAGE_TYPE(METHOD);             \
  USAGE_CHECK_##LABEL(METHOD);                  \
  USAGE_CHECK_TYPE(METHOD, CPPTYPE)

// Stores the layout description for one generated class; offsets is kept as a pointer, so the
// array must outlive this object. A null pool selects the generated pool, which the
// FindKnownExtension methods then search, and factory is the fallback when callers pass no factory
// for sub-message creation.
GeneratedMessageReflection::GeneratedMessageReflection(
    const Descriptor* descriptor, const Message* default_instance, const int offsets[],
    int has_bits_offset, int unknown_fields_offset, int extensions_offset,
    const DescriptorPool* pool, MessageFactory* factory, int object_size)
    : descriptor_(descriptor),
      default_instance_(default_instance),
      offsets_(offsets),
      has_bits_offset_(has_bits_offset),
      unknown_fields_offset_(unknown_fields_offset),
      extensions_offset_(extensions_offset),
      object_size_(object_size),
      descriptor_pool_(pool == nullptr ? DescriptorPool::generated_pool() : pool),
      message_factory_(factory) {}

GeneratedMessageReflection::~GeneratedMessageReflection() {}

// ---------------------------------------------------------------------------
// Layout.

template <typename Type>
const Type& GeneratedMessageReflection::GetRaw(const Message& message,
                                               const FieldDescriptor* field) const {
  // Only non-extension fields of descriptor_ have a slot in offsets_, so every caller branches on
  // is_extension before reaching this.
  const void* ptr =
      reinterpret_cast<const uint8*>(&message) + offsets_[field->index()];
  return *reinterpret_cast<const Type*>(ptr);
}

// Mutable counterpart of GetRaw: returns a pointer to the same slot and leaves the has bit
// untouched.
template <typename Type>
Type* GeneratedMessageReflection::MutableRaw(Message* message,
                                             const FieldDescriptor* field) const {
  void* ptr = reinterpret_cast<uint8*>(message) + offsets_[field->index()];
  return reinterpret_cast<Type*>(ptr);
}

// Reads the same slot in default_instance_; for strings and messages that slot holds the shared
// default pointer other methods compare against.
template <typename Type>
const Type& GeneratedMessageReflection::DefaultRaw(const FieldDescriptor* field) const {
  const void* ptr =
      reinterpret_cast<const uint8*>(default_instance_) + offsets_[field->index()];
  return *reinterpret_cast<const Type*>(ptr);
}

// The has bits form an array of uint32 words whose count follows from field_count, as computed in
// Swap.
const uint32* GeneratedMessageReflection::GetHasBits(const Message& message) const {
  const void* ptr = reinterpret_cast<const uint8*>(&message) + has_bits_offset_;
  return reinterpret_cast<const uint32*>(ptr);
}

uint32* GeneratedMessageReflection::MutableHasBits(Message* message) const {
  void* ptr = reinterpret_cast<uint8*>(message) + has_bits_offset_;
  return reinterpret_cast<uint32*>(ptr);
}

// Field index i lives in word i/32 at bit i%32; e.g. index 37 tests word 1 with mask 1u<<5, which
// is 0x20.
bool GeneratedMessageReflection::HasBit(const Message& message,
                                        const FieldDescriptor* field) const {
  return (GetHasBits(message)[field->index() / 32] & (1u << (field->index() % 32))) != 0;
}

// Sets only the presence bit; callers write the stored value separately.
void GeneratedMessageReflection::SetBit(Message* message, const FieldDescriptor* field) const {
  MutableHasBits(message)[field->index() / 32] |= (1u << (field->index() % 32));
}

void GeneratedMessageReflection::ClearBit(Message* message,
                                          const FieldDescriptor* field) const {
  // Clears only the bit; ClearField resets the stored value itself.
  MutableHasBits(message)[field->index() / 32] &= ~(1u << (field->index() % 32));
}

const ExtensionSet& GeneratedMessageReflection::GetExtensionSet(const Message& message) const {
  // Fails hard for classes built with extensions_offset -1; callers here reach it only after an
  // is_extension test or an explicit -1 check.
  WYREFORM_CHECK_NE(extensions_offset_, -1);
  const void* ptr = reinterpret_cast<const uint8*>(&message) + extensions_offset_;
  return *reinterpret_cast<const ExtensionSet*>(ptr);
}

ExtensionSet* GeneratedMessageReflection::MutableExtensionSet(Message* message) const {
  WYREFORM_CHECK_NE(extensions_offset_, -1);
  void* ptr = reinterpret_cast<uint8*>(message) + extensions_offset_;
  return reinterpret_cast<ExtensionSet*>(ptr);
}

// ---------------------------------------------------------------------------
// Whole-message operations.

const UnknownFieldSet& GeneratedMessageReflection::GetUnknownFields(
    const Message& message) const {
  // Read without a -1 guard, and SpaceUsed and Swap call it unconditionally, so the class must
  // hold an UnknownFieldSet at unknown_fields_offset_.
  const void* ptr = reinterpret_cast<const uint8*>(&message) + unknown_fields_offset_;
  return *reinterpret_cast<const UnknownFieldSet*>(ptr);
}

UnknownFieldSet* GeneratedMessageReflection::MutableUnknownFields(Message* message) const {
  void* ptr = reinterpret_cast<uint8*>(message) + unknown_fields_offset_;
  return reinterpret_cast<UnknownFieldSet*>(ptr);
}

// Sums the fixed object size with heap memory owned by its parts: unknown fields, extensions,
// repeated containers, non-default strings and present sub-messages, which report through their
// own SpaceUsed.
int GeneratedMessageReflection::SpaceUsed(const Message& message) const {
  int total_size = object_size_;
  total_size += GetUnknownFields(message).SpaceUsedExcludingSelf();
  if (extensions_offset_ != -1) {
    total_size += GetExtensionSet(message).SpaceUsedExcludingSelf();
  }

  for (int i = 0; i < descriptor_->field_count(); i++) {
    const FieldDescriptor* field = descriptor_->field(i);
    if (field->is_repeated()) {
      switch (field->cpp_type()) {
// Each case measures only a container's heap storage; the container object itself is already
// inside object_size_.
#define HANDLE_TYPE(UPPERCASE, LOWERCASE)                                          \
  case FieldDescriptor::CPPTYPE_##UPPERCASE:                                       \
    total_size += GetRaw<RepeatedField<LOWERCASE> >(message, field).SpaceUsedExcludingSelf(); \
    break

        HANDLE_TYPE(INT32, int32);
        HANDLE_TYPE(INT64, int64);
        HANDLE_TYPE(UINT32, uint32);
        HANDLE_TYPE(UINT64, uint64);
        HANDLE_TYPE(DOUBLE, double);
        HANDLE_TYPE(FLOAT, float);
        HANDLE_TYPE(BOOL, bool);
        // Repeated enums are stored as RepeatedField<int>.
        HANDLE_TYPE(ENUM, int);
#undef HANDLE_TYPE

        case FieldDescriptor::CPPTYPE_STRING:
          total_size += GetRaw<RepeatedPtrField<std::string> >(message, field)
                            .SpaceUsedExcludingSelf();
          break;

        // Message elements are measured through the base class with a Message handler, which lets
        // each element report its own size.
        case FieldDescriptor::CPPTYPE_MESSAGE:
          total_size += GetRaw<RepeatedPtrFieldBase>(message, field)
                            .SpaceUsedExcludingSelf<GenericTypeHandler<Message> >();
          break;
      }
    } else {
      switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING: {
          const std::string* ptr = GetRaw<const std::string*>(message, field);
          // A pointer equal to the default instance's means the field still shares the default
          // string and owns nothing; otherwise the separately allocated string object and its
          // buffer are both counted.
          if (ptr != DefaultRaw<const std::string*>(field)) {
            total_size += sizeof(*ptr) + StringSpaceUsedExcludingSelf(*ptr);
          }
          break;
        }

        case FieldDescriptor::CPPTYPE_MESSAGE:
          // Sub-message pointers held by the default instance itself are not counted.
          if (&message != default_instance_) {
            const Message* sub_message = GetRaw<const Message*>(message, field);
            // A null pointer means no sub-message has been created for this field.
            if (sub_message != nullptr) total_size += sub_message->SpaceUsed();
          }
          break;

        default:
          break;
      }
    }
  }
  return total_size;
}

// Exchanges the entire contents member by member, including has bits, extensions and unknown
// fields.
void GeneratedMessageReflection::Swap(Message* message1, Message* message2) const {
  // Returns before the reflection checks, so swapping an object with itself is accepted for any
  // class.
  if (message1 == message2) return;

  // Comparing reflection pointers rather than descriptors requires both objects to share the
  // offsets and has-bit layout this object uses.
  WYREFORM_CHECK_EQ(message1->GetReflection(), this)
      << "First argument to Swap() (of type \"" << message1->GetDescriptor()->full_name()
      << "\") is not compatible with this reflection object (which is for type \""
      << descriptor_->full_name()
      << "\").  Note that the exact same class is required; not just the same descriptor.";
  WYREFORM_CHECK_EQ(message2->GetReflection(), this)
      << "Second argument to Swap() (of type \"" << message2->GetDescriptor()->full_name()
      << "\") is not compatible with this reflection object (which is for type \""
      << descriptor_->full_name()
      << "\").  Note that the exact same class is required; not just the same descriptor.";

  uint32* has_bits1 = MutableHasBits(message1);
  uint32* has_bits2 = MutableHasBits(message2);
  // Number of has-bit words, rounded up: e.g. 33 fields need (33+31)/32 = 2 words, and each whole
  // word is swapped, unused high bits included.
  int has_bits_size = (descriptor_->field_count() + 31) / 32;
  for (int i = 0; i < has_bits_size; i++) std::swap(has_bits1[i], has_bits2[i]);

  for (int i = 0; i < descriptor_->field_count(); i++) {
    const FieldDescriptor* field = descriptor_->field(i);
    if (field->is_repeated()) {
      // Repeated fields swap their containers, which exchanges storage without copying elements.
      switch (field->cpp_type()) {
#define SWAP_ARRAYS(CPPTYPE, TYPE)                                   \
  case FieldDescriptor::CPPTYPE_##CPPTYPE:                           \
    MutableRaw<RepeatedField<TYPE> >(message1, field)                \
        ->Swap(MutableRaw<RepeatedField<TYPE> >(message2, field));   \
    break;

        SWAP_ARRAYS(INT32, int32);
        SWAP_ARRAYS(INT64, int64);
        SWAP_ARRAYS(UINT32, uint32);
        SWAP_ARRAYS(UINT64, uint64);
        SWAP_ARRAYS(FLOAT, float);
        SWAP_ARRAYS(DOUBLE, double);
        SWAP_ARRAYS(BOOL, bool);
        SWAP_ARRAYS(ENUM, int);
#undef SWAP_ARRAYS

        // String and message containers share RepeatedPtrFieldBase, whose Swap serves both element
        // kinds.
        case FieldDescriptor::CPPTYPE_STRING:
        case FieldDescriptor::CPPTYPE_MESSAGE:
          MutableRaw<RepeatedPtrFieldBase>(message1, field)
              ->Swap(MutableRaw<RepeatedPtrFieldBase>(message2, field));
          break;

        default:
          WYREFORM_LOG(FATAL) << "Unimplemented type: " << static_cast<int>(field->cpp_type());
      }
    } else {
      // Singular strings and messages swap the pointers themselves, so ownership of heap objects,
      // or a shared default-string pointer, moves with them.
      switch (field->cpp_type()) {
#define SWAP_VALUES(CPPTYPE, TYPE)                         \
  case FieldDescriptor::CPPTYPE_##CPPTYPE:                 \
    std::swap(*MutableRaw<TYPE>(message1, field),          \
              *MutableRaw<TYPE>(message2, field));         \
    break;

        SWAP_VALUES(INT32, int32);
        SWAP_VALUES(INT64, int64);
        SWAP_VALUES(UINT32, uint32);
        SWAP_VALUES(UINT64, uint64);
        SWAP_VALUES(FLOAT, float);
        SWAP_VALUES(DOUBLE, double);
        SWAP_VALUES(BOOL, bool);
        // Singular enums are stored as int32, repeated ones as RepeatedField<int>.
        SWAP_VALUES(ENUM, int32);
        SWAP_VALUES(STRING, std::string*);
        SWAP_VALUES(MESSAGE, Message*);
#undef SWAP_VALUES

        default:
          WYREFORM_LOG(FATAL) << "Unimplemented type: " << static_cast<int>(field->cpp_type());
      }
    }
  }

  // Only classes with an extension set have one to swap.
  if (extensions_offset_ != -1) {
    MutableExtensionSet(message1)->Swap(MutableExtensionSet(message2));
  }

  // Unknown fields are swapped last and without a guard, as every message carries them.
  MutableUnknownFields(message1)->Swap(MutableUnknownFields(message2));
}

// Collects present fields: repeated ones with at least one element, singular ones with their has
// bit set, plus extensions; the result is sorted by field number.
void GeneratedMessageReflection::ListFields(
    const Message& message, std::vector<const FieldDescriptor*>* output) const {
  // The output is reset first, so a reused vector holds only this message's fields.
  output->clear();

  // The default instance never has any fields set.
  if (&message == default_instance_) return;

  for (int i = 0; i < descriptor_->field_count(); i++) {
    const FieldDescriptor* field = descriptor_->field(i);
    if (field->is_repeated()) {
      // A repeated field counts as present only when nonempty; it has no has bit.
      if (FieldSize(message, field) > 0) output->push_back(field);
    } else if (HasBit(message, field)) {
      output->push_back(field);
    }
  }

  if (extensions_offset_ != -1) {
    // Extensions are appended after regular fields; the sort below merges them into number order,
    // e.g. fields 1 and 5 with extension 3 end up as 1, 3, 5.
    GetExtensionSet(message).AppendToList(descriptor_, descriptor_pool_, output);
  }
  std::sort(output->begin(), output->end(),
            [](const FieldDescriptor* a, const FieldDescriptor* b) {
              return a->number() < b->number();
            });
}

// ---------------------------------------------------------------------------
// Presence, size, clearing.

bool GeneratedMessageReflection::HasField(const Message& message,
                                          const FieldDescriptor* field) const {
  // Only singular fields have presence here; repeated fields fail the label check, and callers use
  // FieldSize for them instead.
  USAGE_CHECK_MESSAGE_TYPE(HasField);
  USAGE_CHECK_SINGULAR(HasField);

  // Extension presence is looked up by field number in the extension set.
  if (field->is_extension()) return GetExtensionSet(message).Has(field->number());
  return HasBit(message, field);
}

int GeneratedMessageReflection::FieldSize(const Message& message,
                                          const FieldDescriptor* field) const {
  USAGE_CHECK_MESSAGE_TYPE(FieldSize);
  USAGE_CHECK_REPEATED(FieldSize);

  // Extensions report their element count from the extension set, by number.
  if (field->is_extension()) return GetExtensionSet(message).ExtensionSize(field->number());

  switch (field->cpp_type()) {
#define HANDLE_TYPE(UPPERCASE, LOWERCASE)   \
  case FieldDescriptor::CPPTYPE_##UPPERCASE: \
    return GetRaw<RepeatedField<LOWERCASE> >(message, field).size()

    HANDLE_TYPE(INT32, int32);
    HANDLE_TYPE(INT64, int64);
    HANDLE_TYPE(UINT32, uint32);
    HANDLE_TYPE(UINT64, uint64);
    HANDLE_TYPE(DOUBLE, double);
    HANDLE_TYPE(FLOAT, float);
    HANDLE_TYPE(BOOL, bool);
    HANDLE_TYPE(ENUM, int);
#undef HANDLE_TYPE

    case FieldDescriptor::CPPTYPE_STRING:
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Strings and messages share the pointer container, so one size call covers both.
      return GetRaw<RepeatedPtrFieldBase>(message, field).size();
  }

  // Reached only for a cpp type that none of the cases covers.
  WYREFORM_LOG(FATAL) << "Can't get here.";
  return 0;
}

// Resets a field to its unset state: extensions are cleared by number, singular fields lose their
// has bit and get their default value back, and repeated fields are emptied.
void GeneratedMessageReflection::ClearField(Message* message,
                                            const FieldDescriptor* field) const {
  USAGE_CHECK_MESSAGE_TYPE(ClearField);

  if (field->is_extension()) {
    MutableExtensionSet(message)->ClearExtension(field->number());
    return;
  }

  if (!field->is_repeated()) {
    // Relies on storage matching the default whenever the bit is clear, which the setters here
    // keep by setting the bit on every write.
    if (!HasBit(*message, field)) return;
    ClearBit(message, field);

    switch (field->cpp_type()) {
#define CLEAR_TYPE(CPPTYPE, TYPE)                                        \
  case FieldDescriptor::CPPTYPE_##CPPTYPE:                               \
    *MutableRaw<TYPE>(message, field) = field->default_value_##TYPE();   \
    break;

      CLEAR_TYPE(INT32, int32);
      CLEAR_TYPE(INT64, int64);
      CLEAR_TYPE(UINT32, uint32);
      CLEAR_TYPE(UINT64, uint64);
      CLEAR_TYPE(FLOAT, float);
      CLEAR_TYPE(DOUBLE, double);
      CLEAR_TYPE(BOOL, bool);
#undef CLEAR_TYPE

      // The default enum is stored by number, since the storage is a plain int32.
      case FieldDescriptor::CPPTYPE_ENUM:
        *MutableRaw<int32>(message, field) = field->default_value_enum()->number();
        break;

      case FieldDescriptor::CPPTYPE_STRING: {
        std::string* value = *MutableRaw<std::string*>(message, field);
        // The shared default pointer is left alone; an owned string keeps its allocation and is
        // overwritten with the default text, or emptied when the field declares no default.
        if (value != DefaultRaw<const std::string*>(field)) {
          if (field->has_default_value()) {
            value->assign(field->default_value_string());
          } else {
            value->clear();
          }
        }
        break;
      }

      case FieldDescriptor::CPPTYPE_MESSAGE: {
        Message* sub_message = *MutableRaw<Message*>(message, field);
        // The sub-message object is kept and only emptied, so a later MutableMessage reuses it
        // instead of allocating.
        if (sub_message != nullptr) sub_message->Clear();
        break;
      }
    }
    return;
  }

  // Repeated fields are emptied whatever their contents; there is no has bit to clear.
  switch (field->cpp_type()) {
#define HANDLE_TYPE(UPPERCASE, LOWERCASE)                           \
  case FieldDescriptor::CPPTYPE_##UPPERCASE:                        \
    MutableRaw<RepeatedField<LOWERCASE> >(message, field)->Clear(); \
    break

    HANDLE_TYPE(INT32, int32);
    HANDLE_TYPE(INT64, int64);
    HANDLE_TYPE(UINT32, uint32);
    HANDLE_TYPE(UINT64, uint64);
    HANDLE_TYPE(DOUBLE, double);
    HANDLE_TYPE(FLOAT, float);
    HANDLE_TYPE(BOOL, bool);
    HANDLE_TYPE(ENUM, int);
#undef HANDLE_TYPE

    case FieldDescriptor::CPPTYPE_STRING:
      MutableRaw<RepeatedPtrField<std::string> >(message, field)->Clear();
      break;

    case FieldDescriptor::CPPTYPE_MESSAGE:
      // The Message handler lets the base container clear elements of any generated message class.
      MutableRaw<RepeatedPtrFieldBase>(message, field)->Clear<GenericTypeHandler<Message> >();
      break;
  }
}

// Drops the final element of a repeated field; extensions go through the extension set by field
// number.
void GeneratedMessageReflection::RemoveLast(Message* message,
                                            const FieldDescriptor* field) const {
  USAGE_CHECK_MESSAGE_TYPE(RemoveLast);
  USAGE_CHECK_REPEATED(RemoveLast);

  if (field->is_extension()) {
    MutableExtensionSet(message)->RemoveLast(field->number());
    return;
  }

  switch (field->cpp_type()) {
#define HANDLE_TYPE(UPPERCASE, LOWERCASE)                                \
  case FieldDescriptor::CPPTYPE_##UPPERCASE:                             \
    MutableRaw<RepeatedField<LOWERCASE> >(message, field)->RemoveLast(); \
    break

    HANDLE_TYPE(INT32, int32);
    HANDLE_TYPE(INT64, int64);
    HANDLE_TYPE(UINT32, uint32);
    HANDLE_TYPE(UINT64, uint64);
    HANDLE_TYPE(DOUBLE, double);
    HANDLE_TYPE(FLOAT, float);
    HANDLE_TYPE(BOOL, bool);
    HANDLE_TYPE(ENUM, int);
#undef HANDLE_TYPE

    case FieldDescriptor::CPPTYPE_STRING:
      MutableRaw<RepeatedPtrField<std::string> >(message, field)->RemoveLast();
      break;

    case FieldDescriptor::CPPTYPE_MESSAGE:
      MutableRaw<RepeatedPtrFieldBase>(message, field)
          ->RemoveLast<GenericTypeHandler<Message> >();
      break;
  }
}

// Swaps two elements within one repeated field by index; bounds handling is left to the container.
void GeneratedMessageReflection::Swap(Message* message, const FieldDescriptor* field,
                                      int index1, int index2) const {
  USAGE_CHECK_MESSAGE_TYPE(Swap);
  USAGE_CHECK_REPEATED(Swap);

  if (field->is_extension()) {
    MutableExtensionSet(message)->SwapElements(field->number(), index1, index2);
    return;
  }

  switch (field->cpp_type()) {
#define HANDLE_TYPE(UPPERCASE, LOWERCASE)                                            \
  case FieldDescriptor::CPPTYPE_##UPPERCASE:                                         \
    MutableRaw<RepeatedField<LOWERCASE> >(message, field)->SwapElements(index1, index2); \
    break

    HANDLE_TYPE(INT32, int32);
    HANDLE_TYPE(INT64, int64);
    HANDLE_TYPE(UINT32, uint32);
    HANDLE_TYPE(UINT64, uint64);
    HANDLE_TYPE(DOUBLE, double);
    HANDLE_TYPE(FLOAT, float);
    HANDLE_TYPE(BOOL, bool);
    HANDLE_TYPE(ENUM, int);
#undef HANDLE_TYPE

    case FieldDescriptor::CPPTYPE_STRING:
    case FieldDescriptor::CPPTYPE_MESSAGE:
      MutableRaw<RepeatedPtrFieldBase>(message, field)->SwapElements(index1, index2);
      break;
  }
}

// ---------------------------------------------------------------------------
// Singular scalars.

template <typename Type>
Type GeneratedMessageReflection::GetSingular(const Message& message,
                                             const FieldDescriptor* field) const {
  // Reads storage without consulting the has bit, so an unset field yields whatever its storage
  // holds.
  return GetRaw<Type>(message, field);
}

template <typename Type>
void GeneratedMessageReflection::SetSingular(Message* message, const FieldDescriptor* field,
                                             Type value) const {
  *MutableRaw<Type>(message, field) = value;
  // Setting the bit after the write marks the field present; HasField, ListFields and ClearField
  // all depend on it.
  SetBit(message, field);
}

template <typename Type>
Type GeneratedMessageReflection::GetRepeated(const Message& message,
                                             const FieldDescriptor* field, int index) const {
  // Element access by index in the RepeatedField<Type> at the field's offset; repeated fields
  // carry no has bit.
  return GetRaw<RepeatedField<Type> >(message, field).Get(index);
}

template <typename Type>
void GeneratedMessageReflection::SetRepeated(Message* message, const FieldDescriptor* field,
                                             int index, Type value) const {
  MutableRaw<RepeatedField<Type> >(message, field)->Set(index, value);
}

template <typename Type>
void GeneratedMessageReflection::AddToRepeated(Message* message,
                                               const FieldDescriptor* field,
                                               Type value) const {
  // Appends only; presence of a repeated field follows from its size, so no bit is set.
  MutableRaw<RepeatedField<Type> >(message, field)->Add(value);
}

// Generates five public accessors per scalar type: singular get and set, and repeated get, set and
// add. Each runs USAGE_CHECK_ALL, then sends extensions to the extension set (singular gets pass
// the declared default, adds pass whether the field is packed) and other fields to the templated
// raw helpers above. TYPE is the storage type, and PASSTYPE is the parameter type that also names
// the default_value_ getter.
#define DEFINE_PRIMITIVE_ACCESSORS(TYPENAME, TYPE, PASSTYPE, CPPTYPE)                       \
  PASSTYPE GeneratedMessageReflection::Get##TYPENAME(const Message& message,               \
                                                     const FieldDescriptor* field) const {  \
    USAGE_CHECK_ALL(Get##TYPENAME, SINGULAR, CPPTYPE);                                      \
    if (field->is_extension()) {                                                            \
      return GetExtensionSet(message).Get##TYPENAME(field->number(),                        \
                                                    field->default_value_##PASSTYPE());     \
    }                                                                                       \
    return GetSingular<TYPE>(message, field);                                               \
  }                                                                                         \
                                                                                            \
  void GeneratedMessageReflection::Set##TYPENAME(Message* message,                          \
                                                 const FieldDescriptor* field,              \
                                                 PASSTYPE value) const {                    \
    USAGE_CHECK_ALL(Set##TYPENAME, SINGULAR, CPPTYPE);                                      \
    if (field->is_extension()) {                                                            \
      MutableExtensionSet(message)->Set##TYPENAME(field->number(), FieldType(field), value,    \
                                                  field);                                   \
      return;                                                                               \
    }                                                                                       \
    SetSingular<TYPE>(message, field, value);                                               \
  }                                                                                         \
                                                                                            \
  PASSTYPE GeneratedMessageReflection::GetRepeated##TYPENAME(                               \
      const Message& message, const FieldDescriptor* field, int index) const {              \
    USAGE_CHECK_ALL(GetRepeated##TYPENAME, REPEATED, CPPTYPE);                              \
    if (field->is_extension()) {                                                            \
      return GetExtensionSet(message).GetRepeated##TYPENAME(field->number(), index);        \
    }                                                                                       \
    return GetRepeated<TYPE>(message, field, index);                                        \
  }                                                                                         \
                                                                                            \
  void GeneratedMessageReflection::SetRepeated##TYPENAME(                                   \
      Message* message, const FieldDescriptor* field, int index, PASSTYPE value) const {    \
    USAGE_CHECK_ALL(SetRepeated##TYPENAME, REPEATED, CPPTYPE);                              \
    if (field->is_extension()) {                                                            \
      MutableExtensionSet(message)->SetRepeated##TYPENAME(field->number(), index, value);   \
      return;                                                                               \
    }                                                                                       \
    SetRepeated<TYPE>(message, field, index, value);                                        \
  }                                                                                         \
                                                                                            \
  void GeneratedMessageReflection::Add##TYPENAME(                                           \
      Message* message, const FieldDescriptor* field, PASSTYPE value) const {               \
    USAGE_CHECK_ALL(Add##TYPENAME, REPEATED, CPPTYPE);                                      \
    if (field->is_extension()) {                                                            \
      MutableExtensionSet(message)->Add##TYPENAME(field->number(), FieldType(field),           \
                                                  field->options().packed(), value, field); \
      return;                                                                               \
    }                                                                                       \
    AddToRepeated<TYPE>(message, field, value);                                             \
  }

// Enums and strings are written out by hand below, because their storage differs from the type
// callers pass.
DEFINE_PRIMITIVE_ACCESSORS(Int32, int32, int32, INT32)
DEFINE_PRIMITIVE_ACCESSORS(Int64, int64, int64, INT64)
DEFINE_PRIMITIVE_ACCESSORS(UInt32, uint32, uint32, UINT32)
DEFINE_PRIMITIVE_ACCESSORS(UInt64, uint64, uint64, UINT64)
DEFINE_PRIMITIVE_ACCESSORS(Float, float, float, FLOAT)
DEFINE_PRIMITIVE_ACCESSORS(Double, double, double, DOUBLE)
DEFINE_PRIMITIVE_ACCESSORS(Bool, bool, bool, BOOL)
#undef DEFINE_PRIMITIVE_ACCESSORS

// ---------------------------------------------------------------------------
// Strings.

std::string GeneratedMessageReflection::GetString(const Message& message,
                                                  const FieldDescriptor* field) const {
  // Returns a copy; for an absent extension the field's declared default string is returned.
  USAGE_CHECK_ALL(GetString, SINGULAR, STRING);
  if (field->is_extension()) {
    return GetExtensionSet(message).GetString(field->number(), field->default_value_string());
  }
  // The stored pointer is dereferenced without a null check, so it must point at either the shared
  // default string or the field's own string.
  return *GetRaw<const std::string*>(message, field);
}

const std::string& GeneratedMessageReflection::GetStringReference(
    const Message& message, const FieldDescriptor* field, std::string* /* scratch */) const {
  // Same lookup as GetString but returns a reference into the message or extension set, valid
  // while that storage is unchanged; scratch is unused.
  USAGE_CHECK_ALL(GetStringReference, SINGULAR, STRING);
  if (field->is_extension()) {
    return GetExtensionSet(message).GetString(field->number(), field->default_value_string());
  }
  return *GetRaw<const std::string*>(message, field);
}

void GeneratedMessageReflection::SetString(Message* message, const FieldDescriptor* field,
                                           const std::string& value) const {
  USAGE_CHECK_ALL(SetString, SINGULAR, STRING);
  if (field->is_extension()) {
    // Extensions get a mutable string from the extension set, and value is copied into it.
    MutableExtensionSet(message)->MutableString(field->number(), FieldType(field), field)
        ->assign(value);
    return;
  }

  // The has bit is set before the string is written.
  SetBit(message, field);
  std::string** ptr = MutableRaw<std::string*>(message, field);
  // The per-field default string is shared by every object of the class and
  // is never written: the field gets a string of its own instead.
  if (*ptr == DefaultRaw<const std::string*>(field)) {
    *ptr = NewFieldString(value);
  } else {
    (*ptr)->assign(value);
  }
}

// Returns a copy of the element; GetRepeatedStringReference below avoids the copy.
std::string GeneratedMessageReflection::GetRepeatedString(const Message& message,
                                                          const FieldDescriptor* field,
                                                          int index) const {
  USAGE_CHECK_ALL(GetRepeatedString, REPEATED, STRING);
  if (field->is_extension()) {
    return GetExtensionSet(message).GetRepeatedString(field->number(), index);
  }
  return GetRaw<RepeatedPtrField<std::string> >(message, field).Get(index);
}

const std::string& GeneratedMessageReflection::GetRepeatedStringReference(
    const Message& message, const FieldDescriptor* field, int index,
    std::string* /* scratch */) const {
  USAGE_CHECK_ALL(GetRepeatedStringReference, REPEATED, STRING);
  if (field->is_extension()) {
    return GetExtensionSet(message).GetRepeatedString(field->number(), index);
  }
  return GetRaw<RepeatedPtrField<std::string> >(message, field).Get(index);
}

void GeneratedMessageReflection::SetRepeatedString(Message* message,
                                                   const FieldDescriptor* field, int index,
                                                   const std::string& value) const {
  USAGE_CHECK_ALL(SetRepeatedString, REPEATED, STRING);
  if (field->is_extension()) {
    MutableExtensionSet(message)->MutableRepeatedString(field->number(), index)->assign(value);
    return;
  }
  // Overwrites the element at index in place, reusing its string object.
  MutableRaw<RepeatedPtrField<std::string> >(message, field)->Mutable(index)->assign(value);
}

void GeneratedMessageReflection::AddString(Message* message, const FieldDescriptor* field,
                                           const std::string& value) const {
  USAGE_CHECK_ALL(AddString, REPEATED, STRING);
  if (field->is_extension()) {
    MutableExtensionSet(message)->AddString(field->number(), FieldType(field), field)
        ->assign(value);
    return;
  }
  // Add() appends a new string that is then filled with value.
  MutableRaw<RepeatedPtrField<std::string> >(message, field)->Add()->assign(value);
}

// ---------------------------------------------------------------------------
// Enums.

int GeneratedMessageReflection::GetEnumValue(const Message& message,
                                             const FieldDescriptor* field) const {
  // Returns the stored number as is, even one the enum does not define, and never logs; GetEnum is
  // the checked counterpart.
  USAGE_CHECK_ALL(GetEnumValue, SINGULAR, ENUM);
  if (field->is_extension()) {
    return GetExtensionSet(message).GetEnum(field->number(),
                                            field->default_value_enum()->number());
  }
  return GetRaw<int32>(message, field);
}

const EnumValueDescriptor* GeneratedMessageReflection::GetEnum(
    const Message& message, const FieldDescriptor* field) const {
  USAGE_CHECK_ALL(GetEnum, SINGULAR, ENUM);
  // The number comes from the extension set (the declared default when absent) or from raw
  // storage, and is then mapped through LookUpEnumValue, so the result may be null.
  int number;
  if (field->is_extension()) {
    number = GetExtensionSet(message).GetEnum(field->number(),
                                              field->default_value_enum()->number());
  } else {
    number = GetRaw<int32>(message, field);
  }
  return LookUpEnumValue(field, number);
}

void GeneratedMessageReflection::SetEnumValue(Message* message, const FieldDescriptor* field,
                                              int value) const {
  // Stores value unchecked, so numbers outside the enum can be written; GetEnum then returns null
  // for them.
  USAGE_CHECK_ALL(SetEnumValue, SINGULAR, ENUM);
  if (field->is_extension()) {
    MutableExtensionSet(message)->SetEnum(field->number(), FieldType(field), value, field);
    return;
  }
  SetSingular<int32>(message, field, value);
}

void GeneratedMessageReflection::SetEnum(Message* message, const FieldDescriptor* field,
                                         const EnumValueDescriptor* value) const {
  USAGE_CHECK_ALL(SetEnum, SINGULAR, ENUM);
  // Taking a descriptor lets the value be checked against the field's enum type before its number
  // is stored.
  USAGE_CHECK_ENUM_VALUE(SetEnum);
  if (field->is_extension()) {
    MutableExtensionSet(message)->SetEnum(field->number(), FieldType(field), value->number(),
                                          field);
    return;
  }
  SetSingular<int32>(message, field, value->number());
}

int GeneratedMessageReflection::GetRepeatedEnumValue(const Message& message,
                                                     const FieldDescriptor* field,
                                                     int index) const {
  // Raw number of one element, unchecked against the enum.
  USAGE_CHECK_ALL(GetRepeatedEnumValue, REPEATED, ENUM);
  if (field->is_extension()) {
    return GetExtensionSet(message).GetRepeatedEnum(field->number(), index);
  }
  return GetRepeated<int>(message, field, index);
}

const EnumValueDescriptor* GeneratedMessageReflection::GetRepeatedEnum(
    const Message& message, const FieldDescriptor* field, int index) const {
  // May return null for an element whose number the enum does not define.
  USAGE_CHECK_ALL(GetRepeatedEnum, REPEATED, ENUM);
  int number;
  if (field->is_extension()) {
    number = GetExtensionSet(message).GetRepeatedEnum(field->number(), index);
  } else {
    number = GetRepeated<int>(message, field, index);
  }
  return LookUpEnumValue(field, number);
}

void GeneratedMessageReflection::SetRepeatedEnum(Message* message,
                                                 const FieldDescriptor* field, int index,
                                                 const EnumValueDescriptor* value) const {
  USAGE_CHECK_ALL(SetRepeatedEnum, REPEATED, ENUM);
  USAGE_CHECK_ENUM_VALUE(SetRepeatedEnum);
  if (field->is_extension()) {
    MutableExtensionSet(message)->SetRepeatedEnum(field->number(), index, value->number());
    return;
  }
  SetRepeated<int>(message, field, index, value->number());
}

void GeneratedMessageReflection::AddEnumValue(Message* message, const FieldDescriptor* field,
                                              int value) const {
  // Appends the number unchecked, like SetEnumValue.
  USAGE_CHECK_ALL(AddEnumValue, REPEATED, ENUM);
  if (field->is_extension()) {
    MutableExtensionSet(message)->AddEnum(field->number(), FieldType(field),
                                          field->options().packed(), value, field);
    return;
  }
  AddToRepeated<int>(message, field, value);
}

void GeneratedMessageReflection::AddEnum(Message* message, const FieldDescriptor* field,
                                         const EnumValueDescriptor* value) const {
  USAGE_CHECK_ALL(AddEnum, REPEATED, ENUM);
  // The descriptor is checked against the field's enum type before its number is appended.
  USAGE_CHECK_ENUM_VALUE(AddEnum);
  if (field->is_extension()) {
    MutableExtensionSet(message)->AddEnum(field->number(), FieldType(field),
                                          field->options().packed(), value->number(), field);
    return;
  }
  AddToRepeated<int>(message, field, value->number());
}

// ---------------------------------------------------------------------------
// Sub-messages.

const Message& GeneratedMessageReflection::GetMessage(const Message& message,
                                                      const FieldDescriptor* field,
                                                      MessageFactory* factory) const {
  USAGE_CHECK_ALL(GetMessage, SINGULAR, MESSAGE);
  if (field->is_extension()) {
    // A null factory falls back to message_factory_, which is passed on with the field's message
    // type.
    if (factory == nullptr) factory = message_factory_;
    return static_cast<const Message&>(GetExtensionSet(message).GetMessageViaFactory(
        field->number(), field->message_type(), factory));
  }
  const Message* result = GetRaw<const Message*>(message, field);
  // An unset singular sub-message returns the default instance's sub-message, so reads never
  // allocate; the returned reference is to shared state.
  if (result == nullptr) result = DefaultRaw<const Message*>(field);
  return *result;
}

Message* GeneratedMessageReflection::MutableMessage(Message* message,
                                                    const FieldDescriptor* field,
                                                    MessageFactory* factory) const {
  USAGE_CHECK_ALL(MutableMessage, SINGULAR, MESSAGE);
  if (field->is_extension()) {
    if (factory == nullptr) factory = message_factory_;
    return static_cast<Message*>(
        MutableExtensionSet(message)->MutableMessageViaFactory(field, factory));
  }

  // The bit is set first; a null slot is filled with a fresh instance made by New() on the
  // default's sub-message, so that default pointer must be non-null for this field.
  SetBit(message, field);
  Message** result = MutableRaw<Message*>(message, field);
  if (*result == nullptr) {
    const Message* default_message = DefaultRaw<const Message*>(field);
    *result = default_message->New();
  }
  return *result;
}

const Message& GeneratedMessageReflection::GetRepeatedMessage(const Message& message,
                                                              const FieldDescriptor* field,
                                                              int index) const {
  USAGE_CHECK_ALL(GetRepeatedMessage, REPEATED, MESSAGE);
  if (field->is_extension()) {
    // Extension elements come from the extension set by number and index.
    return static_cast<const Message&>(
        GetExtensionSet(message).GetRepeatedMessage(field->number(), index));
  }
  return GetRaw<RepeatedPtrFieldBase>(message, field).Get<GenericTypeHandler<Message> >(index);
}

Message* GeneratedMessageReflection::MutableRepeatedMessage(Message* message,
                                                            const FieldDescriptor* field,
                                                            int index) const {
  USAGE_CHECK_ALL(MutableRepeatedMessage, REPEATED, MESSAGE);
  if (field->is_extension()) {
    return static_cast<Message*>(
        MutableExtensionSet(message)->MutableRepeatedMessage(field->number(), index));
  }
  // Returns a pointer to an existing element for in-place modification.
  return MutableRaw<RepeatedPtrFieldBase>(message, field)
      ->Mutable<GenericTypeHandler<Message> >(index);
}

// Appends a sub-message to a repeated field and returns it for the caller to fill.
Message* GeneratedMessageReflection::AddMessage(Message* message,
                                                const FieldDescriptor* field,
                                                MessageFactory* factory) const {
  USAGE_CHECK_ALL(AddMessage, REPEATED, MESSAGE);
  // The fallback factory applies to both the extension and the regular path.
  if (factory == nullptr) factory = message_factory_;

  if (field->is_extension()) {
    return static_cast<Message*>(
        MutableExtensionSet(message)->AddMessageViaFactory(field, factory));
  }

  RepeatedPtrFieldBase* repeated = MutableRaw<RepeatedPtrFieldBase>(message, field);
  // Elements removed or cleared earlier are reused before anything is made.
  Message* result = repeated->AddFromCleared<GenericTypeHandler<Message> >();
  if (result != nullptr) return result;

  // New() is called on element 0 when one exists, otherwise on the factory's prototype for the
  // field's message type; e.g. a field holding 2 elements makes a new object of element 0's class,
  // while an empty one asks the factory.
  const Message* prototype;
  if (repeated->size() == 0) {
    prototype = factory->GetPrototype(field->message_type());
  } else {
    prototype = &repeated->Get<GenericTypeHandler<Message> >(0);
  }
  result = prototype->New();
  // AddAllocated hands ownership of the new object to the container.
  repeated->AddAllocated<GenericTypeHandler<Message> >(result);
  return result;
}

// ---------------------------------------------------------------------------
// Extension lookup.

const FieldDescriptor* GeneratedMessageReflection::FindKnownExtensionByName(
    const std::string& name) const {
  // Classes without an extension set have no extensions to find.
  if (extensions_offset_ == -1) return nullptr;

  const FieldDescriptor* result = descriptor_pool_->FindExtensionByName(name);
  // A pool hit counts only when the extension extends this message type.
  if (result != nullptr && result->containing_type() == descriptor_) return result;

  if (descriptor_->options().message_set_wire_format()) {
    // A message-set extension may be named by its message type.
    const Descriptor* type = descriptor_pool_->FindMessageTypeByName(name);
    if (type != nullptr) {
      for (int i = 0; i < type->extension_count(); i++) {
        const FieldDescriptor* extension = type->extension(i);
        // Accepts only an optional, message-typed extension of descriptor_ whose message type is
        // the named type itself.
        if (extension->containing_type() == descriptor_ &&
            extension->type() == FieldDescriptor::TYPE_MESSAGE &&
            extension->label() == FieldDescriptor::LABEL_OPTIONAL &&
            extension->message_type() == type) {
          return extension;
        }
      }
    }
  }
  return nullptr;
}

const FieldDescriptor* GeneratedMessageReflection::FindKnownExtensionByNumber(
    int number) const {
  // Classes without an extension set have no extensions to find by number either.
  if (extensions_offset_ == -1) return nullptr;
  // The pool's search by number is scoped to descriptor_.
  return descriptor_pool_->FindExtensionByNumber(descriptor_, number);
}

// ---------------------------------------------------------------------------
// Free functions.

bool ParseEnumValueName(const EnumDescriptor* descriptor, const std::string& name,
                        int* value) {
  const EnumValueDescriptor* d = descriptor->FindValueByName(name);
  // On failure false is returned and value is left unchanged.
  if (d == nullptr) return false;
  *value = d->number();
  return true;
}

// Returns the value's name or, for numbers the enum doesn't define, a reference to a
// function-local static empty string that stays valid for the life of the program.
const std::string& EnumValueName(const EnumDescriptor* descriptor, int number) {
  const EnumValueDescriptor* d = descriptor->FindValueByNumber(number);
  if (d != nullptr) return d->name();
  static const std::string empty;
  return empty;
}

// Reports heap bytes held by a string beyond the string object itself.
int StringSpaceUsedExcludingSelf(const std::string& str) {
  const void* start = &str;
  const void* end = &str + 1;
  // When data() points inside the string object, the characters are stored inline and no heap
  // memory is counted; otherwise the full capacity is counted, not just the length.
  if (start <= str.data() && str.data() <= end) return 0;
  return static_cast<int>(str.capacity());
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane
