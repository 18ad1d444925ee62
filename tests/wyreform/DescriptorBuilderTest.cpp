// The builder: validation texts and locations, rollback of failed builds,
// default values, stylised names, and resistance to mangled input.
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/descriptor_database.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/WyreformLogCapture.h"
#include "tests/wyreform/DescriptorTestUtil.h"

using namespace korvane::wyreform;
using namespace descriptor_test;

namespace {

// Drives DescriptorPool builds from hand-assembled FileDescriptorProto messages and checks the
// outcome. Each invalid file must yield an exact error text, one line per problem in the form
// file:element:location: message. It must also leave the pool able to accept a valid file that
// reuses the same file name and symbol. AddBaseFiles seeds each pool with the dependencies the
// cases import or clash with, and Errors wraps BuildFileCollectingErrors so that a null result and
// a non-empty error text are always checked together. The remaining tests cover name resolution,
// rebuilding a file, logging without a collector, import cycles loaded from a database, default
// values, stylised field names, random corruption of an encoded schema, and pools that allow
// unknown dependencies.
const FieldDescriptor::Label kOptional = FieldDescriptor::LABEL_OPTIONAL;
const FieldDescriptor::Label kRepeated = FieldDescriptor::LABEL_REPEATED;

// Gives a pool "bar.proto" (package pkg: message Other, enum Color),
// "lite.proto" (a lite file with message LiteMessage) and "ext.proto"
// (extension extpkg.x = 150 of pkg.Other).
void AddBaseFiles(DescriptorPool* pool) {
  FileDescriptorProto bar = MakeFile("bar.proto", "pkg");
  DescriptorProto* other = AddMessage(&bar, "Other");
  AddField(other, "id", 1, kOptional, FieldDescriptor::TYPE_INT32);
  // The range 100 to 200 holds ext.proto's extension number 150 and the 160 used by the
  // duplicate-extension case, but not the 5 used by the out-of-range case.
  AddExtensionRange(other, 100, 200);
  AddEnumValue(AddEnum(&bar, "Color"), "RED", 0);
  // ASSERT_* in a void helper returns only from the helper, so a failed base build skips the later
  // base files while the calling test keeps running.
  ASSERT_NE(nullptr, pool->BuildFile(bar));

  FileDescriptorProto lite = MakeFile("lite.proto", "litepkg");
  // lite.proto is marked LITE_RUNTIME so that a non-lite foo.proto importing it triggers the
  // lite-import error.
  lite.mutable_options()->set_optimize_for(FileOptions_OptimizeMode_LITE_RUNTIME);
  AddMessage(&lite, "LiteMessage");
  ASSERT_NE(nullptr, pool->BuildFile(lite));

  FileDescriptorProto ext = MakeFile("ext.proto", "extpkg");
  // ext.proto must import bar.proto to extend pkg.Other; the leading dot in the extendee makes the
  // name resolve from the root.
  ext.add_dependency("bar.proto");
  AddExtension(&ext, ".pkg.Other", "x", 150, kOptional, FieldDescriptor::TYPE_INT32);
  ASSERT_NE(nullptr, pool->BuildFile(ext));
}

// Builds the file and returns the error lines (empty on success).
std::string Errors(DescriptorPool* pool, const FileDescriptorProto& file) {
  ErrorLines errors;
  const FileDescriptor* result = pool->BuildFileCollectingErrors(file, &errors);
  // A null result with no error text, or a built file that still reported errors, fails here as
  // well as at the caller's comparison.
  EXPECT_EQ(result == nullptr, !errors.text.empty()) << errors.text;
  return errors.text;
}

// Each test gets a fresh pool already holding the base files.
class BuilderFixture : public ::testing::Test {
 protected:
  void SetUp() override { AddBaseFiles(&pool_); }
  // The global qualifier selects the free helper; unqualified, the name inside the class would
  // find this member and recurse.
  std::string Errors(const FileDescriptorProto& file) { return ::Errors(&pool_, file); }

  DescriptorPool pool_;
};

// One table row: title labels failures through SCOPED_TRACE, and expected is the complete error
// text with its line order.
struct InvalidFileCase {
  const char* title;
  std::function<void(FileDescriptorProto*)> edit;  // applied to foo.proto, package pkg
  std::string expected;
};

TEST(DescriptorBuilder, InvalidFilesGiveTheirErrorTextsAndLocationsAndLeaveThePoolUnchanged) {
  const std::vector<InvalidFileCase> cases = {
      {"first reserved number",
       [](FileDescriptorProto* f) { AddField(AddMessage(f, "M"), "f", 19000, kOptional, FieldDescriptor::TYPE_INT32); },
       "foo.proto:pkg.M.f:NUMBER: Field numbers 19000 through 19999 are reserved for the "
       "wyreform library implementation.\n"},
      {"last reserved number",
       [](FileDescriptorProto* f) { AddField(AddMessage(f, "M"), "f", 19999, kOptional, FieldDescriptor::TYPE_INT32); },
       "foo.proto:pkg.M.f:NUMBER: Field numbers 19000 through 19999 are reserved for the "
       "wyreform library implementation.\n"},
      {"number above the maximum",
       [](FileDescriptorProto* f) { AddField(AddMessage(f, "M"), "f", 536870912, kOptional, FieldDescriptor::TYPE_INT32); },
       "foo.proto:pkg.M.f:NUMBER: Field numbers cannot be greater than 536870911.\n"},
      {"number zero",
       [](FileDescriptorProto* f) { AddField(AddMessage(f, "M"), "f", 0, kOptional, FieldDescriptor::TYPE_INT32); },
       "foo.proto:pkg.M.f:NUMBER: Field numbers must be positive integers.\n"},
      {"import listed twice",
       [](FileDescriptorProto* f) {
         f->add_dependency("bar.proto");
         f->add_dependency("bar.proto");
       },
       "foo.proto:foo.proto:OTHER: Import \"bar.proto\" was listed twice.\n"},
      {"import not loaded",
       [](FileDescriptorProto* f) { f->add_dependency("missing.proto"); },
       "foo.proto:foo.proto:OTHER: Import \"missing.proto\" has not been loaded.\n"},
      {"symbol defined twice in the file",
       [](FileDescriptorProto* f) {
         AddMessage(f, "M");
         AddMessage(f, "M");
       },
       "foo.proto:pkg.M:NAME: \"M\" is already defined in \"pkg\".\n"},
      {"symbol defined twice without package",
       [](FileDescriptorProto* f) {
         // Without a package, the message and the enum share the global scope, so the error drops
         // the "in" clause.
         f->clear_package();
         AddMessage(f, "M");
         AddEnumValue(AddEnum(f, "M"), "V", 0);
       },
       "foo.proto:M:NAME: \"M\" is already defined.\n"},
      {"symbol defined in another file",
       [](FileDescriptorProto* f) { AddMessage(f, "Other"); },
       "foo.proto:pkg.Other:NAME: \"pkg.Other\" is already defined in file \"bar.proto\".\n"},
      {"package clashes with a message",
       [](FileDescriptorProto* f) { f->set_package("pkg.Other"); },
       "foo.proto:pkg.Other:NAME: \"pkg.Other\" is already defined (as something other than a "
       "package) in file \"bar.proto\".\n"},
      {"unknown type",
       [](FileDescriptorProto* f) { AddTypedField(AddMessage(f, "M"), "f", 1, kOptional, "Nope"); },
       "foo.proto:pkg.M.f:TYPE: \"Nope\" is not defined.\n"},
      {"type of a file that is not imported",
       [](FileDescriptorProto* f) { AddTypedField(AddMessage(f, "M"), "f", 1, kOptional, "Other"); },
       "foo.proto:pkg.M.f:TYPE: \"pkg.Other\" seems to be defined in \"bar.proto\", which is not "
       "imported by \"foo.proto\".  To use it here, please add the necessary import.\n"},
      {"enum values are siblings of their type",
       [](FileDescriptorProto* f) {
         // Both enums define RED inside M, and because enum values are siblings of their type, the
         // second RED clashes in pkg.M and a note line follows.
         DescriptorProto* m = AddMessage(f, "M");
         AddEnumValue(AddEnum(m, "Light"), "RED", 0);
         AddEnumValue(AddEnum(m, "Paint"), "RED", 0);
       },
       "foo.proto:pkg.M.RED:NAME: \"RED\" is already defined in \"pkg.M\".\n"
       "foo.proto:pkg.M.RED:NAME: Note that enum values use C++ scoping rules, meaning that "
       "enum values are siblings of their type, not children of it.  Therefore, \"RED\" must be "
       "unique within \"pkg.M\", not just within \"Paint\".\n"},
      {"enum values at global scope",
       [](FileDescriptorProto* f) {
         // The same clash with no package makes the note speak of the global scope.
         f->clear_package();
         AddEnumValue(AddEnum(f, "Light"), "RED", 0);
         AddEnumValue(AddEnum(f, "Paint"), "RED", 0);
       },
       "foo.proto:RED:NAME: \"RED\" is already defined.\n"
       "foo.proto:RED:NAME: Note that enum values use C++ scoping rules, meaning that enum values "
       "are siblings of their type, not children of it.  Therefore, \"RED\" must be unique within "
       "the global scope, not just within \"Paint\".\n"},
      {"empty extension range",
       [](FileDescriptorProto* f) { AddExtensionRange(AddMessage(f, "M"), 5, 5); },
       "foo.proto:pkg.M:NUMBER: Extension range end number must be greater than start number.\n"},
      {"extension range out of bounds at both ends",
       [](FileDescriptorProto* f) { AddExtensionRange(AddMessage(f, "M"), 0, 536870913); },
       "foo.proto:pkg.M:NUMBER: Extension numbers must be positive integers.\n"
       "foo.proto:pkg.M:NUMBER: Extension numbers cannot be greater than 536870911.\n"},
      {"extension range holding a field",
       [](FileDescriptorProto* f) {
         // Ranges are end-exclusive, so the range 1 to 10 is printed as 1 to 9 and field 5 lies
         // inside it.
         DescriptorProto* m = AddMessage(f, "M");
         AddField(m, "f", 5, kOptional, FieldDescriptor::TYPE_INT32);
         AddExtensionRange(m, 1, 10);
       },
       "foo.proto:pkg.M.f:NUMBER: Extension range 1 to 9 includes field \"f\" (5).\n"},
      {"overlapping extension ranges",
       [](FileDescriptorProto* f) {
         // The ranges [10,20) and [15,30) are printed as 10 to 19 and 15 to 29, and the second is
         // reported as overlapping the first.
         DescriptorProto* m = AddMessage(f, "M");
         AddExtensionRange(m, 10, 20);
         AddExtensionRange(m, 15, 30);
       },
       "foo.proto:pkg.M:NUMBER: Extension range 15 to 29 overlaps with already-defined range 10 "
       "to 19.\n"},
      {"two invalid characters",
       [](FileDescriptorProto* f) { AddMessage(f, "a-b-c"); },
       "foo.proto:pkg.a-b-c:NAME: \"a-b-c\" is not a valid identifier.\n"
       "foo.proto:pkg.a-b-c:NAME: \"a-b-c\" is not a valid identifier.\n"},
      {"missing name",
       [](FileDescriptorProto* f) { AddMessage(f, ""); },
       "foo.proto:pkg.:NAME: Missing name.\n"},
      {"field number used twice",
       [](FileDescriptorProto* f) {
         DescriptorProto* m = AddMessage(f, "M");
         AddField(m, "a", 1, kOptional, FieldDescriptor::TYPE_INT32);
         AddField(m, "b", 1, kOptional, FieldDescriptor::TYPE_INT32);
       },
       "foo.proto:pkg.M.b:NUMBER: Field number 1 has already been used in \"pkg.M\" by field "
       "\"a\".\n"},
      {"extension number used twice",
       [](FileDescriptorProto* f) {
         // Top-level extensions are named in the file's package (pkg.x, pkg.y); both claim 160
         // within Other's range of 100 to 199.
         f->add_dependency("bar.proto");
         AddExtension(f, ".pkg.Other", "x", 160, kOptional, FieldDescriptor::TYPE_INT32);
         AddExtension(f, ".pkg.Other", "y", 160, kOptional, FieldDescriptor::TYPE_INT32);
       },
       "foo.proto:pkg.y:NUMBER: Extension number 160 has already been used in \"pkg.Other\" by "
       "extension \"pkg.x\".\n"},
      {"extension number used by another file",
       [](FileDescriptorProto* f) {
         // ext.proto already holds 150 for pkg.Other in this pool, so the clash names extpkg.x
         // from that file.
         f->add_dependency("bar.proto");
         f->add_dependency("ext.proto");
         AddExtension(f, ".pkg.Other", "y", 150, kOptional, FieldDescriptor::TYPE_INT32);
       },
       "foo.proto:pkg.y:NUMBER: Extension number 150 has already been used in \"pkg.Other\" by "
       "extension \"extpkg.x\".\n"},
      {"extension outside the ranges",
       [](FileDescriptorProto* f) {
         f->add_dependency("bar.proto");
         // The relative extendee Other resolves through the package to pkg.Other, whose only
         // range, 100 to 199, excludes 5.
         AddExtension(f, "Other", "x", 5, kOptional, FieldDescriptor::TYPE_INT32);
       },
       "foo.proto:pkg.x:NUMBER: \"pkg.Other\" does not declare 5 as an extension number.\n"},
      {"extendee of a plain field, none on an extension",
       [](FileDescriptorProto* f) {
         // f is a plain field given an extendee, while x is assembled by hand so that it carries
         // none. The expected text shows that f is then also checked against M's extension ranges.
         AddField(AddMessage(f, "M"), "f", 1, kOptional, FieldDescriptor::TYPE_INT32)->set_extendee("M");
         FieldDescriptorProto* x = f->add_extension();
         SetFieldBasics(x, "x", 1, kOptional);
         x->set_type(static_cast<FieldDescriptorProto_Type>(FieldDescriptor::TYPE_INT32));
       },
       "foo.proto:pkg.M.f:EXTENDEE: FieldDescriptorProto.extendee set for non-extension field.\n"
       "foo.proto:pkg.x:EXTENDEE: FieldDescriptorProto.extendee not set for extension field.\n"
       "foo.proto:pkg.M.f:NUMBER: \"pkg.M\" does not declare 1 as an extension number.\n"},
      {"enum without values",
       [](FileDescriptorProto* f) { AddEnum(f, "E"); },
       "foo.proto:pkg.E:NAME: Enums must contain at least one value.\n"},
      {"default on a repeated field",
       [](FileDescriptorProto* f) {
         AddField(AddMessage(f, "M"), "f", 1, kRepeated, FieldDescriptor::TYPE_INT32)->set_default_value("1");
       },
       "foo.proto:pkg.M.f:DEFAULT_VALUE: Repeated fields can't have default values.\n"},
      {"boolean default",
       [](FileDescriptorProto* f) {
         AddField(AddMessage(f, "M"), "f", 1, kOptional, FieldDescriptor::TYPE_BOOL)->set_default_value("yes");
       },
       "foo.proto:pkg.M.f:DEFAULT_VALUE: Boolean default must be true or false.\n"},
      {"enum default that is no value of the enum",
       [](FileDescriptorProto* f) {
         // The bar.proto import puts pkg.RED in scope; the default is still refused because the
         // value is looked up only within E.
         f->add_dependency("bar.proto");
         AddEnumValue(AddEnum(f, "E"), "A", 0);
         AddTypedField(AddMessage(f, "M"), "f", 1, kOptional, "E")->set_default_value("RED");
       },
       "foo.proto:pkg.M.f:DEFAULT_VALUE: Enum type \"pkg.E\" has no value named \"RED\".\n"},
      {"message with a default",
       [](FileDescriptorProto* f) {
         DescriptorProto* m = AddMessage(f, "M");
         // The field's type is M itself; any default on a message-typed field is refused, whatever
         // its text.
         AddTypedField(m, "f", 1, kOptional, "M")->set_default_value("x");
       },
       "foo.proto:pkg.M.f:DEFAULT_VALUE: Messages can't have default values.\n"},
      {"primitive with a type name",
       [](FileDescriptorProto* f) {
         DescriptorProto* m = AddMessage(f, "M");
         AddField(m, "f", 1, kOptional, FieldDescriptor::TYPE_INT32)->set_type_name("M");
       },
       "foo.proto:pkg.M.f:TYPE: Field with primitive type has type_name.\n"},
      {"message without a type name",
       [](FileDescriptorProto* f) {
         AddField(AddMessage(f, "M"), "f", 1, kOptional, FieldDescriptor::TYPE_MESSAGE);
       },
       "foo.proto:pkg.M.f:TYPE: Field with message or enum type missing type_name.\n"},
      {"enum type named for a message field",
       [](FileDescriptorProto* f) {
         AddEnumValue(AddEnum(f, "E"), "A", 0);
         // E resolves, but to an enum, which contradicts the declared TYPE_MESSAGE.
         AddField(AddMessage(f, "M"), "f", 1, kOptional, FieldDescriptor::TYPE_MESSAGE)->set_type_name("E");
       },
       "foo.proto:pkg.M.f:TYPE: \"E\" is not a message type.\n"},
      {"packed scalar that is not repeated",
       [](FileDescriptorProto* f) {
         // packed on an optional scalar is refused; the message allows packed only on repeated
         // primitive fields.
         AddField(AddMessage(f, "M"), "f", 1, kOptional, FieldDescriptor::TYPE_INT32)->mutable_options()->set_packed(true);
       },
       "foo.proto:pkg.M.f:TYPE: [packed = true] can only be specified for repeated primitive "
       "fields.\n"},
      {"message set with a plain field",
       [](FileDescriptorProto* f) {
         DescriptorProto* m = AddMessage(f, "M");
         // With the message-set wire format turned on, a plain field is refused, and only
         // extensions may be declared.
         m->mutable_options()->set_message_set_wire_format(true);
         AddField(m, "f", 1, kOptional, FieldDescriptor::TYPE_INT32);
       },
       "foo.proto:pkg.M.f:NAME: MessageSets cannot have fields, only extensions.\n"},
      {"service in a lite file",
       [](FileDescriptorProto* f) {
         f->mutable_options()->set_optimize_for(FileOptions_OptimizeMode_LITE_RUNTIME);
         // M is defined so that the method's input and output resolve, leaving the lite-service
         // rule as the only error.
         AddMessage(f, "M");
         AddMethod(AddService(f, "S"), "Call", "M", "M");
       },
       "foo.proto:pkg.S:NAME: Files with optimize_for = LITE_RUNTIME cannot define services.\n"},
      {"full file importing a lite one",
       [](FileDescriptorProto* f) { f->add_dependency("lite.proto"); },
       "foo.proto:foo.proto:OTHER: Files that do not use optimize_for = LITE_RUNTIME cannot "
       "import files which do use this option.  This file is not lite, but it imports "
       "\"lite.proto\" which is.\n"},
      {"method types not defined or not messages",
       [](FileDescriptorProto* f) {
         f->add_dependency("bar.proto");
         // Nope resolves to nothing, and Color resolves to bar.proto's enum; the two errors are
         // reported separately per location.
         AddMethod(AddService(f, "S"), "Call", "Nope", "Color");
       },
       "foo.proto:pkg.S.Call:INPUT_TYPE: \"Nope\" is not defined.\n"
       "foo.proto:pkg.S.Call:OUTPUT_TYPE: \"Color\" is not a message type.\n"},
      {"compound name decided by the first scope that has its head",
       [](FileDescriptorProto* f) {
         // The head N is found as a.b.N, which has no nested T, so N.T is reported as undefined;
         // the T nested in N2 does not satisfy it.
         f->set_package("a.b");
         AddMessage(f, "N");
         AddNested(AddMessage(f, "N2"), "T");
         AddTypedField(AddMessage(f, "M"), "f", 1, kOptional, "N.T");
       },
       "foo.proto:a.b.M.f:TYPE: \"N.T\" is not defined.\n"},
  };

  // Each row gets its own pool so that a failure or leftover from one row cannot affect another.
  for (const InvalidFileCase& c : cases) {
    SCOPED_TRACE(c.title);
    DescriptorPool pool;
    AddBaseFiles(&pool);
    FileDescriptorProto file = MakeFile("foo.proto", "pkg");
    c.edit(&file);
    EXPECT_EQ(c.expected, Errors(&pool, file));

    // Nothing of the failed file stays: its name and symbols are free again.
    EXPECT_EQ(nullptr, pool.FindFileByName("foo.proto"));
    // pkg.M is the symbol most rows define, so its absence checks that the failed file's symbols
    // were rolled back.
    EXPECT_EQ(nullptr, pool.FindFileContainingSymbol("pkg.M"));
    // Reusing both the name foo.proto and the symbol pkg.M shows they were released; a file left
    // under that name would make this build fail with the already-in-the-pool error.
    FileDescriptorProto valid = MakeFile("foo.proto", "pkg");
    AddField(AddMessage(&valid, "M"), "f", 1, kOptional, FieldDescriptor::TYPE_INT32);
    EXPECT_NE(nullptr, pool.BuildFile(valid));
  }
}

// 18999 and 20000 sit just outside the reserved block 19000 to 19999, and 536870911 is the largest
// number allowed, the counterparts of the refused rows above.
TEST_F(BuilderFixture, NumbersNextToTheReservedRangeAndTheMaximumAreAccepted) {
  FileDescriptorProto file = MakeFile("foo.proto", "pkg");
  DescriptorProto* m = AddMessage(&file, "M");
  AddField(m, "a", 18999, kOptional, FieldDescriptor::TYPE_INT32);
  AddField(m, "b", 20000, kOptional, FieldDescriptor::TYPE_INT32);
  AddField(m, "c", 536870911, kOptional, FieldDescriptor::TYPE_INT32);
  EXPECT_EQ("", Errors(file));
}

TEST_F(BuilderFixture, QualifiedNamesResolveFromTheRootAndRelativeNamesFromTheInnermostScope) {
  FileDescriptorProto file = MakeFile("foo.proto", "a.b");
  file.add_dependency("bar.proto");
  DescriptorProto* outer = AddMessage(&file, "Outer");
  // Inner exists both nested in Outer and at package level, so the relative name must pick the one
  // in the innermost enclosing scope.
  AddNested(outer, "Inner");
  AddMessage(&file, "Inner");
  DescriptorProto* m = AddNested(outer, "M");
  AddTypedField(m, "relative", 1, kOptional, "Inner");
  // The leading dot resolves from the root and bypasses Outer.Inner.
  AddTypedField(m, "qualified", 2, kOptional, ".a.b.Inner");
  // pkg.Other is reached from package a.b through the bar.proto import.
  AddTypedField(m, "other_package", 3, kOptional, "pkg.Other");
  // Only names are given here; the expectations below check that the built fields take
  // TYPE_MESSAGE or TYPE_ENUM according to what each name resolves to.
  AddTypedField(m, "color", 4, kOptional, "pkg.Color")->set_default_value("RED");
  ASSERT_EQ("", Errors(file));

  const Descriptor* built = pool_.FindMessageTypeByName("a.b.Outer.M");
  ASSERT_NE(nullptr, built);
  EXPECT_EQ("a.b.Outer.Inner", built->FindFieldByName("relative")->message_type()->full_name());
  EXPECT_EQ("a.b.Inner", built->FindFieldByName("qualified")->message_type()->full_name());
  EXPECT_EQ("pkg.Other", built->FindFieldByName("other_package")->message_type()->full_name());
  EXPECT_EQ(FieldDescriptor::TYPE_MESSAGE, built->FindFieldByName("relative")->type());
  const FieldDescriptor* color = built->FindFieldByName("color");
  EXPECT_EQ(FieldDescriptor::TYPE_ENUM, color->type());
  // Enum values are siblings of their type, so RED's full name is pkg.RED rather than
  // pkg.Color.RED.
  EXPECT_EQ("pkg.RED", color->default_value_enum()->full_name());
}

TEST_F(BuilderFixture, TheSameFileBuiltTwiceIsReturnedAndADifferentOneUnderItsNameRefused) {
  FileDescriptorProto file = MakeFile("foo.proto", "pkg");
  AddField(AddMessage(&file, "M"), "f", 1, kOptional, FieldDescriptor::TYPE_INT32);
  const FileDescriptor* first = pool_.BuildFile(file);
  ASSERT_NE(nullptr, first);
  // An identical proto built again returns the existing descriptor instead of an error.
  EXPECT_EQ(first, pool_.BuildFile(file));

  // With N added, the proto no longer matches the built file, so its name is refused and N never
  // enters the pool.
  AddMessage(&file, "N");
  EXPECT_EQ("foo.proto:foo.proto:OTHER: A file with this name is already in the pool.\n",
            Errors(file));
  EXPECT_EQ(nullptr, pool_.FindMessageTypeByName("pkg.N"));
  EXPECT_EQ(first, pool_.FindFileByName("foo.proto"));
}

TEST(DescriptorBuilder, ErrorsWithoutCollectorGoToTheRuntimeLog) {
  ExpectedErrors expected({"Invalid proto descriptor for file", "Field numbers must be positive integers.",
                           "Enums must contain at least one value."});
  DescriptorPool pool;
  // No package is set, so the log names the elements M.f and E.
  FileDescriptorProto file = MakeFile("foo.proto");
  AddField(AddMessage(&file, "M"), "f", 0, kOptional, FieldDescriptor::TYPE_INT32);
  AddEnum(&file, "E");
  // The capture starts just before the build, so only the build's records land in it.
  WyreformLogCapture log;
  EXPECT_EQ(nullptr, pool.BuildFile(file));

  const std::vector<WyreformLogCapture::Record>& records = WyreformLogCapture::Records();
  // The records are one header plus one per error: three in all, each at error level and from the
  // descriptor source.
  ASSERT_EQ(3u, records.size());
  for (const WyreformLogCapture::Record& record : records) {
    EXPECT_EQ(LOGLEVEL_ERROR, record.level);
    EXPECT_EQ("korvane/wyreform/descriptor", record.file);
  }
  EXPECT_EQ(WyreformLogCapture::Text(),
            "2 Invalid proto descriptor for file \"foo.proto\":\n"
            "2   M.f: Field numbers must be positive integers.\n"
            "2   E: Enums must contain at least one value.\n");
}

TEST(DescriptorBuilder, RecursiveImportsFromADatabaseFailEveryFileOfTheCycle) {
  SimpleDescriptorDatabase database;
  FileDescriptorProto a = MakeFile("a.proto");
  a.add_dependency("b.proto");
  FileDescriptorProto b = MakeFile("b.proto");
  b.add_dependency("a.proto");
  ASSERT_TRUE(database.Add(a));
  ASSERT_TRUE(database.Add(b));

  ErrorLines errors;
  // The pool loads files it lacks from the database on demand and reports into errors.
  DescriptorPool pool(&database, &errors);
  // Asking for a.proto pulls in b.proto, whose import of a.proto closes the cycle. The lines come
  // innermost first: the cycle found at a.proto, then b.proto failing on its import, then a.proto
  // failing on b.proto.
  EXPECT_EQ(nullptr, pool.FindFileByName("a.proto"));
  EXPECT_EQ(
      "a.proto:a.proto:OTHER: File recursively imports itself: a.proto -> b.proto -> a.proto\n"
      "b.proto:b.proto:OTHER: Import \"a.proto\" was not found or had errors.\n"
      "a.proto:a.proto:OTHER: Import \"b.proto\" was not found or had errors.\n",
      errors.text);
  // b.proto failed as part of the cycle and is not left in the pool either.
  EXPECT_EQ(nullptr, pool.FindFileByName("b.proto"));
}

// ---------------------------------------------------------------------------
// Default values.

struct DefaultCase {
  FieldDescriptor::Type type;
  const char* text;
  // valid says whether the build must succeed; check runs only then, which is why refused rows
  // carry nullptr.
  bool valid;
  std::function<void(const FieldDescriptor*)> check;
};

TEST(DescriptorBuilder, DefaultValuesParseByTheirTypeAndMalformedOrOutOfRangeOnesAreRefused) {
  // Integer texts accept hex and leading-zero octal (0x10 reads 16, 010 reads 8). Each type is
  // probed one step past its limits, e.g. 2147483648 and -2147483649 for int32 and -1 for the
  // unsigned types. Floating types accept inf, -inf and nan, and bytes defaults are unescaped
  // (\001 becomes byte 1) while string defaults keep the backslash as text.
  const std::vector<DefaultCase> cases = {
      {FieldDescriptor::TYPE_INT32, "0x10", true, [](const FieldDescriptor* f) { EXPECT_EQ(16, f->default_value_int32()); }},
      {FieldDescriptor::TYPE_INT32, "010", true, [](const FieldDescriptor* f) { EXPECT_EQ(8, f->default_value_int32()); }},
      {FieldDescriptor::TYPE_SINT32, "-2147483648", true, [](const FieldDescriptor* f) { EXPECT_EQ(std::numeric_limits<int32_t>::min(), f->default_value_int32()); }},
      {FieldDescriptor::TYPE_INT32, "2147483647", true, [](const FieldDescriptor* f) { EXPECT_EQ(2147483647, f->default_value_int32()); }},
      {FieldDescriptor::TYPE_INT32, "2147483648", false, nullptr},
      {FieldDescriptor::TYPE_INT32, "-2147483649", false, nullptr},
      {FieldDescriptor::TYPE_INT32, "1x", false, nullptr},
      {FieldDescriptor::TYPE_INT32, "", false, nullptr},
      {FieldDescriptor::TYPE_UINT32, "4294967295", true, [](const FieldDescriptor* f) { EXPECT_EQ(4294967295u, f->default_value_uint32()); }},
      {FieldDescriptor::TYPE_FIXED32, "0xff", true, [](const FieldDescriptor* f) { EXPECT_EQ(255u, f->default_value_uint32()); }},
      {FieldDescriptor::TYPE_UINT32, "-1", false, nullptr},
      {FieldDescriptor::TYPE_UINT32, "4294967296", false, nullptr},
      {FieldDescriptor::TYPE_INT64, "-9223372036854775808", true, [](const FieldDescriptor* f) { EXPECT_EQ(std::numeric_limits<int64_t>::min(), f->default_value_int64()); }},
      {FieldDescriptor::TYPE_INT64, "9223372036854775808", false, nullptr},
      {FieldDescriptor::TYPE_UINT64, "18446744073709551615", true, [](const FieldDescriptor* f) { EXPECT_EQ(std::numeric_limits<uint64_t>::max(), f->default_value_uint64()); }},
      {FieldDescriptor::TYPE_UINT64, "-1", false, nullptr},
      {FieldDescriptor::TYPE_UINT64, "18446744073709551616", false, nullptr},
      {FieldDescriptor::TYPE_DOUBLE, "1e3", true, [](const FieldDescriptor* f) { EXPECT_EQ(1000.0, f->default_value_double()); }},
      {FieldDescriptor::TYPE_DOUBLE, "-inf", true, [](const FieldDescriptor* f) { EXPECT_EQ(-std::numeric_limits<double>::infinity(), f->default_value_double()); }},
      {FieldDescriptor::TYPE_DOUBLE, "1.5x", false, nullptr},
      {FieldDescriptor::TYPE_FLOAT, "inf", true, [](const FieldDescriptor* f) { EXPECT_EQ(std::numeric_limits<float>::infinity(), f->default_value_float()); }},
      {FieldDescriptor::TYPE_FLOAT, "nan", true, [](const FieldDescriptor* f) { EXPECT_TRUE(std::isnan(f->default_value_float())); }},
      {FieldDescriptor::TYPE_FLOAT, "0.1", true, [](const FieldDescriptor* f) { EXPECT_EQ(0.1f, f->default_value_float()); }},
      {FieldDescriptor::TYPE_BOOL, "true", true, [](const FieldDescriptor* f) { EXPECT_TRUE(f->default_value_bool()); }},
      {FieldDescriptor::TYPE_BYTES, "\\001a\\n", true, [](const FieldDescriptor* f) { EXPECT_EQ(std::string("\x01" "a\n"), f->default_value_string()); }},
      {FieldDescriptor::TYPE_STRING, "\\001", true, [](const FieldDescriptor* f) { EXPECT_EQ("\\001", f->default_value_string()); }},
  };

  for (const DefaultCase& c : cases) {
    // kTypeToName is indexed by the type value to label the trace along with the text.
    SCOPED_TRACE(std::string(FieldDescriptor::kTypeToName[c.type]) + " \"" + c.text + "\"");
    DescriptorPool pool;
    FileDescriptorProto file = MakeFile("foo.proto");
    // The file has no package, so the element in the error is M.f.
    AddField(AddMessage(&file, "M"), "f", 1, kOptional, c.type)->set_default_value(c.text);
    ErrorLines errors;
    const FileDescriptor* built = pool.BuildFileCollectingErrors(file, &errors);
    if (c.valid) {
      ASSERT_NE(nullptr, built) << errors.text;
      const FieldDescriptor* field = built->message_type(0)->field(0);
      EXPECT_TRUE(field->has_default_value());
      c.check(field);
    } else {
      EXPECT_EQ(nullptr, built);
      // Every refused row, whatever its type or the reason, expects this same single line.
      EXPECT_EQ("foo.proto:M.f:DEFAULT_VALUE: Couldn't parse default value.\n", errors.text);
    }
  }
}

TEST(DescriptorBuilder, FieldsWithoutDefaultReadZeroEmptyOrTheFirstEnumValue) {
  DescriptorPool pool;
  FileDescriptorProto file = MakeFile("foo.proto", "p");
  EnumDescriptorProto* e = AddEnum(&file, "E");
  // FIRST carries number 3, not 0; the implicit enum default is the first declared value, not the
  // one numbered zero.
  AddEnumValue(e, "FIRST", 3);
  AddEnumValue(e, "SECOND", 4);
  DescriptorProto* m = AddMessage(&file, "M");
  AddField(m, "i", 1, kOptional, FieldDescriptor::TYPE_INT64);
  AddField(m, "s", 2, kOptional, FieldDescriptor::TYPE_STRING);
  AddTypedField(m, "e", 3, kOptional, "E");
  const FileDescriptor* built = pool.BuildFile(file);
  ASSERT_NE(nullptr, built);
  const Descriptor* d = built->message_type(0);
  // Without a set default, the readers still return the type's zero or empty value.
  EXPECT_FALSE(d->field(0)->has_default_value());
  EXPECT_EQ(0, d->field(0)->default_value_int64());
  EXPECT_EQ("", d->field(1)->default_value_string());
  EXPECT_EQ("FIRST", d->field(2)->default_value_enum()->name());
}

TEST(DescriptorBuilder, DefaultValueAsStringEscapesAndQuotesByType) {
  DescriptorPool pool;
  FileDescriptorProto file = MakeFile("foo.proto");
  DescriptorProto* m = AddMessage(&file, "M");
  AddField(m, "s", 1, kOptional, FieldDescriptor::TYPE_STRING)->set_default_value("say \"hi\"\n");
  AddField(m, "b", 2, kOptional, FieldDescriptor::TYPE_BYTES)->set_default_value("\\001");
  AddField(m, "u", 3, kOptional, FieldDescriptor::TYPE_UINT64)->set_default_value("18446744073709551615");
  AddField(m, "d", 4, kOptional, FieldDescriptor::TYPE_DOUBLE)->set_default_value("0.1");
  const FileDescriptor* built = pool.BuildFile(file);
  ASSERT_NE(nullptr, built);
  const Descriptor* d = built->message_type(0);
  // With quoting on, the string is wrapped in quotes and its quotes and newline are escaped; with
  // quoting off, the raw text comes back.
  EXPECT_EQ("\"say \\\"hi\\\"\\n\"", d->field(0)->DefaultValueAsString(true));
  EXPECT_EQ("say \"hi\"\n", d->field(0)->DefaultValueAsString(false));
  // Bytes come back in escaped form even without quoting: the text \001, not the byte.
  EXPECT_EQ("\\001", d->field(1)->DefaultValueAsString(false));
  // The uint64 maximum prints in full, without a sign or wraparound.
  EXPECT_EQ("18446744073709551615", d->field(2)->DefaultValueAsString(false));
  EXPECT_EQ("0.1", d->field(3)->DefaultValueAsString(false));
}

// ---------------------------------------------------------------------------
// Stylised names.

TEST(DescriptorBuilder, CamelCaseAndLowerCaseNamesAndTheirLookups) {
  DescriptorPool pool;
  FileDescriptorProto file = MakeFile("foo.proto", "p");
  DescriptorProto* m = AddMessage(&file, "M");
  const char* const names[] = {"foo_bar_baz", "Foo_bar", "foo__1x", "_foo", "FooBar", "fooBar"};
  // The six fields get numbers 1 to 6, in the order of names.
  for (int i = 0; i < 6; ++i) AddField(m, names[i], i + 1, kOptional, FieldDescriptor::TYPE_INT32);
  AddExtensionRange(m, 100, 200);
  AddNestedExtension(m, ".p.M", "ext_field", 100, kOptional, FieldDescriptor::TYPE_INT32);
  const FileDescriptor* built = pool.BuildFile(file);
  ASSERT_NE(nullptr, built);
  const Descriptor* d = built->message_type(0);

  // Worked forms: Foo_bar gives fooBar, foo__1x gives foo1x, and _foo gives foo. lowercase_name
  // keeps underscores and lowers only letters, so FooBar and fooBar both give foobar.
  const char* const camel[] = {"fooBarBaz", "fooBar", "foo1x", "foo", "fooBar", "fooBar"};
  const char* const lower[] = {"foo_bar_baz", "foo_bar", "foo__1x", "_foo", "foobar", "foobar"};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(camel[i], d->field(i)->camelcase_name());
    EXPECT_EQ(lower[i], d->field(i)->lowercase_name());
  }
  // Names sharing a stylised form: the first declared wins.
  EXPECT_EQ(d->field(1), d->FindFieldByCamelcaseName("fooBar"));
  // FooBar (field 4) precedes fooBar (field 5), so it owns foobar.
  EXPECT_EQ(d->field(4), d->FindFieldByLowercaseName("foobar"));
  EXPECT_EQ(d->field(0), d->FindFieldByLowercaseName("foo_bar_baz"));
  // Extensions are filed under their scope and found only as extensions.
  EXPECT_EQ(nullptr, d->FindFieldByCamelcaseName("extField"));
  EXPECT_EQ(d->extension(0), d->FindExtensionByCamelcaseName("extField"));
  EXPECT_EQ(d->extension(0), d->FindExtensionByLowercaseName("ext_field"));
  // Plain fields do not enter the extension lookups.
  EXPECT_EQ(nullptr, d->FindExtensionByLowercaseName("foo_bar_baz"));
}

// ---------------------------------------------------------------------------
// Mangled input.

TEST(DescriptorBuilder, MutatedEncodedFilesNeverCrashTheBuilderAndFailuresLeaveNoTrace) {
  // The runtime's own schema is the richest file at hand: nested types,
  // enums, extension ranges, options.
  FileDescriptorProto original;
  // The schema built for FileDescriptorProto itself is copied back into a proto to serve as the
  // seed.
  FileDescriptorProto::descriptor()->file()->CopyTo(&original);
  const std::string bytes = original.SerializeAsString();
  ASSERT_FALSE(bytes.empty());

  // Mangled names are mostly not UTF-8; their records would drown the output.
  LogSilencer silence;
  // The fixed seed makes the edit sequence repeatable, though the number of attempts depends on
  // the three-second deadline.
  std::mt19937 random(20261213);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int parsed = 0;
  int built = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string mutated = bytes;
    // Each attempt applies one to four edits.
    const int mutations = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < mutations; ++i) {
      // The string is never empty here, because an edit that empties it is undone at once, so the
      // modulo never divides by zero.
      const size_t at = random() % mutated.size();
      // The four edits are: overwrite a byte, flip one bit, erase one to eight bytes, or insert
      // one random byte.
      switch (random() % 4) {
        case 0:
          mutated[at] = static_cast<char>(random());
          break;
        case 1:
          mutated[at] = static_cast<char>(mutated[at] ^ (1 << (random() % 8)));
          break;
        case 2:
          // std::string::erase clamps the count to the bytes that remain, so erasing near the end
          // stays in bounds.
          mutated.erase(at, 1 + random() % 8);
          break;
        default:
          mutated.insert(at, 1, static_cast<char>(random()));
          break;
      }
      if (mutated.empty()) mutated = bytes;
    }

    FileDescriptorProto proto;
    // Inputs that no longer parse say nothing about the builder and are skipped without being
    // counted.
    if (!proto.ParseFromString(mutated)) continue;
    ++parsed;
    DescriptorPool pool;
    ErrorLines errors;
    const FileDescriptor* file = pool.BuildFileCollectingErrors(proto, &errors);
    if (file != nullptr) {
      ++built;
      FileDescriptorProto copy;
      // A built file must round-trip at least its name through CopyTo.
      file->CopyTo(&copy);
      EXPECT_EQ(proto.name(), copy.name());
    } else {
      // A failed build must explain itself and leave neither the file nor any top-level message
      // findable. The symbol is formed as package.name, or the bare name when the package is
      // empty.
      EXPECT_FALSE(errors.text.empty());
      EXPECT_EQ(nullptr, pool.FindFileByName(proto.name()));
      for (int i = 0; i < proto.message_type_size(); ++i) {
        EXPECT_EQ(nullptr, pool.FindFileContainingSymbol(
                               proto.package().empty() ? proto.message_type(i).name()
                                                       : proto.package() + "." +
                                                             proto.message_type(i).name()));
      }
    }
  }
  // Both counters must move, so that within the time box the edits neither broke every parse nor
  // every build.
  EXPECT_GT(parsed, 0);
  EXPECT_GT(built, 0);
}

TEST(DescriptorBuilder, APoolAllowingUnknownDependenciesStandsPlaceholdersInForWhatIsMissing) {
  DescriptorPool pool;
  // With this setting the build below succeeds despite the missing import, the undefined types and
  // the unknown extendee.
  pool.AllowUnknownDependencies();
  FileDescriptorProto file = MakeFile("loose.proto", "app");
  file.add_dependency("missing.proto");
  DescriptorProto* m = AddMessage(&file, "M");
  AddTypedField(m, "qualified", 1, kOptional, ".other.Thing");
  // No package holds Thing, so its placeholder keeps the name as written, while qualified names
  // lose only their leading dot.
  AddTypedField(m, "relative", 2, kOptional, "Thing");
  // The test expects this placeholder to act as an enum type; the default HIGH cannot be checked
  // against any values and is dropped, as has_default_value shows.
  AddTypedField(m, "level", 3, kOptional, ".other.Level")->set_default_value("HIGH");
  AddExtension(&file, ".other.Base", "x", 7, kOptional, FieldDescriptor::TYPE_INT32);
  // The option names an extension in the unknown package other and sets the value 1.
  UninterpretedOption* option = file.mutable_options()->add_uninterpreted_option();
  UninterpretedOption_NamePart* name = option->add_name();
  name->set_name_part("other.unknown_option");
  name->set_is_extension(true);
  option->set_positive_int_value(1);

  ErrorLines errors;
  const FileDescriptor* built = pool.BuildFileCollectingErrors(file, &errors);
  ASSERT_NE(nullptr, built) << errors.text;
  EXPECT_EQ("missing.proto", built->dependency(0)->name());
  const Descriptor* d = built->message_type(0);
  EXPECT_EQ("other.Thing", d->field(0)->message_type()->full_name());
  EXPECT_EQ("Thing", d->field(1)->message_type()->full_name());
  EXPECT_EQ("other.Level", d->field(2)->enum_type()->full_name());
  EXPECT_FALSE(d->field(2)->has_default_value());
  EXPECT_EQ("other.Base", built->extension(0)->containing_type()->full_name());
  // Placeholders stand in only for the fields that use them and are not findable through the pool.
  EXPECT_EQ(nullptr, pool.FindMessageTypeByName("other.Thing"));
  // The option that names nothing known stays uninterpreted.
  ASSERT_EQ(1, built->options().uninterpreted_option_size());

  FileDescriptorProto copy;
  built->CopyTo(&copy);
  const DescriptorProto& m_copy = copy.message_type(0);
  // CopyTo writes placeholders back as names. The message placeholder has no type, the qualified
  // name regains its dot, and the enum keeps TYPE_ENUM.
  EXPECT_FALSE(m_copy.field(0).has_type());
  EXPECT_EQ(".other.Thing", m_copy.field(0).type_name());
  EXPECT_EQ("Thing", m_copy.field(1).type_name());
  EXPECT_EQ(FieldDescriptorProto_Type_TYPE_ENUM, m_copy.field(2).type());
  EXPECT_EQ(".other.Base", copy.extension(0).extendee());
}

}  // namespace
