// The four descriptor databases: the shared index with its conflict rules,
// the encoded database over caller-owned bytes, the pool-backed and the
// merged database.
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

// Exercises SimpleDescriptorDatabase, EncodedDescriptorDatabase, DescriptorPoolDatabase and
// MergedDescriptorDatabase through the shared lookups: by file name, by symbol, by extension
// number, and for all extension numbers of a type. The index tests check that a file clashing by
// name or by symbol is refused with one logged line, where one name being a dotted prefix of the
// other counts as a clash. FileWithSymbols builds the small files most cases need, and each case
// uses a fresh database.
const FieldDescriptor::Label kOptional = FieldDescriptor::LABEL_OPTIONAL;

// A file with one top-level message per name (names may be dotted to make
// deeper symbols).
FileDescriptorProto FileWithSymbols(const std::string& name, const std::string& package,
                                    const std::vector<std::string>& messages) {
  FileDescriptorProto file = MakeFile(name, package);
  for (const std::string& message : messages) AddMessage(&file, message);
  return file;
}

// The files in earlier must all be accepted first. added is then judged, and log is the text of
// the single record expected on refusal.
struct IndexCase {
  const char* title;
  std::vector<FileDescriptorProto> earlier;
  FileDescriptorProto added;
  bool accepted;
  std::string log;
};

TEST(DescriptorDatabase, TheIndexRefusesClashingNamesAndLogsTheClash) {
  // In the sibling row, bc and b_ merely start with b, which is no dotted nesting, so they are
  // accepted. In the sorting row, the new name a orders before every indexed symbol and must still
  // be found to enclose a.b.c.
  const std::vector<IndexCase> cases = {
      {"same file name", {FileWithSymbols("a.proto", "p", {"A"})},
       FileWithSymbols("a.proto", "q", {"B"}), false,
       "File already exists in database: a.proto"},
      {"same symbol", {FileWithSymbols("a.proto", "a", {"b"})}, FileWithSymbols("b.proto", "a", {"b"}),
       false, "Symbol name \"a.b\" conflicts with the existing symbol \"a.b\"."},
      {"symbol inside an existing one", {FileWithSymbols("a.proto", "a", {"b"})},
       FileWithSymbols("b.proto", "a.b", {"c"}), false,
       "Symbol name \"a.b.c\" conflicts with the existing symbol \"a.b\"."},
      {"symbol enclosing an existing one", {FileWithSymbols("a.proto", "a.b", {"c"})},
       FileWithSymbols("b.proto", "a", {"b"}), false,
       "Symbol name \"a.b\" conflicts with the existing symbol \"a.b.c\"."},
      {"enclosing symbol sorting before every other", {FileWithSymbols("a.proto", "a.b", {"c"}), FileWithSymbols("z.proto", "z", {"z"})},
       FileWithSymbols("b.proto", "", {"a"}), false,
       "Symbol name \"a\" conflicts with the existing symbol \"a.b.c\"."},
      {"sibling with a longer name", {FileWithSymbols("a.proto", "a", {"b"})},
       FileWithSymbols("b.proto", "a", {"bc", "b_"}), true, ""},
      {"invalid character", {}, FileWithSymbols("a.proto", "p", {"a-b"}), false,
       "Invalid symbol name: p.a-b"},
  };

  ExpectedErrors expected(
      {"File already exists in database: ", "conflicts with the existing symbol", "Invalid symbol name: "});
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.title);
    SimpleDescriptorDatabase database;
    for (const FileDescriptorProto& file : c.earlier) ASSERT_TRUE(database.Add(file));
    WyreformLogCapture log;
    EXPECT_EQ(c.accepted, database.Add(c.added));
    // Accepted files log nothing, and each refused file logs exactly one record.
    EXPECT_EQ(WyreformLogCapture::Text(), c.accepted ? "" : "2 " + c.log + "\n");
  }
}

TEST(DescriptorDatabase, AFileRefusedForItsNameAddsNoneOfItsSymbols) {
  SimpleDescriptorDatabase database;
  ASSERT_TRUE(database.Add(FileWithSymbols("a.proto", "p", {"A"})));
  ExpectedErrors expected("File already exists in database: a.proto");
  WyreformLogCapture log;
  EXPECT_FALSE(database.Add(FileWithSymbols("a.proto", "q", {"B"})));
  FileDescriptorProto found;
  // q.B appears only in the refused file, so finding nothing shows its symbols were not indexed.
  EXPECT_FALSE(database.FindFileContainingSymbol("q.B", &found));
}

TEST(DescriptorDatabase, SymbolsAreFoundThroughTheirTopLevelDefinition) {
  FileDescriptorProto file = FileWithSymbols("upload.proto", "wp", {"UploadResponse"});
  AddEnumValue(AddEnum(&file, "Kind"), "K", 0);
  AddService(&file, "Service");
  AddField(AddMessage(&file, "Base"), "id", 1, kOptional, FieldDescriptor::TYPE_INT32);
  AddExtension(&file, ".wp.Base", "top_ext", 5, kOptional, FieldDescriptor::TYPE_INT32);
  DescriptorProto* holder = AddMessage(&file, "Holder");
  AddNestedExtension(AddNested(holder, "Deep"), ".wp.Base", "deep_ext", 7, kOptional,
                     FieldDescriptor::TYPE_INT32);
  // relative_ext gives its extendee only as Base; below, wp.Base finds deep_ext at 7 but not
  // relative_ext at 9.
  AddNestedExtension(holder, "Base", "relative_ext", 9, kOptional, FieldDescriptor::TYPE_INT32);
  // The same bytes feed the encoded database and the byte comparison of what FindFileByName
  // returns.
  const std::string encoded = file.SerializeAsString();

  SimpleDescriptorDatabase simple;
  ASSERT_TRUE(simple.Add(file));
  EncodedDescriptorDatabase encoded_database;
  ASSERT_TRUE(encoded_database.Add(encoded.data(), static_cast<int>(encoded.size())));
  std::vector<DescriptorDatabase*> databases = {&simple, &encoded_database};

  for (DescriptorDatabase* database : databases) {
    FileDescriptorProto found;
    // ResponseType and auth_status are never defined, yet they map to the file through the
    // top-level UploadResponse.
    for (const char* symbol : {"wp.UploadResponse", "wp.UploadResponse.ResponseType",
                               "wp.UploadResponse.auth_status", "wp.Kind", "wp.Service",
                               "wp.top_ext"}) {
      SCOPED_TRACE(symbol);
      found.Clear();
      EXPECT_TRUE(database->FindFileContainingSymbol(symbol, &found));
      EXPECT_EQ("upload.proto", found.name());
    }
    // The package alone, a lengthened name, a prefix of a name and another package all fail and
    // leave found without a name.
    for (const char* symbol : {"wp", "wp.UploadResponseX", "wp.K", "xp.UploadResponse"}) {
      SCOPED_TRACE(symbol);
      found.Clear();
      EXPECT_FALSE(database->FindFileContainingSymbol(symbol, &found));
      EXPECT_FALSE(found.has_name());
    }
    EXPECT_TRUE(database->FindFileByName("upload.proto", &found));
    EXPECT_EQ(encoded, found.SerializeAsString());
    EXPECT_TRUE(database->FindFileContainingExtension("wp.Base", 7, &found));
    EXPECT_FALSE(database->FindFileContainingExtension("wp.Base", 9, &found));
    // numbers already holds 1; the call adds 5 (top_ext) and 7 (deep_ext), and the expected result
    // is {1, 5, 7}.
    std::vector<int> numbers = {1};
    EXPECT_TRUE(database->FindAllExtensionNumbers("wp.Base", &numbers));
    EXPECT_EQ((std::vector<int>{1, 5, 7}), numbers);
    // Holder is defined, but nothing extends it, so these databases report failure, unlike the
    // pool database below.
    EXPECT_FALSE(database->FindAllExtensionNumbers("wp.Holder", &numbers));
  }

  std::string name;
  // FileNameForSymbol maps a nested name to its file in the same way.
  EXPECT_TRUE(encoded_database.FileNameForSymbol("wp.Holder.Deep", &name));
  EXPECT_EQ("upload.proto", name);
  EXPECT_FALSE(encoded_database.FileNameForSymbol("nothing", &name));
}

TEST(DescriptorDatabase, TheEncodedDatabaseRefusesBytesThatDoNotParse) {
  EncodedDescriptorDatabase database;
  const std::string garbage = "\x0a\x7f" "abc";
  ExpectedErrors expected("Invalid file descriptor data passed to EncodedDescriptorDatabase::Add().");
  WyreformLogCapture log;
  EXPECT_FALSE(database.Add(garbage.data(), static_cast<int>(garbage.size())));
  EXPECT_EQ(WyreformLogCapture::Text(),
            "2 Invalid file descriptor data passed to EncodedDescriptorDatabase::Add().\n");

  // A copied file stays usable after the caller's bytes are gone.
  {
    std::string bytes = FileWithSymbols("c.proto", "c", {"C"}).SerializeAsString();
    // AddWithCopy keeps its own bytes, so overwriting the source afterwards must not disturb
    // lookups.
    EXPECT_TRUE(database.AddWithCopy(bytes.data(), static_cast<int>(bytes.size())));
    bytes.assign(bytes.size(), 'x');
  }
  FileDescriptorProto found;
  EXPECT_TRUE(database.FindFileContainingSymbol("c.C", &found));
  EXPECT_EQ("c.proto", found.name());
}

TEST(DescriptorDatabase, ThePoolDatabaseAnswersFromBuiltFiles) {
  DescriptorPool pool;
  FileDescriptorProto base = MakeFile("base.proto", "b");
  AddExtensionRange(AddMessage(&base, "Base"), 10, 100);
  AddExtension(&base, ".b.Base", "x", 20, kOptional, FieldDescriptor::TYPE_INT32);
  AddExtension(&base, ".b.Base", "y", 11, kOptional, FieldDescriptor::TYPE_INT32);
  AddMessage(&base, "Plain");
  ASSERT_NE(nullptr, pool.BuildFile(base));
  DescriptorPoolDatabase database(pool);

  FileDescriptorProto found;
  EXPECT_TRUE(database.FindFileByName("base.proto", &found));
  EXPECT_EQ(2, found.message_type_size());
  // After the lookup, the package is b again, so the output is replaced rather than merged into.
  found.set_package("stale");
  EXPECT_TRUE(database.FindFileContainingSymbol("b.Base", &found));
  EXPECT_EQ("b", found.package());
  EXPECT_TRUE(database.FindFileContainingExtension("b.Base", 11, &found));
  EXPECT_FALSE(database.FindFileContainingExtension("b.Base", 12, &found));
  EXPECT_FALSE(database.FindFileByName("none.proto", &found));

  std::vector<int> numbers;
  EXPECT_TRUE(database.FindAllExtensionNumbers("b.Base", &numbers));
  // The numbers come back ascending, 11 then 20, though they were declared as 20 then 11.
  EXPECT_EQ((std::vector<int>{11, 20}), numbers);
  numbers.clear();
  EXPECT_TRUE(database.FindAllExtensionNumbers("b.Plain", &numbers));
  // A built message without extensions succeeds with an empty list; only an unknown type fails.
  EXPECT_TRUE(numbers.empty());
  EXPECT_FALSE(database.FindAllExtensionNumbers("b.None", &numbers));
}

TEST(DescriptorDatabase, TheMergedDatabaseAsksInOrderAndEarlierFilesHideLaterOnes) {
  SimpleDescriptorDatabase first;
  SimpleDescriptorDatabase second;
  FileDescriptorProto shared_first = FileWithSymbols("shared.proto", "one", {"A"});
  AddExtensionRange(shared_first.mutable_message_type(0), 1, 100);
  AddExtension(&shared_first, ".one.A", "e3", 3, kOptional, FieldDescriptor::TYPE_INT32);
  ASSERT_TRUE(first.Add(shared_first));
  FileDescriptorProto shared_second = FileWithSymbols("shared.proto", "two", {"B"});
  AddExtension(&shared_second, ".one.A", "e5", 5, kOptional, FieldDescriptor::TYPE_INT32);
  ASSERT_TRUE(second.Add(shared_second));
  FileDescriptorProto only_second = FileWithSymbols("only.proto", "two", {"C"});
  AddExtension(&only_second, ".one.A", "e3", 3, kOptional, FieldDescriptor::TYPE_INT32);
  AddExtension(&only_second, ".one.A", "e1", 1, kOptional, FieldDescriptor::TYPE_INT32);
  ASSERT_TRUE(second.Add(only_second));

  MergedDescriptorDatabase merged(&first, &second);
  FileDescriptorProto found;
  EXPECT_TRUE(merged.FindFileByName("shared.proto", &found));
  EXPECT_EQ("one", found.package());
  // two.C exists only in second, and first holds no only.proto to hide it.
  EXPECT_TRUE(merged.FindFileContainingSymbol("two.C", &found));
  EXPECT_EQ("only.proto", found.name());
  // two.B lives in second's shared.proto, hidden by first's file of that name.
  EXPECT_FALSE(merged.FindFileContainingSymbol("two.B", &found));
  // Only second's shared.proto, which is hidden, claims 5.
  EXPECT_FALSE(merged.FindFileContainingExtension("one.A", 5, &found));
  EXPECT_TRUE(merged.FindFileContainingExtension("one.A", 1, &found));
  EXPECT_EQ("only.proto", found.name());

  std::vector<int> numbers;
  // Unlike the single lookups, the list includes 5 from the hidden file, and 3, claimed in both
  // databases, appears once: {1, 3, 5}.
  EXPECT_TRUE(merged.FindAllExtensionNumbers("one.A", &numbers));
  EXPECT_EQ((std::vector<int>{1, 3, 5}), numbers);
  EXPECT_FALSE(merged.FindAllExtensionNumbers("one.None", &numbers));
}

}  // namespace
