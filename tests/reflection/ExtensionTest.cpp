/*
 * Checks how reflection handles extensions added at run time. SetUp builds a schema file with
 * seven FileOptions extensions, numbered 50000 to 50006, into pool_. Ext finds an extension by its
 * qualified name, and Fill sets every extension through reflection along with the declared
 * java_package field. The tests read, list, clear and reuse extension values. They compare the
 * generated and reflective writers and parsers, both with and without an extension registry. They
 * also cover reflective merge and swap, and check that the generated types' reflection does not
 * look into pool_.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/reflection_ops.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format.h"
#include "messages/locker.pb.h"
#include "tests/reflection/MessageFill.h"

namespace {

using korvane::wyreform::Descriptor;
using korvane::wyreform::DescriptorPool;
using korvane::wyreform::FieldDescriptor;
using korvane::wyreform::FieldDescriptorProto;
using korvane::wyreform::FileDescriptorProto;
using korvane::wyreform::FileOptions;
using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using korvane::wyreform::Reflection;
using korvane::wyreform::internal::ReflectionOps;
using korvane::wyreform::internal::WireFormat;
using reflection_test::ReflectiveBytes;
namespace io = korvane::wyreform::io;

// No schema of the system declares an extension, so the tests declare
// extensions of the runtime's FileOptions (extension range 1000 and up) in a
// pool layered over the generated one: their containing type is the
// generated FileOptions, whose objects hold them in their extension set.
class ExtensionTest : public ::testing::Test {
 protected:
  // The file declares descriptor.proto as a dependency so that its extendee and type names can
  // resolve against the generated pool underneath.
  void SetUp() override {
    FileDescriptorProto file;
    file.set_name("extension_test.proto");
    file.set_package("extension_test");
    file.add_dependency("korvane/wyreform/descriptor.proto");
    // Add returns the new field proto, so callers can chain options or a type name onto it.
    Add(&file, "ext_int", 50000, FieldDescriptorProto::LABEL_OPTIONAL,
        FieldDescriptorProto::TYPE_INT32);
    Add(&file, "ext_packed", 50001, FieldDescriptorProto::LABEL_REPEATED,
        FieldDescriptorProto::TYPE_SINT64)
        ->mutable_options()
        ->set_packed(true);
    Add(&file, "ext_str", 50002, FieldDescriptorProto::LABEL_OPTIONAL,
        FieldDescriptorProto::TYPE_STRING);
    Add(&file, "ext_enum", 50003, FieldDescriptorProto::LABEL_OPTIONAL,
        FieldDescriptorProto::TYPE_ENUM)
        ->set_type_name(".korvane.wyreform.FieldDescriptorProto.Type");
    Add(&file, "ext_msg", 50004, FieldDescriptorProto::LABEL_OPTIONAL,
        FieldDescriptorProto::TYPE_MESSAGE)
        ->set_type_name(".korvane.wyreform.FileDescriptorProto");
    Add(&file, "ext_msgs", 50005, FieldDescriptorProto::LABEL_REPEATED,
        FieldDescriptorProto::TYPE_MESSAGE)
        ->set_type_name(".korvane.wyreform.FileDescriptorProto");
    Add(&file, "ext_strs", 50006, FieldDescriptorProto::LABEL_REPEATED,
        FieldDescriptorProto::TYPE_BYTES);
    // BuildFile returns null if any extension fails to resolve. The assertion then stops the test
    // before a lookup can return null.
    ASSERT_NE(pool_.BuildFile(file), nullptr);
  }

  static FieldDescriptorProto* Add(FileDescriptorProto* file, const char* name, int number,
                                   FieldDescriptorProto::Label label,
                                   FieldDescriptorProto::Type type) {
    FieldDescriptorProto* field = file->add_extension();
    field->set_name(name);
    field->set_number(number);
    field->set_label(label);
    field->set_type(type);
    // Every extension extends the runtime's FileOptions, inside its 1000-and-up range.
    field->set_extendee(".korvane.wyreform.FileOptions");
    return field;
  }

  const FieldDescriptor* Ext(const std::string& name) {
    // On a miss, EXPECT_NE reports the short name but lets the test continue with a null
    // descriptor.
    const FieldDescriptor* field = pool_.FindExtensionByName("extension_test." + name);
    EXPECT_NE(field, nullptr) << name;
    return field;
  }

  // Every extension set through reflection, plus a declared field.
  void Fill(FileOptions* options) {
    const Reflection* r = options->GetReflection();
    // java_package is the declared field number 1, which is why 1 leads the listed numbers.
    options->set_java_package("declared");
    r->SetInt32(options, Ext("ext_int"), -5);
    // The int literals are converted to int64_t. The values include a negative one for the sint64
    // encoding.
    for (int64_t v : {1, -2, 300}) r->AddInt64(options, Ext("ext_packed"), v);
    r->SetString(options, Ext("ext_str"), "text");
    r->SetEnum(options, Ext("ext_enum"),
               Ext("ext_enum")->enum_type()->FindValueByName("TYPE_BYTES"));
    Message* sub = r->MutableMessage(options, Ext("ext_msg"));
    static_cast<FileDescriptorProto*>(sub)->set_name("inner");
    static_cast<FileDescriptorProto*>(r->AddMessage(options, Ext("ext_msgs")))->set_name("a");
    static_cast<FileDescriptorProto*>(r->AddMessage(options, Ext("ext_msgs")))->set_name("b");
    // Passing the length explicitly keeps the embedded zero byte in the two-byte value.
    r->AddString(options, Ext("ext_strs"), std::string("\xFF\x00", 2));
  }

  // Layered over the generated pool, pool_ can resolve FileOptions and FileDescriptorProto while
  // keeping the test extensions out of the generated pool.
  DescriptorPool pool_{DescriptorPool::generated_pool()};
};

TEST_F(ExtensionTest, ReflectionReadsWritesAndListsExtensions) {
  FileOptions options;
  const Reflection* r = options.GetReflection();
  const FieldDescriptor* ext_msg = Ext("ext_msg");
  // Absent: defaults, and the factory's prototype for a message.
  EXPECT_FALSE(r->HasField(options, Ext("ext_int")));
  EXPECT_EQ(r->GetInt32(options, Ext("ext_int")), 0);
  // An unset message extension reads as the factory's default instance of FileDescriptorProto, not
  // as a new object.
  EXPECT_EQ(&r->GetMessage(options, ext_msg), &FileDescriptorProto::default_instance());
  EXPECT_EQ(r->FieldSize(options, Ext("ext_msgs")), 0);

  Fill(&options);
  EXPECT_TRUE(r->HasField(options, Ext("ext_int")));
  EXPECT_EQ(r->GetInt32(options, Ext("ext_int")), -5);
  ASSERT_EQ(r->FieldSize(options, Ext("ext_packed")), 3);
  EXPECT_EQ(r->GetRepeatedInt64(options, Ext("ext_packed"), 1), -2);
  EXPECT_EQ(r->GetString(options, Ext("ext_str")), "text");
  EXPECT_EQ(r->GetEnum(options, Ext("ext_enum"))->name(), "TYPE_BYTES");
  EXPECT_EQ(static_cast<const FileDescriptorProto&>(r->GetMessage(options, ext_msg)).name(),
            "inner");
  EXPECT_EQ(static_cast<const FileDescriptorProto&>(
                r->GetRepeatedMessage(options, Ext("ext_msgs"), 1))
                .name(),
            "b");

  std::vector<const FieldDescriptor*> listed;
  r->ListFields(options, &listed);
  std::vector<int> numbers;
  for (const FieldDescriptor* field : listed) numbers.push_back(field->number());
  // ListFields gives the declared field first and then each set extension, in number order.
  EXPECT_EQ(numbers, (std::vector<int>{1, 50000, 50001, 50002, 50003, 50004, 50005, 50006}));
  // SpaceUsed counts the extension storage on top of the object's own size.
  EXPECT_GT(options.SpaceUsed(), static_cast<int>(sizeof(options)));

  // Cleared extensions are not listed; their objects are reused.
  const Message* kept = &r->GetMessage(options, ext_msg);
  const Message* element = &r->GetRepeatedMessage(options, Ext("ext_msgs"), 0);
  r->ClearField(&options, ext_msg);
  r->ClearField(&options, Ext("ext_msgs"));
  r->ClearField(&options, Ext("ext_int"));
  EXPECT_FALSE(r->HasField(options, ext_msg));
  EXPECT_FALSE(r->HasField(options, Ext("ext_int")));
  r->ListFields(options, &listed);
  // Five fields remain out of eight: java_package, ext_packed, ext_str, ext_enum and ext_strs.
  EXPECT_EQ(listed.size(), 5u);
  EXPECT_EQ(r->MutableMessage(&options, ext_msg), kept);
  // Adding to the cleared repeated extension hands back the former first element. Its name is
  // emptied to "", as the next check shows.
  EXPECT_EQ(r->AddMessage(&options, Ext("ext_msgs")), element);
  EXPECT_EQ(static_cast<const FileDescriptorProto*>(element)->name(), "");
}

TEST_F(ExtensionTest, GeneratedAndReflectivePathsAgreeOnExtensionBytes) {
  FileOptions options;
  Fill(&options);
  // The generated writer puts extensions after the declared fields through
  // the extension set's array writer; the reflection path lists them.
  const std::string generated = options.SerializeAsString();
  // The reflective writer produces the same bytes as the generated one, packed run and embedded
  // zero byte included.
  EXPECT_EQ(ReflectiveBytes(options), generated);

  // With the pool, both parsers know the extensions.
  FileOptions through_generated;
  {
    io::CodedInputStream input(reinterpret_cast<const uint8_t*>(generated.data()),
                               static_cast<int>(generated.size()));
    // The registry lets the parser resolve numbers 50000 to 50006 to extensions in pool_ and build
    // their message values through the generated factory.
    input.SetExtensionRegistry(&pool_, MessageFactory::generated_factory());
    ASSERT_TRUE(through_generated.MergePartialFromCodedStream(&input));
  }
  // No unknown fields remain, so every extension was recognized.
  EXPECT_EQ(through_generated.GetReflection()->GetUnknownFields(through_generated).field_count(),
            0);
  EXPECT_EQ(through_generated.GetReflection()->GetInt32(through_generated, Ext("ext_int")), -5);
  EXPECT_EQ(through_generated.SerializeAsString(), generated);

  FileOptions through_reflection;
  {
    io::CodedInputStream input(reinterpret_cast<const uint8_t*>(generated.data()),
                               static_cast<int>(generated.size()));
    input.SetExtensionRegistry(&pool_, MessageFactory::generated_factory());
    ASSERT_TRUE(WireFormat::ParseAndMergePartial(&input, &through_reflection));
  }
  EXPECT_EQ(through_reflection.SerializeAsString(), generated);

  // Without it, they are unknown fields that are written back unchanged.
  FileOptions unaware;
  // Without a registry, each extension is kept as an unknown field. Serializing again still
  // returns the original bytes.
  ASSERT_TRUE(unaware.ParseFromString(generated));
  EXPECT_GT(unaware.GetReflection()->GetUnknownFields(unaware).field_count(), 0);
  EXPECT_EQ(unaware.SerializeAsString(), generated);
  FileOptions unaware_reflective;
  // The reflective parse and write of unknown fields also round-trip the bytes exactly.
  ASSERT_TRUE(reflection_test::ReflectiveParse(generated, &unaware_reflective));
  EXPECT_EQ(ReflectiveBytes(unaware_reflective), generated);
}

TEST_F(ExtensionTest, MergeAndSwapCarryExtensions) {
  FileOptions from;
  Fill(&from);
  FileOptions to;
  ReflectionOps::Merge(from, &to);
  // Merging twice appends repeated values: ext_packed grows from 3 to 6 and ext_msgs from 2 to 4.
  // Singular values such as ext_str are simply set again.
  ReflectionOps::Merge(from, &to);
  const Reflection* r = to.GetReflection();
  EXPECT_EQ(r->FieldSize(to, Ext("ext_packed")), 6);
  EXPECT_EQ(r->FieldSize(to, Ext("ext_msgs")), 4);
  EXPECT_EQ(r->GetString(to, Ext("ext_str")), "text");

  FileOptions other;
  // The swap moves the extension set as a whole, leaving to with no extensions.
  r->Swap(&to, &other);
  EXPECT_EQ(r->FieldSize(other, Ext("ext_packed")), 6);
  EXPECT_EQ(r->FieldSize(to, Ext("ext_packed")), 0);
  EXPECT_FALSE(r->HasField(to, Ext("ext_int")));
}

TEST_F(ExtensionTest, KnownExtensionsComeFromTheReflectionPool) {
  const Reflection* r = FileOptions::default_instance().GetReflection();
  // The generated types' reflection searches the generated pool only.
  EXPECT_EQ(r->FindKnownExtensionByNumber(50000), nullptr);
  EXPECT_EQ(r->FindKnownExtensionByName("extension_test.ext_int"), nullptr);
  // A type without extension ranges has none to find.
  const Reflection* track = wireless_pellis_zephrin::Track::default_instance().GetReflection();
  EXPECT_EQ(track->FindKnownExtensionByNumber(1000), nullptr);
  EXPECT_EQ(track->FindKnownExtensionByName("extension_test.ext_int"), nullptr);
}

}  // namespace
