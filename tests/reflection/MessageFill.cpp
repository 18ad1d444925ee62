/*
 * Helpers for the reflection tests. AllMessageTypes gathers every message type, nested ones
 * included, from a fixed list of schema files in the generated pool. Filler sets random values on
 * declared fields through reflection and recurses into sub-messages up to a depth limit.
 * ReflectiveBytes and ReflectiveParse write and read through the WireFormat reflection path
 * instead of generated code. Literal escapes text so that it can be matched as a death-test
 * pattern.
 */
#include "tests/reflection/MessageFill.h"

#include <set>

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/wire_format.h"

namespace reflection_test {

using korvane::wyreform::EnumDescriptor;
using korvane::wyreform::FileDescriptor;
using korvane::wyreform::Reflection;
using korvane::wyreform::internal::WireFormat;
namespace io = korvane::wyreform::io;

namespace {

// The walk is depth-first, with each type added before its nested types.
void AddWithNested(const Descriptor* type, std::vector<const Descriptor*>* out) {
  out->push_back(type);
  for (int i = 0; i < type->nested_type_count(); i++) AddWithNested(type->nested_type(i), out);
}

}  // namespace

std::vector<const Descriptor*> AllMessageTypes() {
  static const char* const kFiles[] = {
      "korvane/wyreform/descriptor.proto", "uits.proto",   "locker.proto",
      "upload.proto",                      "download.proto", "clientanalytics.proto",
  };
  std::vector<const Descriptor*> result;
  for (const char* name : kFiles) {
    const FileDescriptor* file =
        korvane::wyreform::DescriptorPool::generated_pool()->FindFileByName(name);
    // Files that are not in the generated pool are skipped, so the result holds only types that
    // can be found there.
    if (file == nullptr) continue;
    for (int i = 0; i < file->message_type_count(); i++) {
      AddWithNested(file->message_type(i), &result);
    }
  }
  return result;
}

// Each declared field gets 0 to 3 values if repeated, or 0 or 1 if singular, so some fields stay
// unset. Extensions are not touched.
void Filler::Fill(Message* message, int max_depth) {
  const Descriptor* descriptor = message->GetDescriptor();
  for (int i = 0; i < descriptor->field_count(); i++) {
    const FieldDescriptor* field = descriptor->field(i);
    bool is_message = field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
    // With max_depth 0 or less, message fields are left out, which stops the recursion.
    if (is_message && max_depth <= 0) continue;
    int count = field->is_repeated() ? static_cast<int>(rng_() % 4) : static_cast<int>(rng_() % 2);
    // The child depth is one less than max_depth. For example, Fill(m, 2) fills sub-messages at
    // depth 1, whose own sub-messages are created but left empty.
    for (int j = 0; j < count; j++) SetOne(message, field, max_depth - 1);
  }
}

void Filler::SetOne(Message* message, const FieldDescriptor* field, int depth) {
  const Reflection* reflection = message->GetReflection();
  const bool repeated = field->is_repeated();
  // The first draw is shifted into the upper 32 bits, so the unreduced value can reach the
  // extremes of 64-bit fields.
  uint64_t bits = (static_cast<uint64_t>(rng_()) << 32) | rng_();
  // Mostly small values, sometimes the extremes of the type.
  if (rng_() % 3 != 0) bits %= 300;

  switch (field->cpp_type()) {
#define SET(CPPTYPE, METHOD, VALUE)                         \
  case FieldDescriptor::CPPTYPE_##CPPTYPE:                  \
    if (repeated) {                                         \
      reflection->Add##METHOD(message, field, VALUE);       \
    } else {                                                \
      reflection->Set##METHOD(message, field, VALUE);       \
    }                                                       \
    break;

    // A small bits value gives int32 values from -100 to 199. A full value is truncated to 32 bits
    // and can land anywhere in the type's range.
    SET(INT32, Int32, static_cast<int32_t>(bits) - 100)
    SET(INT64, Int64, static_cast<int64_t>(bits) - 100)
    SET(UINT32, UInt32, static_cast<uint32_t>(bits))
    SET(UINT64, UInt64, bits)
    SET(FLOAT, Float, static_cast<float>(static_cast<int64_t>(bits % 100000)) / 8)
    SET(DOUBLE, Double, static_cast<double>(static_cast<int64_t>(bits)) / 16)
    SET(BOOL, Bool, (bits & 1) != 0)
#undef SET

    case FieldDescriptor::CPPTYPE_ENUM: {
      const EnumDescriptor* type = field->enum_type();
      // The enum value is picked by index from the type's declared values, so it is always a valid
      // value.
      const auto* value = type->value(static_cast<int>(rng_() % type->value_count()));
      if (repeated) {
        reflection->AddEnum(message, field, value);
      } else {
        reflection->SetEnum(message, field, value);
      }
      break;
    }

    case FieldDescriptor::CPPTYPE_STRING: {
      std::string value;
      // Strings are 0 to 19 characters long.
      int length = static_cast<int>(rng_() % 20);
      for (int k = 0; k < length; k++) {
        // Text fields get ASCII, byte fields any byte.
        char c = field->type() == FieldDescriptor::TYPE_STRING
                     ? static_cast<char>('a' + rng_() % 26)
                     : static_cast<char>(rng_() % 256);
        value.push_back(c);
      }
      if (repeated) {
        reflection->AddString(message, field, value);
      } else {
        reflection->SetString(message, field, value);
      }
      break;
    }

    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // A repeated field gets a new element. A singular field returns its existing sub-message, or
      // a new one if absent.
      Message* sub = repeated ? reflection->AddMessage(message, field)
                              : reflection->MutableMessage(message, field);
      // At depth 0 the sub-message is created but left empty, so the field still counts as set.
      if (depth > 0) Fill(sub, depth);
      break;
    }
  }
}

std::string ReflectiveBytes(const Message& message) {
  std::string result;
  // ByteSize computes and caches the sizes that SerializeWithCachedSizes then relies on, so it
  // must run first.
  int size = WireFormat::ByteSize(message);
  {
    io::StringOutputStream raw(&result);
    io::CodedOutputStream output(&raw);
    WireFormat::SerializeWithCachedSizes(message, size, &output);
  }
  return result;
}

bool ReflectiveParse(const std::string& bytes, Message* message) {
  io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<int>(bytes.size()));
  // The result is true only when the reflective parse succeeds and the stream reports that the
  // whole message was consumed.
  return WireFormat::ParseAndMergePartial(&input, message) && input.ConsumedEntireMessage();
}

// A backslash is put before each regular-expression special character. For example, "a.(b)"
// becomes "a\.\(b\)", so messages containing "(" and "." match literally.
std::string Literal(const std::string& text) {
  static const std::string kSpecial = "\\^$.|?*+()[]{}";
  std::string result;
  for (char c : text) {
    if (kSpecial.find(c) != std::string::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

}  // namespace reflection_test
