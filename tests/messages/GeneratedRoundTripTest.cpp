// One test over every generated message class: random contents written
// through reflection must size, serialise and parse back to the same bytes,
// and fields a class does not take must survive a parse unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/message.h"
#include "messages/clientanalytics.pb.h"
#include "messages/download.pb.h"
#include "messages/locker.pb.h"
#include "messages/uits.pb.h"
#include "messages/upload.pb.h"

namespace {

using korvane::wyreform::Descriptor;
using korvane::wyreform::DescriptorPool;
using korvane::wyreform::EnumDescriptor;
using korvane::wyreform::FieldDescriptor;
using korvane::wyreform::FileDescriptorProto;
using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using korvane::wyreform::Reflection;

// Pairs a schema file's name in the generated descriptor pool with its encoded descriptor bytes
// and their byte count. The round-trip tests look files up by name, and the last test parses the
// bytes.
struct SchemaFile {
  const char* name;
  const unsigned char* encoded;
  int size;
};

// Naming one symbol of each file also links its registration in.
const SchemaFile kFiles[] = {
    {"korvane/wyreform/descriptor.proto", korvane::wyreform::kEncodedFileDescriptor_descriptor_proto,
     korvane::wyreform::kEncodedFileDescriptorSize_descriptor_proto},
    {"uits.proto", wireless_pellis_zephrin::kEncodedFileDescriptor_uits_proto,
     wireless_pellis_zephrin::kEncodedFileDescriptorSize_uits_proto},
    {"locker.proto", wireless_pellis_zephrin::kEncodedFileDescriptor_locker_proto,
     wireless_pellis_zephrin::kEncodedFileDescriptorSize_locker_proto},
    {"upload.proto", wireless_pellis_zephrin::kEncodedFileDescriptor_upload_proto,
     wireless_pellis_zephrin::kEncodedFileDescriptorSize_upload_proto},
    {"download.proto", wireless_pellis_zephrin::kEncodedFileDescriptor_download_proto,
     wireless_pellis_zephrin::kEncodedFileDescriptorSize_download_proto},
    {"clientanalytics.proto", wireless_pellis_quilm_quilmlog::kEncodedFileDescriptor_clientanalytics_proto,
     wireless_pellis_quilm_quilmlog::kEncodedFileDescriptorSize_clientanalytics_proto},
};

// Appends type and then, depth first, each of its nested types, so a parent always comes before
// the types declared inside it.
void CollectTypes(const Descriptor* type, std::vector<const Descriptor*>* types) {
  types->push_back(type);
  for (int i = 0; i < type->nested_type_count(); ++i) CollectTypes(type->nested_type(i), types);
}

// Gathers every top-level and nested message type of the files in kFiles, in table order. A file
// the pool cannot find records a failure and is skipped, so the remaining files are still covered.
std::vector<const Descriptor*> AllTypes() {
  std::vector<const Descriptor*> types;
  for (const SchemaFile& file : kFiles) {
    const korvane::wyreform::FileDescriptor* built =
        DescriptorPool::generated_pool()->FindFileByName(file.name);
    EXPECT_NE(built, nullptr) << file.name;
    if (built == nullptr) continue;
    for (int i = 0; i < built->message_type_count(); ++i) CollectTypes(built->message_type(i), &types);
  }
  return types;
}

// Writes random values into a message through reflection alone, so one filler serves every
// generated class. The generator is shared across calls, so successive Fill calls give different
// contents, and a fixed seed makes each run repeat.
class RandomFiller {
 public:
  explicit RandomFiller(unsigned seed) : random_(seed) {}

  // Each field is skipped with chance one in three (when Below(3) is 0), so required fields may
  // stay unset and callers must use the partial serialise and parse calls. A repeated field gets
  // zero to three elements, and depth counts the sub-message levels already entered.
  void Fill(Message* message, int depth) {
    const Descriptor* type = message->GetDescriptor();
    const Reflection* reflection = message->GetReflection();
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      if (Below(3) == 0) continue;
      const int count = field->is_repeated() ? static_cast<int>(Below(4)) : 1;
      for (int k = 0; k < count; ++k) FillOne(message, reflection, field, depth);
    }
  }

 private:
  // Uniform from 0 to bound - 1, so bound must be at least 1; for example, Below(4) yields 0, 1, 2
  // or 3.
  unsigned Below(unsigned bound) { return std::uniform_int_distribution<unsigned>(0, bound - 1)(random_); }

  // Small, large and negative values, so every varint length shows up.
  int64_t Number() {
    // Case 2 shifts a 32-bit draw left by 20, reaching up to 52 bits, and narrowing to a 32-bit
    // field keeps only the low bits. Negatives from case 1 become large values in unsigned fields.
    switch (Below(4)) {
      case 0: return static_cast<int64_t>(Below(128));
      case 1: return -static_cast<int64_t>(Below(1000)) - 1;
      case 2: return static_cast<int64_t>(random_()) << 20;
      default: return static_cast<int64_t>(Below(100000));
    }
  }

  // Returns 0 to 19 characters: any byte value when any_byte is true, otherwise printable ASCII
  // from 32 to 126 inclusive.
  std::string Text(bool any_byte) {
    std::string text(Below(20), ' ');
    for (char& c : text) c = static_cast<char>(any_byte ? Below(256) : 32 + Below(95));
    return text;
  }

  // Adds one element to a repeated field or sets a singular one, choosing the reflection call by
  // the field's C++ type.
  void FillOne(Message* message, const Reflection* r, const FieldDescriptor* f, int depth) {
    const bool rep = f->is_repeated();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: {
        const auto v = static_cast<korvane::wyreform::int32>(Number());
        rep ? r->AddInt32(message, f, v) : r->SetInt32(message, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        const auto v = static_cast<korvane::wyreform::int64>(Number());
        rep ? r->AddInt64(message, f, v) : r->SetInt64(message, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        const auto v = static_cast<korvane::wyreform::uint32>(Number());
        rep ? r->AddUInt32(message, f, v) : r->SetUInt32(message, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        const auto v = static_cast<korvane::wyreform::uint64>(Number());
        rep ? r->AddUInt64(message, f, v) : r->SetUInt64(message, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        // Dividing by 7 gives fractional values; for example, 10 becomes about 1.43.
        const double v = static_cast<double>(Number()) / 7.0;
        rep ? r->AddDouble(message, f, v) : r->SetDouble(message, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        const bool v = Below(2) == 1;
        rep ? r->AddBool(message, f, v) : r->SetBool(message, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        const EnumDescriptor* e = f->enum_type();
        // Picks a declared value by index, so only numbers the enum knows are ever stored.
        const auto* v = e->value(static_cast<int>(Below(static_cast<unsigned>(e->value_count()))));
        rep ? r->AddEnum(message, f, v) : r->SetEnum(message, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        const std::string v = Text(f->type() == FieldDescriptor::TYPE_BYTES);
        rep ? r->AddString(message, f, v) : r->SetString(message, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // At depth 3 or more no sub-message is created at all, which bounds recursion for
        // self-containing types. Fill started at 0 therefore builds at most three nested levels
        // below the top.
        if (depth >= 3) break;
        Message* sub = rep ? r->AddMessage(message, f) : r->MutableMessage(message, f);
        Fill(sub, depth + 1);
        break;
      }
      default:
        // FAIL returns from FillOne, so the field is left untouched and the test is marked failed.
        FAIL() << "unexpected field kind in " << f->full_name();
    }
  }

  std::mt19937 random_;
};

// Base-128 varint, lowest seven bits first, with the high bit marking that more bytes follow. For
// example, 300 gives ac 02, and any value below 128 is a single byte.
std::string Varint(korvane::wyreform::uint64 value) {
  std::string out;
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}

// The field number is shifted left three bits with the wire type in the low bits, so Key(1, 0) is
// 08 and Key(16, 2) is 82 01.
std::string Key(int number, int wire_type) {
  return Varint((static_cast<korvane::wyreform::uint64>(number) << 3) | wire_type);
}

// Writes through the coded stream path, not SerializePartialAsString, so the two paths can be
// compared. It uses cached sizes, so ByteSize must have run on message since its last change.
std::string StreamSerialisation(const Message& message) {
  std::string out;
  {
    // The scope destroys both streams before out is returned, so everything they wrote is in out.
    korvane::wyreform::io::StringOutputStream zero_copy(&out);
    korvane::wyreform::io::CodedOutputStream coded(&zero_copy);
    message.SerializeWithCachedSizes(&coded);
  }
  return out;
}

const Message* Prototype(const Descriptor* type) {
  return MessageFactory::generated_factory()->GetPrototype(type);
}

// Every collected type must have a prototype that reports that same descriptor and serialises to
// nothing when empty.
TEST(GeneratedRoundTripTest, EveryClassCoversAllSchemaTypes) {
  const std::vector<const Descriptor*> types = AllTypes();
  // The expected total, 139, counts nested types as well as top-level ones, since CollectTypes
  // gathers both.
  EXPECT_EQ(types.size(), 18u + 10u + 67u + 34u + 3u + 7u);
  for (const Descriptor* type : types) {
    const Message* prototype = Prototype(type);
    ASSERT_NE(prototype, nullptr) << type->full_name();
    EXPECT_EQ(prototype->GetDescriptor(), type);
    EXPECT_EQ(prototype->ByteSize(), 0) << type->full_name();
  }
}

// Eight differently filled instances per type must agree on the same bytes through sizing, both
// serialisation paths, plain and buffered parsing, copying, and parsing after Clear.
TEST(GeneratedRoundTripTest, RandomContentsSerialiseAndParseBack) {
  RandomFiller filler(20261213);
  for (const Descriptor* type : AllTypes()) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(type->full_name() + " round " + std::to_string(round));
      std::unique_ptr<Message> message(Prototype(type)->New());
      filler.Fill(message.get(), 0);

      // ByteSize runs first, which sets the cached sizes that StreamSerialisation relies on.
      const int size = message->ByteSize();
      const std::string bytes = message->SerializePartialAsString();
      ASSERT_EQ(static_cast<size_t>(size), bytes.size());
      EXPECT_EQ(StreamSerialisation(*message), bytes);

      std::unique_ptr<Message> parsed(message->New());
      ASSERT_TRUE(parsed->ParsePartialFromString(bytes));
      // Fields are written in a fixed order, so equal bytes after the parse mean equal contents.
      EXPECT_EQ(parsed->SerializePartialAsString(), bytes);
      // Required fields left unset by the filler stay unset through the round trip, so both
      // messages agree on initialisation.
      EXPECT_EQ(parsed->IsInitialized(), message->IsInitialized());

      // Read in buffers of three bytes, so that tags, values and strings
      // straddle buffers, it is the same message.
      std::unique_ptr<Message> pieces(message->New());
      korvane::wyreform::io::ArrayInputStream stream(bytes.data(), size, 3);
      ASSERT_TRUE(pieces->ParsePartialFromZeroCopyStream(&stream));
      EXPECT_EQ(pieces->SerializePartialAsString(), bytes);

      std::unique_ptr<Message> copy(message->New());
      copy->CopyFrom(*message);
      EXPECT_EQ(copy->SerializePartialAsString(), bytes);

      // A cleared message is empty and parses into its kept storage alike.
      parsed->Clear();
      EXPECT_EQ(parsed->ByteSize(), 0);
      ASSERT_TRUE(parsed->ParsePartialFromString(bytes));
      EXPECT_EQ(parsed->SerializePartialAsString(), bytes);
    }
  }
}

// Appends to `bytes` fields the class cannot take: undeclared numbers of
// every wire type, a declared number with another wire type, and every enum
// field with a number outside its enum.
std::string WithForeignFields(const Descriptor* type, const std::string& bytes) {
  // Starts from the known bytes, so every appended field lands after them, which is the order a
  // parse keeps them in.
  std::string out = bytes;
  // Wire types 0, 2, 5 and 1 under numbers beyond the declared fields: a varint (ac 02), a
  // three-byte string, then four and eight fixed bytes.
  out += Key(500000, 0) + Varint(300);
  out += Key(500001, 2) + Varint(3) + "abc";
  out += Key(500002, 5) + std::string("\x01\x02\x03\x04", 4);
  out += Key(500003, 1) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  // No field of any schema is fixed32, so wire type 5 never fits a known number.
  out += Key(type->field(0)->number(), 5) + std::string("\x05\x06\x07\x08", 4);
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_ENUM) continue;
    // Starts at 1000 and steps upward until the enum has no value with that number.
    int outside = 1000;
    while (field->enum_type()->FindValueByNumber(outside) != nullptr) ++outside;
    out += Key(field->number(), 0) + Varint(static_cast<korvane::wyreform::uint64>(outside));
    if (field->enum_type()->FindValueByNumber(-7) == nullptr) {
      // Cast to unsigned, -7 is sign-extended to 64 bits and takes ten varint bytes. It is added
      // only when -7 is not itself a value of the enum.
      out += Key(field->number(), 0) + Varint(static_cast<korvane::wyreform::uint64>(-7));
    }
  }
  return out;
}

TEST(GeneratedRoundTripTest, ForeignFieldsAndUnknownEnumValuesSurvive) {
  RandomFiller filler(7);
  for (const Descriptor* type : AllTypes()) {
    SCOPED_TRACE(type->full_name());
    std::unique_ptr<Message> message(Prototype(type)->New());
    // Starting at depth 1 limits sub-messages to two levels, which keeps the inputs shorter.
    filler.Fill(message.get(), 1);
    const std::string known = message->SerializePartialAsString();
    const std::string input = WithForeignFields(type, known);

    std::unique_ptr<Message> parsed(message->New());
    ASSERT_TRUE(parsed->ParsePartialFromString(input));
    // Unknown fields are written after the known ones, in arrival order.
    EXPECT_EQ(parsed->SerializePartialAsString(), input);
    // The reported size includes the kept unknown fields.
    EXPECT_EQ(parsed->ByteSize(), static_cast<int>(input.size()));
    EXPECT_FALSE(parsed->GetReflection()->GetUnknownFields(*parsed).empty());
    // The refused enum numbers changed no field.
    std::unique_ptr<Message> reparsed_known(message->New());
    // Parsing only the known bytes gives the reference that each enum field is compared with.
    ASSERT_TRUE(reparsed_known->ParsePartialFromString(known));
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_ENUM) continue;
      const Reflection* r = parsed->GetReflection();
      // For repeated enum fields, only the element counts are compared.
      if (field->is_repeated()) {
        EXPECT_EQ(r->FieldSize(*parsed, field), r->FieldSize(*reparsed_known, field));
      } else {
        EXPECT_EQ(r->HasField(*parsed, field), r->HasField(*reparsed_known, field));
        EXPECT_EQ(r->GetEnum(*parsed, field), r->GetEnum(*reparsed_known, field));
      }
    }
  }
}

// Each embedded descriptor must parse with the expected name, serialise back to exactly the
// embedded bytes, and list as many top-level messages as the pool's built file.
TEST(GeneratedRoundTripTest, EncodedSchemasParseAndSerialiseUnchanged) {
  for (const SchemaFile& file : kFiles) {
    SCOPED_TRACE(file.name);
    const std::string encoded(reinterpret_cast<const char*>(file.encoded), file.size);
    FileDescriptorProto proto;
    ASSERT_TRUE(proto.ParseFromString(encoded));
    EXPECT_EQ(proto.name(), file.name);
    EXPECT_EQ(proto.SerializeAsString(), encoded);
    const korvane::wyreform::FileDescriptor* built =
        DescriptorPool::generated_pool()->FindFileByName(file.name);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->message_type_count(), proto.message_type_size());
  }
}

}  // namespace
