/*
 * Copies, merges, clears, checks required fields and drops unknown fields for a message of any
 * type, reaching its fields only through its Descriptor and Reflection. Merge visits the fields
 * that ListFields reports for the source: it appends repeated values, overwrites singular scalars
 * and merges sub-messages into the destination's own. Copy is Clear followed by Merge.
 * IsInitialized and FindInitializationErrors share one shape: check the message's own required
 * fields, then recurse into every listed sub-message. FindInitializationErrors also builds a
 * dotted path for each level with SubMessagePrefix.
 */
#include "korvane/wyreform/reflection_ops.h"

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/stubs/strutil.h"
#include "korvane/wyreform/unknown_field_set.h"

namespace korvane {
namespace wyreform {
namespace internal {

void ReflectionOps::Copy(const Message& from, Message* to) {
  // Copying a message onto itself must return here: Clear would empty the source before Merge
  // could read it.
  if (&from == to) return;
  Clear(to);
  Merge(from, to);
}

void ReflectionOps::Merge(const Message& from, Message* to) {
  // Unlike Copy, merging a message into itself is a fatal check, because it would add to the same
  // lists it reads from.
  WYREFORM_CHECK_NE(&from, to);

  const Descriptor* descriptor = from.GetDescriptor();
  // Types are matched by Descriptor pointer, so both messages must share one Descriptor object.
  WYREFORM_CHECK_EQ(to->GetDescriptor(), descriptor)
      << "Tried to merge messages of different types.";

  const Reflection* from_reflection = from.GetReflection();
  const Reflection* to_reflection = to->GetReflection();

  std::vector<const FieldDescriptor*> fields;
  // Fields not listed for the source are left untouched in the destination.
  from_reflection->ListFields(from, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->is_repeated()) {
      // Each source element is appended, so merging a list of 2 into a list of 3 gives 5 elements.
      int count = from_reflection->FieldSize(from, field);
      for (int j = 0; j < count; j++) {
        switch (field->cpp_type()) {
#define HANDLE_TYPE(CPPTYPE, METHOD)                                              \
  case FieldDescriptor::CPPTYPE_##CPPTYPE:                                        \
    to_reflection->Add##METHOD(to, field,                                         \
                               from_reflection->GetRepeated##METHOD(from, field, j)); \
    break;

          HANDLE_TYPE(INT32, Int32);
          HANDLE_TYPE(INT64, Int64);
          HANDLE_TYPE(UINT32, UInt32);
          HANDLE_TYPE(UINT64, UInt64);
          HANDLE_TYPE(FLOAT, Float);
          HANDLE_TYPE(DOUBLE, Double);
          HANDLE_TYPE(BOOL, Bool);
          HANDLE_TYPE(STRING, String);
#undef HANDLE_TYPE

          // By number, so that a number the enum does not define is carried
          // over as the generated merge would carry it.
          case FieldDescriptor::CPPTYPE_ENUM:
            to_reflection->AddEnumValue(to, field,
                                        from_reflection->GetRepeatedEnumValue(from, field, j));
            break;

          case FieldDescriptor::CPPTYPE_MESSAGE:
            // Each source sub-message gets a new element in the destination, which it is then
            // merged into.
            to_reflection->AddMessage(to, field)->MergeFrom(
                from_reflection->GetRepeatedMessage(from, field, j));
            break;
        }
      }
    } else {
      switch (field->cpp_type()) {
#define HANDLE_TYPE(CPPTYPE, METHOD)                                              \
  case FieldDescriptor::CPPTYPE_##CPPTYPE:                                        \
    to_reflection->Set##METHOD(to, field, from_reflection->Get##METHOD(from, field)); \
    break;

        // A singular scalar overwrites whatever the destination held.
        HANDLE_TYPE(INT32, Int32);
        HANDLE_TYPE(INT64, Int64);
        HANDLE_TYPE(UINT32, UInt32);
        HANDLE_TYPE(UINT64, UInt64);
        HANDLE_TYPE(FLOAT, Float);
        HANDLE_TYPE(DOUBLE, Double);
        HANDLE_TYPE(BOOL, Bool);
        HANDLE_TYPE(STRING, String);
#undef HANDLE_TYPE

        case FieldDescriptor::CPPTYPE_ENUM:
          to_reflection->SetEnumValue(to, field, from_reflection->GetEnumValue(from, field));
          break;

        case FieldDescriptor::CPPTYPE_MESSAGE:
          // A singular sub-message is merged into the destination's existing one rather than
          // replacing it, so sub-fields the source does not set survive.
          to_reflection->MutableMessage(to, field)->MergeFrom(
              from_reflection->GetMessage(from, field));
          break;
      }
    }
  }

  // Unknown fields are merged as well, after all the known ones.
  to_reflection->MutableUnknownFields(to)->MergeFrom(from_reflection->GetUnknownFields(from));
}

void ReflectionOps::Clear(Message* message) {
  const Reflection* reflection = message->GetReflection();

  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);
  // Only the listed fields are cleared; the unknown fields are emptied afterwards.
  for (const FieldDescriptor* field : fields) reflection->ClearField(message, field);

  reflection->MutableUnknownFields(message)->Clear();
}

bool ReflectionOps::IsInitialized(const Message& message) {
  const Descriptor* descriptor = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();

  // The message's own required fields are checked first. This loop goes over every declared field,
  // not just the listed ones, because a missing field is never listed.
  for (int i = 0; i < descriptor->field_count(); i++) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_required() && !reflection->HasField(message, field)) return false;
  }

  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  // Only sub-messages can hold further required fields, so every other type is skipped. Each
  // element of a repeated sub-message field is checked.
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      int size = reflection->FieldSize(message, field);
      for (int j = 0; j < size; j++) {
        if (!reflection->GetRepeatedMessage(message, field, j).IsInitialized()) return false;
      }
    } else if (!reflection->GetMessage(message, field).IsInitialized()) {
      return false;
    }
  }
  return true;
}

void ReflectionOps::DiscardUnknownFields(Message* message) {
  const Reflection* reflection = message->GetReflection();

  // Unknown fields at this level are cleared first. Then each listed sub-message clears its own
  // through its DiscardUnknownFields.
  reflection->MutableUnknownFields(message)->Clear();

  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      int size = reflection->FieldSize(*message, field);
      for (int j = 0; j < size; j++) {
        reflection->MutableRepeatedMessage(message, field, j)->DiscardUnknownFields();
      }
    } else {
      reflection->MutableMessage(message, field)->DiscardUnknownFields();
    }
  }
}

namespace {

// Builds the path prefix for one sub-message level; an index of -1 marks a singular field.
// Example: prefix "a.", field "b" and index 2 give "a.b[2].". An extension field is written as its
// full name in parentheses.
std::string SubMessagePrefix(const std::string& prefix, const FieldDescriptor* field,
                             int index) {
  std::string result(prefix);
  if (field->is_extension()) {
    result.append("(");
    result.append(field->full_name());
    result.append(")");
  } else {
    result.append(field->name());
  }
  if (index != -1) {
    result.append("[");
    result.append(IntegerToString(index));
    result.append("]");
  }
  result.append(".");
  return result;
}

}  // namespace

void ReflectionOps::FindInitializationErrors(const Message& message,
                                             const std::string& prefix,
                                             std::vector<std::string>* errors) {
  const Descriptor* descriptor = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();

  for (int i = 0; i < descriptor->field_count(); i++) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->is_required() && !reflection->HasField(message, field)) {
      // A missing field is recorded and the scan goes on, so every missing field is reported, not
      // just the first.
      errors->push_back(prefix + field->name());
    }
  }

  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      int size = reflection->FieldSize(message, field);
      for (int j = 0; j < size; j++) {
        // Example: with an empty prefix, a missing required field "id" in the element at index 1
        // of list "items" is reported as "items[1].id".
        FindInitializationErrors(reflection->GetRepeatedMessage(message, field, j),
                                 SubMessagePrefix(prefix, field, j), errors);
      }
    } else {
      FindInitializationErrors(reflection->GetMessage(message, field),
                               SubMessagePrefix(prefix, field, -1), errors);
    }
  }
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane
