/*
 * Checks that generated reflection reads and writes the same storage as generated code, for every
 * message type linked into the program and every field of each. For each field, a Sample value of
 * the matching C++ type is set through reflection and read back. The generated serialiser's output
 * is decoded with an UnknownFieldSet, parsed again through the generated parser, and the field is
 * then cleared. Further tests pin down defaults and shared default strings, reuse of sub-message
 * and repeated-element storage after a clear, field order and Swap, and SpaceUsed. They also cover
 * soft handling of enum numbers outside their enum and the usage reports printed before misuse
 * aborts.
 */
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/generated_message_reflection.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/reflection_ops.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "messages/clientanalytics.pb.h"
#include "messages/download.pb.h"
#include "messages/locker.pb.h"
#include "messages/uits.pb.h"
#include "messages/upload.pb.h"
#include "tests/reflection/MessageFill.h"

namespace {

using korvane::wyreform::Descriptor;
using korvane::wyreform::EnumValueDescriptor;
using korvane::wyreform::FieldDescriptor;
using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using korvane::wyreform::Reflection;
using korvane::wyreform::UnknownField;
using korvane::wyreform::UnknownFieldSet;
using reflection_test::AllMessageTypes;
using reflection_test::Filler;
using reflection_test::Literal;

namespace wpz = wireless_pellis_zephrin;

// Forces every schema file into the test program, so that its types are in
// the generated pool and the factory.
struct Prototype {
  const Descriptor* descriptor;
  const Message* default_instance;
};
// One type from each schema header included above. The factory must return exactly that type's
// default_instance as the prototype.
std::vector<Prototype> OnePrototypePerFile() {
  return {
      {korvane::wyreform::FileDescriptorProto::descriptor(),
       &korvane::wyreform::FileDescriptorProto::default_instance()},
      {wpz::Track::descriptor(), &wpz::Track::default_instance()},
      {wpz::UploadResponse::descriptor(), &wpz::UploadResponse::default_instance()},
      {wpz::TrackSample::descriptor(), &wpz::TrackSample::default_instance()},
      {wpz::GetTracksToExportRequest::descriptor(),
       &wpz::GetTracksToExportRequest::default_instance()},
      {wireless_pellis_quilm_quilmlog::LogRequest::descriptor(),
       &wireless_pellis_quilm_quilmlog::LogRequest::default_instance()},
  };
}

TEST(ReflectionTest, PrototypeOfEveryGeneratedTypeIsItsDefaultInstance) {
  MessageFactory* factory = MessageFactory::generated_factory();
  for (const Prototype& p : OnePrototypePerFile()) {
    EXPECT_EQ(factory->GetPrototype(p.descriptor), p.default_instance)
        << p.descriptor->full_name();
  }
  std::vector<const Descriptor*> types = AllMessageTypes();
  // A floor that fails when the listing misses most schema files.
  ASSERT_GT(types.size(), 100u);
  for (const Descriptor* type : types) {
    const Message* prototype = factory->GetPrototype(type);
    ASSERT_NE(prototype, nullptr) << type->full_name();
    EXPECT_EQ(prototype->GetDescriptor(), type);
    EXPECT_EQ(prototype->GetTypeName(), type->full_name());
    // A sub-message field that was never set reads as that type's prototype.
    for (int i = 0; i < type->field_count(); i++) {
      const FieldDescriptor* field = type->field(i);
      // Only singular sub-message fields; an empty repeated field has no element to read.
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || field->is_repeated()) continue;
      std::unique_ptr<Message> message(prototype->New());
      // Reading an unset sub-message must not allocate. It returns the field type's shared
      // prototype and leaves HasField false.
      EXPECT_EQ(&message->GetReflection()->GetMessage(*message, field),
                factory->GetPrototype(field->message_type()))
          << field->full_name();
      EXPECT_FALSE(message->GetReflection()->HasField(*message, field));
    }
  }
}

// One value per cpp type, chosen to exercise the encodings (negative int32
// takes ten bytes, zigzag, fixed widths).
struct Sample {
  // Negative, so that both sign extension and zigzag change the encoding.
  int32_t i32 = -7;
  // Minus 2 to the 40th: it needs more than 32 bits, and it is negative for the sint64 zigzag
  // path.
  int64_t i64 = -(int64_t{1} << 40);
  // 300 is above 127, so its varint takes two bytes.
  uint32_t u32 = 300;
  uint64_t u64 = uint64_t{1} << 40;
  // 2.5 and -1.25 are exact in binary, so EXPECT_EQ on them compares exactly.
  float f = 2.5f;
  double d = -1.25;
  bool b = true;
  std::string s = "h\xc3\xa9llo";
};

// Maps signed to unsigned: shift left by one and XOR with the sign spread across all bits by the
// arithmetic shift. For -7, the shift gives -14, n>>63 is all ones, and the XOR gives 13. For a
// non-negative n the result is 2n.
uint64_t ZigZag(int64_t n) { return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63); }

// Sets one value: Add for a repeated field, so two calls give two elements, and Set otherwise.
// Enums get the last declared value and messages are created empty, so the read and encoding
// checks know what to expect.
void SetSample(Message* message, const FieldDescriptor* field, const Sample& v) {
  const Reflection* r = message->GetReflection();
  const bool rep = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: rep ? r->AddInt32(message, field, v.i32) : r->SetInt32(message, field, v.i32); break;
    case FieldDescriptor::CPPTYPE_INT64: rep ? r->AddInt64(message, field, v.i64) : r->SetInt64(message, field, v.i64); break;
    case FieldDescriptor::CPPTYPE_UINT32: rep ? r->AddUInt32(message, field, v.u32) : r->SetUInt32(message, field, v.u32); break;
    case FieldDescriptor::CPPTYPE_UINT64: rep ? r->AddUInt64(message, field, v.u64) : r->SetUInt64(message, field, v.u64); break;
    case FieldDescriptor::CPPTYPE_FLOAT: rep ? r->AddFloat(message, field, v.f) : r->SetFloat(message, field, v.f); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: rep ? r->AddDouble(message, field, v.d) : r->SetDouble(message, field, v.d); break;
    case FieldDescriptor::CPPTYPE_BOOL: rep ? r->AddBool(message, field, v.b) : r->SetBool(message, field, v.b); break;
    case FieldDescriptor::CPPTYPE_STRING: rep ? r->AddString(message, field, v.s) : r->SetString(message, field, v.s); break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const EnumValueDescriptor* last = field->enum_type()->value(field->enum_type()->value_count() - 1);
      rep ? r->AddEnum(message, field, last) : r->SetEnum(message, field, last);
      break;
    }
    // Only creates the sub-message. An empty message still counts as set, and it is written as a
    // zero-length field.
    case FieldDescriptor::CPPTYPE_MESSAGE:
      rep ? r->AddMessage(message, field) : r->MutableMessage(message, field);
      break;
  }
}

// Reads value `index` back through reflection and compares it with the
// sample.
void ExpectSampleRead(const Message& message, const FieldDescriptor* field, int index,
                      const Sample& v) {
  const Reflection* r = message.GetReflection();
  const bool rep = field->is_repeated();
  // The stored string must be returned as is; the check below proves that scratch was never
  // written.
  std::string scratch = "untouched";
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: EXPECT_EQ(rep ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field), v.i32); break;
    case FieldDescriptor::CPPTYPE_INT64: EXPECT_EQ(rep ? r->GetRepeatedInt64(message, field, index) : r->GetInt64(message, field), v.i64); break;
    case FieldDescriptor::CPPTYPE_UINT32: EXPECT_EQ(rep ? r->GetRepeatedUInt32(message, field, index) : r->GetUInt32(message, field), v.u32); break;
    case FieldDescriptor::CPPTYPE_UINT64: EXPECT_EQ(rep ? r->GetRepeatedUInt64(message, field, index) : r->GetUInt64(message, field), v.u64); break;
    case FieldDescriptor::CPPTYPE_FLOAT: EXPECT_EQ(rep ? r->GetRepeatedFloat(message, field, index) : r->GetFloat(message, field), v.f); break;
    case FieldDescriptor::CPPTYPE_DOUBLE: EXPECT_EQ(rep ? r->GetRepeatedDouble(message, field, index) : r->GetDouble(message, field), v.d); break;
    case FieldDescriptor::CPPTYPE_BOOL: EXPECT_EQ(rep ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field), v.b); break;
    case FieldDescriptor::CPPTYPE_STRING:
      EXPECT_EQ(rep ? r->GetRepeatedString(message, field, index) : r->GetString(message, field), v.s);
      EXPECT_EQ(rep ? r->GetRepeatedStringReference(message, field, index, &scratch)
                    : r->GetStringReference(message, field, &scratch),
                v.s);
      EXPECT_EQ(scratch, "untouched");
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const EnumValueDescriptor* last = field->enum_type()->value(field->enum_type()->value_count() - 1);
      EXPECT_EQ(rep ? r->GetRepeatedEnum(message, field, index) : r->GetEnum(message, field), last);
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const Message& sub = rep ? r->GetRepeatedMessage(message, field, index) : r->GetMessage(message, field);
      EXPECT_EQ(sub.GetDescriptor(), field->message_type());
      // SetSample left the sub-message empty, so its size is 0.
      EXPECT_EQ(sub.ByteSize(), 0);
      break;
    }
  }
}

// What the generated serialiser must have written for one sample value.
void ExpectSampleEncoded(const FieldDescriptor* field, const UnknownField& seen, const Sample& v) {
  EXPECT_EQ(seen.number(), field->number());
  uint32_t f32;
  uint64_t f64;
  switch (field->type()) {
    // int32 is sign-extended to 64 bits before varint encoding, hence the cast through int64_t: -7
    // reads back as 2 to the 64th minus 7.
    case FieldDescriptor::TYPE_INT32: EXPECT_EQ(seen.varint(), static_cast<uint64_t>(static_cast<int64_t>(v.i32))); break;
    // For -7 the zigzag value is 13.
    case FieldDescriptor::TYPE_SINT32: EXPECT_EQ(seen.varint(), ZigZag(v.i32)); break;
    case FieldDescriptor::TYPE_SFIXED32: EXPECT_EQ(seen.fixed32(), static_cast<uint32_t>(v.i32)); break;
    case FieldDescriptor::TYPE_INT64: EXPECT_EQ(seen.varint(), static_cast<uint64_t>(v.i64)); break;
    case FieldDescriptor::TYPE_SINT64: EXPECT_EQ(seen.varint(), ZigZag(v.i64)); break;
    case FieldDescriptor::TYPE_SFIXED64: EXPECT_EQ(seen.fixed64(), static_cast<uint64_t>(v.i64)); break;
    case FieldDescriptor::TYPE_UINT32: EXPECT_EQ(seen.varint(), v.u32); break;
    case FieldDescriptor::TYPE_FIXED32: EXPECT_EQ(seen.fixed32(), v.u32); break;
    case FieldDescriptor::TYPE_UINT64: EXPECT_EQ(seen.varint(), v.u64); break;
    case FieldDescriptor::TYPE_FIXED64: EXPECT_EQ(seen.fixed64(), v.u64); break;
    // Floats are written as their raw bits; memcpy copies the bit pattern so the comparison is
    // exact.
    case FieldDescriptor::TYPE_FLOAT: memcpy(&f32, &v.f, 4); EXPECT_EQ(seen.fixed32(), f32); break;
    case FieldDescriptor::TYPE_DOUBLE: memcpy(&f64, &v.d, 8); EXPECT_EQ(seen.fixed64(), f64); break;
    // true is written as varint 1.
    case FieldDescriptor::TYPE_BOOL: EXPECT_EQ(seen.varint(), 1u); break;
    case FieldDescriptor::TYPE_ENUM:
      EXPECT_EQ(seen.varint(), static_cast<uint64_t>(static_cast<int64_t>(
                                   field->enum_type()->value(field->enum_type()->value_count() - 1)->number())));
      break;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES: EXPECT_EQ(seen.length_delimited(), v.s); break;
    // An empty sub-message has a zero-length payload; an empty group has no fields.
    case FieldDescriptor::TYPE_MESSAGE: EXPECT_EQ(seen.length_delimited(), ""); break;
    case FieldDescriptor::TYPE_GROUP: EXPECT_EQ(seen.group().field_count(), 0); break;
  }
}

// Reflection writes where the generated accessors read: a value set through
// reflection comes out of the generated serialiser as exactly that field
// with exactly that value, reads back through reflection, and clears away.
TEST(ReflectionTest, EveryFieldOfEveryClassAgreesWithGeneratedCode) {
  MessageFactory* factory = MessageFactory::generated_factory();
  Sample v;
  int fields_checked = 0;
  for (const Descriptor* type : AllMessageTypes()) {
    const Message* prototype = factory->GetPrototype(type);
    ASSERT_NE(prototype, nullptr);
    for (int i = 0; i < type->field_count(); i++) {
      const FieldDescriptor* field = type->field(i);
      SCOPED_TRACE(field->full_name());
      std::unique_ptr<Message> message(prototype->New());
      const Reflection* r = message->GetReflection();

      // Repeated fields get two elements, so the index argument and element order are exercised;
      // singular fields get one value.
      const int count = field->is_repeated() ? 2 : 1;
      for (int j = 0; j < count; j++) SetSample(message.get(), field, v);
      if (field->is_repeated()) {
        EXPECT_EQ(r->FieldSize(*message, field), 2);
      } else {
        EXPECT_TRUE(r->HasField(*message, field));
      }
      for (int j = 0; j < count; j++) ExpectSampleRead(*message, field, j, v);

      std::vector<const FieldDescriptor*> listed;
      r->ListFields(*message, &listed);
      // Exactly this field is listed, so setting one field must not mark any other field as
      // present.
      EXPECT_EQ(listed, std::vector<const FieldDescriptor*>{field});

      UnknownFieldSet seen;
      // Parsing into an UnknownFieldSet shows the raw fields the generated serialiser wrote,
      // without using the schema.
      ASSERT_TRUE(seen.ParseFromString(message->SerializePartialAsString()));
      ASSERT_EQ(seen.field_count(), count);
      for (int j = 0; j < count; j++) ExpectSampleEncoded(field, seen.field(j), v);

      // The generated parser fills what reflection reads.
      std::unique_ptr<Message> parsed(prototype->New());
      // A round trip through the generated parser shows that generated code fills the storage
      // reflection reads.
      ASSERT_TRUE(parsed->ParsePartialFromString(message->SerializePartialAsString()));
      for (int j = 0; j < count; j++) ExpectSampleRead(*parsed, field, j, v);

      r->ClearField(message.get(), field);
      if (field->is_repeated()) {
        EXPECT_EQ(r->FieldSize(*message, field), 0);
      } else {
        EXPECT_FALSE(r->HasField(*message, field));
      }
      // Once the field is cleared, nothing is written and nothing is listed.
      EXPECT_EQ(message->ByteSize(), 0);
      // The vector is reused, so the test expects ListFields to replace the earlier entry instead
      // of appending to it.
      r->ListFields(*message, &listed);
      EXPECT_TRUE(listed.empty());
      ++fields_checked;
    }
  }
  // A floor, so a listing that lost most types would fail instead of passing with little checked.
  EXPECT_GT(fields_checked, 500);
}

// Unset fields read their schema defaults; the default instance lists
// nothing and a string set through reflection never writes the shared
// default string.
TEST(ReflectionTest, DefaultsAndSharedDefaultStrings) {
  wpz::TrackSortOrder order;
  const Reflection* r = order.GetReflection();
  const FieldDescriptor* descending = order.GetDescriptor()->FindFieldByName("descending");
  ASSERT_NE(descending, nullptr);
  // While the field is unset it reads true with HasField false, so true is its schema default.
  // After ClearField it reads true again.
  EXPECT_TRUE(r->GetBool(order, descending));
  EXPECT_FALSE(r->HasField(order, descending));
  r->SetBool(&order, descending, false);
  EXPECT_FALSE(order.descending());
  r->ClearField(&order, descending);
  EXPECT_TRUE(order.descending());
  EXPECT_FALSE(r->HasField(order, descending));

  for (const Descriptor* type : AllMessageTypes()) {
    const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
    std::vector<const FieldDescriptor*> listed;
    prototype->GetReflection()->ListFields(*prototype, &listed);
    EXPECT_TRUE(listed.empty()) << type->full_name();
    for (int i = 0; i < type->field_count(); i++) {
      const FieldDescriptor* field = type->field(i);
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_STRING || field->is_repeated()) continue;
      std::unique_ptr<Message> message(prototype->New());
      const Reflection* mr = message->GetReflection();
      // Read from the prototype before any set, so the checks below can show that setting a
      // message's string never changes the shared default.
      const std::string before = mr->GetString(*prototype, field);
      mr->SetString(message.get(), field, "first");
      // The address of the message's own string after the first set. The second set and the clear
      // must reuse it rather than allocate again or point at the default.
      const std::string* owned = &mr->GetStringReference(*message, field, nullptr);
      mr->SetString(message.get(), field, "second");
      EXPECT_EQ(&mr->GetStringReference(*message, field, nullptr), owned);
      EXPECT_EQ(mr->GetString(*prototype, field), before);
      mr->ClearField(message.get(), field);
      // After the clear, the value is the field's default, or empty if it has none, while the
      // storage at owned is kept.
      EXPECT_EQ(mr->GetString(*message, field),
                field->has_default_value() ? field->default_value_string() : "");
      EXPECT_EQ(&mr->GetStringReference(*message, field, nullptr), owned);
    }
  }
}

TEST(ReflectionTest, SubMessagesAreCreatedOnceAndKeptWhenCleared) {
  wpz::TrackSample sample;
  const Reflection* r = sample.GetReflection();
  const FieldDescriptor* track = sample.GetDescriptor()->FindFieldByName("track");
  ASSERT_NE(track, nullptr);
  // Unset, GetMessage returns the Track default instance itself.
  EXPECT_EQ(&r->GetMessage(sample, track), &wpz::Track::default_instance());
  // MutableMessage allocates once and marks the field present. Later calls, and the generated
  // mutable_track, return the same object.
  Message* created = r->MutableMessage(&sample, track);
  EXPECT_NE(created, &wpz::Track::default_instance());
  EXPECT_TRUE(r->HasField(sample, track));
  EXPECT_EQ(r->MutableMessage(&sample, track), created);
  EXPECT_EQ(created, sample.mutable_track());
  sample.mutable_track()->set_title("x");
  // ClearField clears the has-bit and the object's contents but keeps the object. GetMessage then
  // returns that cleared object instead of the default instance.
  r->ClearField(&sample, track);
  EXPECT_FALSE(sample.has_track());
  EXPECT_EQ(&r->GetMessage(sample, track), created);
  EXPECT_FALSE(sample.track().has_title());
}

TEST(ReflectionTest, RepeatedElementsAreReusedAfterClearAndRemoveLast) {
  wpz::UploadMetadataRequest request;
  const Reflection* r = request.GetReflection();
  const FieldDescriptor* tracks = request.GetDescriptor()->FindFieldByName("track");
  ASSERT_NE(tracks, nullptr);
  std::vector<Message*> first;
  // Three elements; their addresses are kept to check reuse.
  for (int i = 0; i < 3; i++) first.push_back(r->AddMessage(&request, tracks));
  request.mutable_track(1)->set_title("kept?");
  // ClearField on a repeated message field sets the size to 0 but keeps the elements. Each
  // AddMessage then hands back the next one in order, with its contents cleared, including the
  // title set on element 1.
  r->ClearField(&request, tracks);
  EXPECT_EQ(r->FieldSize(request, tracks), 0);
  for (int i = 0; i < 3; i++) {
    Message* again = r->AddMessage(&request, tracks);
    EXPECT_EQ(again, first[i]);
    EXPECT_EQ(again->ByteSize(), 0);
  }
  // RemoveLast also keeps the removed element, and the next AddMessage returns it.
  r->RemoveLast(&request, tracks);
  EXPECT_EQ(r->FieldSize(request, tracks), 2);
  EXPECT_EQ(r->AddMessage(&request, tracks), first[2]);

  wpz::UploadMetadataResponse response;
  r = response.GetReflection();
  const FieldDescriptor* ids = response.GetDescriptor()->FindFieldByName("upload_id");
  ASSERT_NE(ids, nullptr);
  r->AddString(&response, ids, "a");
  r->AddString(&response, ids, "b");
  const std::string* b = &r->GetRepeatedStringReference(response, ids, 1, nullptr);
  // Swap exchanges the string objects, not their contents, so the object holding b moves to index
  // 0 at the same address.
  r->Swap(&response, ids, 0, 1);
  EXPECT_EQ(r->GetRepeatedString(response, ids, 0), "b");
  EXPECT_EQ(&r->GetRepeatedStringReference(response, ids, 0, nullptr), b);
  // After the clear, AddString reuses that same object, now holding c.
  r->ClearField(&response, ids);
  r->AddString(&response, ids, "c");
  EXPECT_EQ(&r->GetRepeatedStringReference(response, ids, 0, nullptr), b);
  EXPECT_EQ(response.upload_id(0), "c");
}

TEST(ReflectionTest, ListFieldsIsInNumberOrderAndSwapExchangesEverything) {
  Filler filler(7);
  for (const Descriptor* type : AllMessageTypes()) {
    const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
    std::unique_ptr<Message> a(prototype->New());
    std::unique_ptr<Message> b(prototype->New());
    filler.Fill(a.get());
    // An unknown field checks that Swap moves unknown fields along with the known ones.
    a->GetReflection()->MutableUnknownFields(a.get())->AddVarint(1999, 3);
    const std::string a_bytes = a->SerializePartialAsString();
    const int a_cached = a->GetCachedSize();

    std::vector<const FieldDescriptor*> listed;
    a->GetReflection()->ListFields(*a, &listed);
    // ListFields returns fields in strictly increasing number order, whatever Filler happened to
    // set.
    for (size_t i = 1; i < listed.size(); i++) {
      EXPECT_LT(listed[i - 1]->number(), listed[i]->number()) << type->full_name();
    }

    // Caches b's size, which is 0, so the cached-size check below compares a real cached value.
    b->ByteSize();
    // Swap exchanges every field and the unknown fields: b now writes a's bytes and a writes
    // nothing.
    a->GetReflection()->Swap(a.get(), b.get());
    // Cached sizes stay with their objects.
    EXPECT_EQ(a->GetCachedSize(), a_cached);
    EXPECT_EQ(b->GetCachedSize(), 0);
    EXPECT_EQ(b->SerializePartialAsString(), a_bytes) << type->full_name();
    EXPECT_EQ(a->SerializePartialAsString(), "") << type->full_name();
    EXPECT_EQ(b->GetReflection()->GetUnknownFields(*b).field_count(), 1);
    // Swapping a message with itself must leave it unchanged.
    b->GetReflection()->Swap(b.get(), b.get());
    EXPECT_EQ(b->SerializePartialAsString(), a_bytes);
  }
}

TEST(ReflectionTest, SpaceUsedCountsHeapArraysOnlyOnceTheyLeaveTheInlineSpace) {
  wpz::UploadMetadataRequest request;
  const int empty = request.SpaceUsed();
  // An empty message uses exactly its own size, with no heap memory.
  EXPECT_EQ(empty, static_cast<int>(sizeof(request)));
  request.set_uploader_id(std::string(100, 'x'));
  // A 100-character string lives on the heap, so SpaceUsed adds at least the string object and its
  // characters.
  EXPECT_GE(request.SpaceUsed(), empty + static_cast<int>(sizeof(std::string)) + 100);
  // A two-character string fits inside the string object, so nothing beyond it is counted. A
  // 64-character string is counted by its capacity.
  EXPECT_EQ(korvane::wyreform::internal::StringSpaceUsedExcludingSelf(std::string("ab")), 0);
  std::string heap(64, 'y');
  EXPECT_EQ(korvane::wyreform::internal::StringSpaceUsedExcludingSelf(heap),
            static_cast<int>(heap.capacity()));
}

// A function-local static, so the plain-function log handler has somewhere to store what it
// captures.
std::vector<std::string>& LoggedErrors() {
  static std::vector<std::string> errors;
  return errors;
}

// Keeps the text of messages at error level or above; file and line are dropped.
void CaptureErrors(korvane::wyreform::LogLevel level, const char*, int, const std::string& text) {
  if (level >= korvane::wyreform::LOGLEVEL_ERROR) LoggedErrors().push_back(text);
}

// Generated setters of the service schemas store any number, so a number
// the enum does not define reaches reflection: it is reported, not fatal,
// and travels through merge and serialisation unchanged.
TEST(ReflectionTest, EnumNumberOutsideItsEnumFailsSoft) {
  wpz::Track track;
  // The generated setter stores 99 even though the enum has no value for it.
  track.set_content_type(static_cast<wpz::Track_ContentType>(99));
  const Reflection* r = track.GetReflection();
  const FieldDescriptor* field = track.GetDescriptor()->FindFieldByName("content_type");
  ASSERT_NE(field, nullptr);

  std::vector<std::string>& logged = LoggedErrors();
  logged.clear();
  // The handler is installed only around GetEnum and is then restored, so the one captured error
  // comes from that call.
  korvane::wyreform::LogHandler* previous = korvane::wyreform::SetLogHandler(&CaptureErrors);
  // No descriptor exists for 99, so GetEnum logs an error and returns nullptr, while GetEnumValue
  // still returns the raw number.
  EXPECT_EQ(r->GetEnum(track, field), nullptr);
  korvane::wyreform::SetLogHandler(previous);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("99"), std::string::npos);
  EXPECT_EQ(r->GetEnumValue(track, field), 99);

  wpz::Track copy;
  // The reflective copy keeps the raw number, and the reflective serialiser writes the same bytes
  // as generated code.
  korvane::wyreform::internal::ReflectionOps::Copy(track, &copy);
  EXPECT_EQ(static_cast<int>(copy.content_type()), 99);
  EXPECT_EQ(reflection_test::ReflectiveBytes(track), track.SerializePartialAsString());
}

// Misuse stops the process with the report naming method, type, field and
// problem.
std::string UsageError(const std::string& method, const std::string& type,
                       const std::string& field, const std::string& problem) {
  // The literal text of the report: one line each for method, message type, field and problem,
  // each with an aligned label.
  return Literal("Wyreform reflection usage error:\n  Method      : korvane::wyreform::Reflection::" +
                 method + "\n  Message type: " + type + "\n  Field       : " + field +
                 "\n  Problem     : " + problem);
}

TEST(ReflectionDeathTest, MisuseAbortsWithTheUsageReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  wpz::UploadMetadataRequest request;
  const Reflection* r = request.GetReflection();
  const FieldDescriptor* tracks = request.GetDescriptor()->FindFieldByName("track");
  const FieldDescriptor* uploader = request.GetDescriptor()->FindFieldByName("uploader_id");
  const std::string type = "wireless_pellis_zephrin.UploadMetadataRequest";

  // Each misuse is reported with its method, type, field and the specific problem.
  EXPECT_DEATH(r->HasField(request, tracks),
               UsageError("HasField", type, tracks->full_name(),
                          "Field is repeated; the method requires a singular field."));
  EXPECT_DEATH(r->FieldSize(request, uploader),
               UsageError("FieldSize", type, uploader->full_name(),
                          "Field is singular; the method requires a repeated field."));
  EXPECT_DEATH(r->GetInt32(request, uploader),
               UsageError("GetInt32", type, uploader->full_name(),
                          "Field is not the right type for this message:\n    Expected  : "
                          "CPPTYPE_INT32\n    Field type: CPPTYPE_STRING"));

  // A field of another type is reported first, even when label and type
  // are wrong too.
  const FieldDescriptor* foreign = wpz::Track::descriptor()->FindFieldByName("title");
  EXPECT_DEATH(r->GetRepeatedInt64(request, foreign, 0),
               UsageError("GetRepeatedInt64", type, foreign->full_name(),
                          "Field does not match message type."));

  wpz::Track track;
  const FieldDescriptor* content_type = track.GetDescriptor()->FindFieldByName("content_type");
  const EnumValueDescriptor* other_enum =
      wpz::Playlist::descriptor()->FindFieldByName("playlist_type")->enum_type()->value(0);
  // A value from Playlist's enum passed for Track's content_type: the report names both enum
  // types.
  EXPECT_DEATH(track.GetReflection()->SetEnum(&track, content_type, other_enum),
               UsageError("SetEnum", "wireless_pellis_zephrin.Track", content_type->full_name(),
                          "Enum value did not match field type:\n    Expected  : " +
                              content_type->enum_type()->full_name() +
                              "\n    Actual    : " + other_enum->full_name()));

  // RemoveLast on an empty repeated field trips the size check.
  EXPECT_DEATH(r->RemoveLast(&request, tracks), Literal("CHECK failed: (current_size_) > (0): "));
  // Index 0 of an empty field fails the bounds check. It is matched as a pattern rather than
  // through Literal, since only parts of the text are fixed.
  EXPECT_DEATH(r->GetRepeatedMessage(request, tracks, 0), "CHECK failed: .*index.* < .*size");
}

TEST(ReflectionDeathTest, SwapNeedsTheExactClassOfTheReflection) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  wpz::Track track;
  wpz::Playlist playlist;
  // Swap requires both messages to use this exact reflection object, so a message of another class
  // is refused.
  EXPECT_DEATH(track.GetReflection()->Swap(&track, &playlist),
               Literal("CHECK failed: (message2->GetReflection()) == (this): Second argument to "
                       "Swap() (of type \"wireless_pellis_zephrin.Playlist\") is not compatible "
                       "with this reflection object (which is for type "
                       "\"wireless_pellis_zephrin.Track\").  Note that the exact same class is "
                       "required; not just the same descriptor."));
  // The same check applies to the first argument; only the start of the report is matched.
  EXPECT_DEATH(track.GetReflection()->Swap(&playlist, &track),
               Literal("First argument to Swap() (of type \"wireless_pellis_zephrin.Playlist\")"));
}

TEST(ReflectionTest, EnumNameHelpers) {
  const korvane::wyreform::EnumDescriptor* type =
      wpz::Track::descriptor()->FindFieldByName("content_type")->enum_type();
  int value = -1;
  // Name lookup is exact and case sensitive: FLAC gives 4, while flac fails and leaves value
  // untouched.
  EXPECT_TRUE(korvane::wyreform::internal::ParseEnumValueName(type, "FLAC", &value));
  EXPECT_EQ(value, 4);
  value = -1;
  EXPECT_FALSE(korvane::wyreform::internal::ParseEnumValueName(type, "flac", &value));
  EXPECT_EQ(value, -1);
  EXPECT_EQ(korvane::wyreform::internal::EnumValueName(type, 8), "ALAC");
  // A number with no value in the enum gives an empty name.
  EXPECT_EQ(korvane::wyreform::internal::EnumValueName(type, 99), "");
}

}  // namespace
