// The object model's lookups and conversion back to schema messages, and the
// pool: underlays, fallback databases with lazy, once-only building, and the
// generated pool.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/descriptor_database.h"
#include "tests/wyreform/DescriptorTestUtil.h"

using namespace korvane::wyreform;
using namespace descriptor_test;

namespace {

// Short names for the two labels most fields here use; the one required field in ShopFile spells
// its label out in full.
const FieldDescriptor::Label kOptional = FieldDescriptor::LABEL_OPTIONAL;
const FieldDescriptor::Label kRepeated = FieldDescriptor::LABEL_REPEATED;

// package shop; message Order { message Line {...} enum State {...} fields,
// extension range, nested extension }, top-level enum, extension, service.
FileDescriptorProto ShopFile() {
  // With the package "shop", every full name below gains the "shop." prefix: Order becomes
  // shop.Order, and its field state becomes shop.Order.state.
  FileDescriptorProto file = MakeFile("shop.proto", "shop");
  DescriptorProto* order = AddMessage(&file, "Order");
  AddField(order, "id", 1, FieldDescriptor::LABEL_REQUIRED, FieldDescriptor::TYPE_INT64);
  // lines and state go through AddTypedField, so only type_name is set. The builder has to find
  // out whether each name is a message or an enum. The default "OPEN" is an enum value name, read
  // back later through default_value_enum.
  AddTypedField(order, "lines", 2, kRepeated, ".shop.Order.Line");
  AddTypedField(order, "state", 3, kOptional, ".shop.Order.State")->set_default_value("OPEN");
  AddField(order, "note", 4, kOptional, FieldDescriptor::TYPE_STRING)->set_default_value("none");
  DescriptorProto* line = AddNested(order, "Line");
  AddField(line, "sku", 1, kOptional, FieldDescriptor::TYPE_STRING);
  EnumDescriptorProto* state = AddEnum(order, "State");
  AddEnumValue(state, "OPEN", 1);
  AddEnumValue(state, "CLOSED", 2);
  // SHUT reuses number 2, so FindValueByNumber(2) has two candidates. The test expects CLOSED, the
  // first one declared.
  AddEnumValue(state, "SHUT", 2);
  // The extension range is given as 100 to 200. The checks below show it covers 100 to 199, with
  // the end excluded.
  AddExtensionRange(order, 100, 200);
  // audit is declared inside Order and also extends Order, so both its extension_scope and its
  // containing_type are Order. Its number 150 lies inside the range above.
  AddNestedExtension(order, ".shop.Order", "audit", 150, kOptional, FieldDescriptor::TYPE_BOOL);
  EnumDescriptorProto* size = AddEnum(&file, "Size");
  AddEnumValue(size, "SMALL", 0);
  // gift is a file-scope extension that takes 100, the lowest number in the range.
  AddExtension(&file, ".shop.Order", "gift", 100, kOptional, FieldDescriptor::TYPE_BOOL);
  ServiceDescriptorProto* service = AddService(&file, "Till");
  // The method's input and output are message names that the builder resolves, to Order and
  // Order.Line.
  AddMethod(service, "Pay", ".shop.Order", ".shop.Order.Line");
  return file;
}

// Builds ShopFile into an empty pool. Each find method must return its own kind of descriptor and
// nullptr for a name of any other kind.
TEST(Descriptor, LookupsByNameAndNumberFindOnlyTheirOwnKind) {
  DescriptorPool pool;
  const FileDescriptor* file = pool.BuildFile(ShopFile());
  ASSERT_NE(nullptr, file);

  const Descriptor* order = file->FindMessageTypeByName("Order");
  ASSERT_NE(nullptr, order);
  EXPECT_EQ("shop.Order", order->full_name());
  EXPECT_EQ(file->message_type(0), order);
  EXPECT_EQ(0, order->index());
  const Descriptor* line = order->FindNestedTypeByName("Line");
  ASSERT_NE(nullptr, line);
  EXPECT_EQ("shop.Order.Line", line->full_name());
  EXPECT_EQ(order, line->containing_type());

  const FieldDescriptor* state = order->FindFieldByName("state");
  ASSERT_NE(nullptr, state);
  EXPECT_EQ(state, order->FindFieldByNumber(3));
  // state is the third field declared (id, lines, state), so its index is 2.
  EXPECT_EQ(2, state->index());
  EXPECT_EQ(order->FindEnumTypeByName("State"), state->enum_type());
  EXPECT_EQ("OPEN", state->default_value_enum()->name());
  EXPECT_EQ(line, order->FindFieldByName("lines")->message_type());
  EXPECT_EQ(FieldDescriptor::CPPTYPE_MESSAGE, order->FindFieldByName("lines")->cpp_type());

  // Extensions share the number table but are not fields, and the other way
  // round.
  EXPECT_EQ(nullptr, order->FindFieldByNumber(150));
  // audit's name is reachable only through the extension lookups, and a field name such as id only
  // through the field lookups.
  EXPECT_EQ(nullptr, order->FindFieldByName("audit"));
  const FieldDescriptor* audit = order->FindExtensionByName("audit");
  ASSERT_NE(nullptr, audit);
  EXPECT_EQ(order, audit->extension_scope());
  EXPECT_EQ(order, audit->containing_type());
  // This index counts only the extensions declared inside Order; audit is the first and only one,
  // so it gets 0.
  EXPECT_EQ(0, audit->index());
  EXPECT_EQ(nullptr, order->FindExtensionByName("id"));
  EXPECT_TRUE(order->IsExtensionNumber(100));
  EXPECT_TRUE(order->IsExtensionNumber(199));
  // The range end is excluded: 199 is an extension number, 200 is not.
  EXPECT_FALSE(order->IsExtensionNumber(200));

  // Enum values are siblings of their enum.
  const EnumDescriptor* state_enum = order->FindEnumTypeByName("State");
  EXPECT_EQ("shop.Order.OPEN", state_enum->FindValueByName("OPEN")->full_name());
  // A message's FindEnumValueByName reaches the values of its nested enums directly, without going
  // through the enum.
  EXPECT_EQ(state_enum->value(0), order->FindEnumValueByName("OPEN"));
  EXPECT_EQ(state_enum->value(1), state_enum->FindValueByNumber(2));  // first of two
  EXPECT_EQ(nullptr, state_enum->FindValueByNumber(3));
  // Indexes follow declaration order, and duplicate numbers are counted too: OPEN is 0, CLOSED is
  // 1 and SHUT is 2.
  EXPECT_EQ(2, state_enum->FindValueByName("SHUT")->index());
  // Values of a top-level enum sit directly under the package, so the full name is shop.SMALL.
  EXPECT_EQ("shop.SMALL", file->FindEnumValueByName("SMALL")->full_name());

  EXPECT_EQ(file->extension(0), file->FindExtensionByName("gift"));
  // A name of another kind gives nullptr: Order is a message, not an extension, and Size is an
  // enum, not a message.
  EXPECT_EQ(nullptr, file->FindExtensionByName("Order"));
  EXPECT_EQ(nullptr, file->FindMessageTypeByName("Size"));
  const ServiceDescriptor* till = file->FindServiceByName("Till");
  ASSERT_NE(nullptr, till);
  const MethodDescriptor* pay = till->FindMethodByName("Pay");
  ASSERT_NE(nullptr, pay);
  EXPECT_EQ("shop.Till.Pay", pay->full_name());
  EXPECT_EQ(order, pay->input_type());
  EXPECT_EQ(line, pay->output_type());

  // Pool-wide lookups by full name filter by kind.
  EXPECT_EQ(order, pool.FindMessageTypeByName("shop.Order"));
  EXPECT_EQ(nullptr, pool.FindMessageTypeByName("shop.Size"));
  EXPECT_EQ(state, pool.FindFieldByName("shop.Order.state"));
  // gift is an extension, so the field lookup misses it and the extension lookup finds it. state
  // is the other way round.
  EXPECT_EQ(nullptr, pool.FindFieldByName("shop.gift"));
  EXPECT_EQ(file->extension(0), pool.FindExtensionByName("shop.gift"));
  EXPECT_EQ(nullptr, pool.FindExtensionByName("shop.Order.state"));
  EXPECT_EQ(state_enum, pool.FindEnumTypeByName("shop.Order.State"));
  EXPECT_EQ(state_enum->value(1), pool.FindEnumValueByName("shop.Order.CLOSED"));
  EXPECT_EQ(till, pool.FindServiceByName("shop.Till"));
  EXPECT_EQ(pay, pool.FindMethodByName("shop.Till.Pay"));
  // A symbol nested at any depth maps to its file, and the test expects the bare package name to
  // resolve to the file as well.
  EXPECT_EQ(file, pool.FindFileContainingSymbol("shop.Order.Line.sku"));
  EXPECT_EQ(file, pool.FindFileContainingSymbol("shop"));
  // Lookup by number covers both the file-scope extension (gift, 100) and the message-scope one
  // (audit, 150). Number 1 belongs to the field id, so it gives nullptr.
  EXPECT_EQ(file->extension(0), pool.FindExtensionByNumber(order, 100));
  EXPECT_EQ(audit, pool.FindExtensionByNumber(order, 150));
  EXPECT_EQ(nullptr, pool.FindExtensionByNumber(order, 1));
}

// With no package, full names are just the nesting path: M, M.f, and RED for a value of a
// top-level enum.
TEST(Descriptor, AFileWithoutPackageHasUndottedNames) {
  DescriptorPool pool;
  FileDescriptorProto proto = MakeFile("plain.proto");
  AddEnumValue(AddEnum(&proto, "Color"), "RED", 1);
  AddField(AddMessage(&proto, "M"), "f", 1, kOptional, FieldDescriptor::TYPE_INT32);
  const FileDescriptor* file = pool.BuildFile(proto);
  ASSERT_NE(nullptr, file);
  EXPECT_EQ("", file->package());
  EXPECT_EQ("M", file->message_type(0)->full_name());
  EXPECT_EQ("M.f", file->message_type(0)->field(0)->full_name());
  EXPECT_EQ("RED", file->enum_type(0)->value(0)->full_name());

  FileDescriptorProto copy;
  file->CopyTo(&copy);
  // The empty package stays unset in the copy; no empty string is written.
  EXPECT_FALSE(copy.has_package());
}

// The schema is serialized, fed in through an EncodedDescriptorDatabase, and then dumped again
// with CopyTo. The two byte strings must match, which holds only when the input already carries
// everything CopyTo writes.
TEST(Descriptor, CopyToOfACanonicalFileGivesBackItsExactBytes) {
  FileDescriptorProto proto = ShopFile();
  // Canonical form: every field carries label and type, names are qualified.
  for (int i = 0; i < proto.message_type(0).field_size(); ++i) {
    // ShopFile leaves type unset on lines and state. Setting TYPE_MESSAGE and TYPE_ENUM here gives
    // the input the resolved types that CopyTo writes back.
    FieldDescriptorProto* field = proto.mutable_message_type(0)->mutable_field(i);
    if (field->name() == "lines") {
      field->set_type(static_cast<FieldDescriptorProto_Type>(FieldDescriptor::TYPE_MESSAGE));
    }
    if (field->name() == "state") {
      field->set_type(static_cast<FieldDescriptorProto_Type>(FieldDescriptor::TYPE_ENUM));
    }
  }
  // Options are added at the file level and on one field, so the byte comparison also covers how
  // options are copied.
  proto.mutable_options()->set_java_package("com.example.shop");
  // field(3) is note, the fourth field in declaration order.
  proto.mutable_message_type(0)->mutable_field(3)->mutable_options()->set_deprecated(true);
  const std::string encoded = proto.SerializeAsString();

  EncodedDescriptorDatabase database;
  // The database holds the raw serialized bytes. The pool builds shop.proto only when
  // FindFileByName asks for it below.
  ASSERT_TRUE(database.Add(encoded.data(), static_cast<int>(encoded.size())));
  DescriptorPool pool(&database);
  const FileDescriptor* file = pool.FindFileByName("shop.proto");
  ASSERT_NE(nullptr, file);

  FileDescriptorProto copy;
  file->CopyTo(&copy);
  EXPECT_EQ(encoded, copy.SerializeAsString());
}

TEST(Descriptor, TheRuntimesOwnSchemaRebuildsToTheSameFile) {
  FileDescriptorProto first;
  // Dumps the schema compiled into the runtime, which is the file that defines FileDescriptorProto
  // itself.
  FileDescriptorProto::descriptor()->file()->CopyTo(&first);
  EXPECT_EQ("korvane/wyreform/descriptor.proto", first.name());
  EXPECT_EQ("korvane.wyreform", first.package());
  // The test expects exactly 16 top-level message types in that schema.
  EXPECT_EQ(16, first.message_type_size());

  DescriptorPool pool;
  // Rebuilding the dump in a fresh pool and dumping it again must give identical bytes, so
  // BuildFile and CopyTo agree on every field the schema uses.
  const FileDescriptor* rebuilt = pool.BuildFile(first);
  ASSERT_NE(nullptr, rebuilt);
  FileDescriptorProto second;
  rebuilt->CopyTo(&second);
  EXPECT_EQ(first.SerializeAsString(), second.SerializeAsString());
  // Options survive the rebuild: optimize_for reads back as SPEED.
  EXPECT_EQ(FileOptions_OptimizeMode_SPEED, rebuilt->options().optimize_for());
}

// ---------------------------------------------------------------------------
// Underlays and fallback databases.

TEST(DescriptorPool, FindAllExtensionsListsTheOwnInNumberOrderThenTheUnderlays) {
  // Base and two of its extensions live in an underlay pool; the outer pool adds two more. The
  // expected order is the outer pool's extensions sorted by number, then the underlay's sorted by
  // number, although both files declare the larger number first.
  DescriptorPool underlay;
  FileDescriptorProto base = MakeFile("base.proto");
  // Base accepts extension numbers 1 to 999.
  AddExtensionRange(AddMessage(&base, "Base"), 1, 1000);
  AddExtension(&base, ".Base", "u500", 500, kOptional, FieldDescriptor::TYPE_INT32);
  AddExtension(&base, ".Base", "u10", 10, kOptional, FieldDescriptor::TYPE_INT32);
  ASSERT_NE(nullptr, underlay.BuildFile(base));

  // The pool looks in the underlay for files and names it does not hold itself, so more.proto's
  // dependency on base.proto resolves there.
  DescriptorPool pool(&underlay);
  FileDescriptorProto more = MakeFile("more.proto");
  more.add_dependency("base.proto");
  AddExtension(&more, ".Base", "o300", 300, kOptional, FieldDescriptor::TYPE_INT32);
  AddExtension(&more, ".Base", "o20", 20, kOptional, FieldDescriptor::TYPE_INT32);
  ASSERT_NE(nullptr, pool.BuildFile(more));

  const Descriptor* base_type = pool.FindMessageTypeByName("Base");
  ASSERT_NE(nullptr, base_type);
  std::vector<const FieldDescriptor*> extensions;
  pool.FindAllExtensions(base_type, &extensions);
  std::vector<std::string> names;
  for (const FieldDescriptor* extension : extensions) names.push_back(extension->name());
  EXPECT_EQ((std::vector<std::string>{"o20", "o300", "u10", "u500"}), names);
  EXPECT_EQ("u10", pool.FindExtensionByNumber(base_type, 10)->name());
  // The underlay's file is returned as it is, not rebuilt in the outer pool, so both lookups give
  // the same pointer.
  EXPECT_EQ(underlay.FindFileByName("base.proto"), pool.FindFileByName("base.proto"));
}

// Counts what the pool asks of its database, and lets a lookup dwell inside
// the database so that concurrent callers really overlap.
class CountingDatabase : public DescriptorDatabase {
 public:
  // Only the lookup by file name waits. A thread fetching a file therefore stays inside the
  // database long enough for other threads to arrive.
  bool FindFileByName(const std::string& filename, FileDescriptorProto* output) override {
    Count("file:" + filename);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return database.FindFileByName(filename, output);
  }
  bool FindFileContainingSymbol(const std::string& symbol_name,
                                FileDescriptorProto* output) override {
    Count("symbol:" + symbol_name);
    return database.FindFileContainingSymbol(symbol_name, output);
  }
  bool FindFileContainingExtension(const std::string& containing_type, int field_number,
                                   FileDescriptorProto* output) override {
    Count("extension:" + containing_type + ":" + std::to_string(field_number));
    return database.FindFileContainingExtension(containing_type, field_number, output);
  }
  bool FindAllExtensionNumbers(const std::string& extendee_type,
                               std::vector<int>* output) override {
    Count("all:" + extendee_type);
    return database.FindAllExtensionNumbers(extendee_type, output);
  }

  // Reads under the same mutex that Count uses, because worker threads may still be counting. A
  // key never counted reads as 0, since map::operator[] inserts a zero.
  int Calls(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_[key];
  }

  // The real store that every override forwards to. Tests fill it before they hand the wrapper to
  // a pool.
  SimpleDescriptorDatabase database;
  // Milliseconds that each FindFileByName call waits; 0 means no wait.
  int delay_ms = 0;

 private:
  void Count(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_[key];
  }
  std::mutex mutex_;
  // Keyed by the kind of request and its argument, e.g. "file:a.proto" or
  // "extension:lib.Base:150".
  std::map<std::string, int> calls_;
};

// a.proto imports b.proto; ext.proto extends a type of b.proto.
void FillDatabase(SimpleDescriptorDatabase* database) {
  // b.proto defines lib.Base with extension numbers 100 to 199. a.proto and ext.proto both import
  // it, so building either one also needs b.proto.
  FileDescriptorProto b = MakeFile("b.proto", "lib");
  AddExtensionRange(AddMessage(&b, "Base"), 100, 200);
  FileDescriptorProto a = MakeFile("a.proto", "app");
  a.add_dependency("b.proto");
  AddTypedField(AddMessage(&a, "Thing"), "base", 1, kOptional, ".lib.Base");
  FileDescriptorProto ext = MakeFile("ext.proto", "extra");
  ext.add_dependency("b.proto");
  AddExtension(&ext, ".lib.Base", "tag", 150, kOptional, FieldDescriptor::TYPE_STRING);
  AddExtension(&ext, ".lib.Base", "mark", 120, kOptional, FieldDescriptor::TYPE_BOOL);
  // ASSERT_TRUE in a void helper returns only from the helper; the calling test goes on running
  // after a failure.
  ASSERT_TRUE(database->Add(b));
  ASSERT_TRUE(database->Add(a));
  ASSERT_TRUE(database->Add(ext));
}

// Four threads race on the first lookup of app.Thing. The even-numbered threads ask by symbol and
// the odd-numbered threads ask by file name.
TEST(DescriptorPool, ConcurrentFirstLookupsBuildAFileAndItsImportsOnce) {
  CountingDatabase database;
  FillDatabase(&database.database);
  // The 20 ms wait keeps the first fetch of a file in progress while the other threads make their
  // lookups.
  database.delay_ms = 20;
  DescriptorPool pool(&database);

  std::atomic<bool> go(false);
  std::vector<const Descriptor*> found(4, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      found[i] = i % 2 == 0 ? pool.FindMessageTypeByName("app.Thing")
                            : pool.FindFileByName("a.proto")->message_type(0);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();

  ASSERT_NE(nullptr, found[0]);
  for (const Descriptor* descriptor : found) EXPECT_EQ(found[0], descriptor);
  // Whichever lookup came first fetched a.proto, by name or by symbol; the
  // others found it built.
  EXPECT_EQ(1, database.Calls("file:a.proto") + database.Calls("symbol:app.Thing"));
  // b.proto is fetched exactly once as a.proto's import, whichever thread triggered the build.
  EXPECT_EQ(1, database.Calls("file:b.proto"));
  // The field's type resolves across files, to lib.Base in b.proto.
  EXPECT_EQ("lib.Base", found[0]->field(0)->message_type()->full_name());
}

TEST(DescriptorPool, AFileThatFailedIsNotAskedForAgain) {
  CountingDatabase database;
  FileDescriptorProto bad = MakeFile("bad.proto");
  // An enum with no values; the builder rejects it and reports the error shown below.
  AddEnum(&bad, "Empty");
  ASSERT_TRUE(database.database.Add(bad));
  ErrorLines errors;
  DescriptorPool pool(&database, &errors);

  // The failed build is remembered: the second lookup answers nullptr without asking the database
  // again. A file the database does not have is remembered the same way.
  EXPECT_EQ(nullptr, pool.FindFileByName("bad.proto"));
  EXPECT_EQ(nullptr, pool.FindFileByName("bad.proto"));
  EXPECT_EQ(1, database.Calls("file:bad.proto"));
  // One line in ErrorLines' format: file, element, location name, message.
  EXPECT_EQ("bad.proto:Empty:NAME: Enums must contain at least one value.\n", errors.text);
  EXPECT_EQ(nullptr, pool.FindFileByName("never.proto"));
  EXPECT_EQ(nullptr, pool.FindFileByName("never.proto"));
  EXPECT_EQ(1, database.Calls("file:never.proto"));
}

TEST(DescriptorPool, SymbolsAndExtensionsAreLoadedThroughTheDatabase) {
  CountingDatabase database;
  FillDatabase(&database.database);
  DescriptorPool pool(&database);

  // Nothing is built yet, so the pool asks the database which file defines lib.Base and then
  // builds b.proto.
  const Descriptor* base = pool.FindMessageTypeByName("lib.Base");
  ASSERT_NE(nullptr, base);
  EXPECT_EQ(1, database.Calls("symbol:lib.Base"));
  ASSERT_NE(nullptr, pool.FindFileByName("ext.proto"));
  // The database places this name in ext.proto, which is built already and
  // does not define it: nothing is found and nothing rebuilt.
  EXPECT_EQ(nullptr, pool.FindMessageTypeByName("extra.tag.sub"));
  EXPECT_EQ(1, database.Calls("symbol:extra.tag.sub"));
  EXPECT_EQ(1, database.Calls("file:ext.proto"));

  // A fresh pool over the same database starts with nothing built, so this extension lookup must
  // go through FindFileContainingExtension.
  DescriptorPool fresh(&database);
  const Descriptor* fresh_base = fresh.FindMessageTypeByName("lib.Base");
  ASSERT_NE(nullptr, fresh_base);
  const FieldDescriptor* tag = fresh.FindExtensionByNumber(fresh_base, 150);
  ASSERT_NE(nullptr, tag);
  EXPECT_EQ("extra.tag", tag->full_name());
  EXPECT_EQ(1, database.Calls("extension:lib.Base:150"));

  std::vector<const FieldDescriptor*> all;
  fresh.FindAllExtensions(fresh_base, &all);
  // The second call checks that the extension numbers are fetched from the database once and then
  // reused.
  all.clear();
  fresh.FindAllExtensions(fresh_base, &all);
  ASSERT_EQ(2u, all.size());
  // The results come sorted by number, although ext.proto declares tag (150) before mark (120).
  EXPECT_EQ(120, all[0]->number());
  EXPECT_EQ(150, all[1]->number());
  EXPECT_EQ(1, database.Calls("all:lib.Base"));
}

// ---------------------------------------------------------------------------
// The generated pool.

TEST(GeneratedPool, HoldsTheRuntimesOwnSchemaBuiltFromItsRegisteredBytes) {
  // The generated pool is one process-wide instance: two calls return the same pointer.
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  ASSERT_NE(nullptr, pool);
  EXPECT_EQ(pool, DescriptorPool::generated_pool());
  const FileDescriptor* file = pool->FindFileByName("korvane/wyreform/descriptor.proto");
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(pool, file->pool());
  // descriptor() on a generated class returns an object held by this pool, so the pointers compare
  // equal.
  EXPECT_EQ(file, FileDescriptorProto::descriptor()->file());
  EXPECT_EQ(FieldDescriptorProto::descriptor(),
            pool->FindMessageTypeByName("korvane.wyreform.FieldDescriptorProto"));
  EXPECT_EQ(FieldDescriptorProto_Type_descriptor(),
            pool->FindEnumTypeByName("korvane.wyreform.FieldDescriptorProto.Type"));
  EXPECT_EQ(nullptr, pool->FindFileByName("no/such/file.proto"));
}

TEST(GeneratedPool, ABuiltFileCopiesBackToExactlyItsRegisteredBytes) {
  // These are the bytes registered for descriptor.proto. CopyTo of the built file must reproduce
  // them exactly.
  const std::string registered(
      reinterpret_cast<const char*>(kEncodedFileDescriptor_descriptor_proto),
      static_cast<size_t>(kEncodedFileDescriptorSize_descriptor_proto));
  FileDescriptorProto copy;
  DescriptorPool::generated_pool()->FindFileByName("korvane/wyreform/descriptor.proto")->CopyTo(&copy);
  EXPECT_EQ(registered, copy.SerializeAsString());
}

TEST(GeneratedPoolDeathTest, BuildingDirectlyIntoADatabasePoolIsFatal) {
  // const_cast is needed to reach BuildFile. Because this pool is backed by a database, the call
  // aborts with the CHECK message below.
  DescriptorPool* pool = const_cast<DescriptorPool*>(DescriptorPool::generated_pool());
  FileDescriptorProto file = MakeFile("direct.proto");
  EXPECT_DEATH(pool->BuildFile(file),
               "CHECK failed: fallback_database_ == NULL: Cannot call BuildFile on a "
               "DescriptorPool that uses a DescriptorDatabase.  You must instead find a way to get "
               "your file into the underlying database.");
}

TEST(GeneratedPoolDeathTest, RegisteringAFileNameTwiceIsFatal) {
  static std::string encoded;
  // The name matches the file that is already registered, so the generated database's Add fails.
  // The expected output shows the database's message first and then the CHECK.
  encoded = MakeFile("korvane/wyreform/descriptor.proto").SerializeAsString();
  EXPECT_DEATH(DescriptorPool::AddGeneratedFile(encoded.data(), static_cast<int>(encoded.size())),
               "File already exists in database: korvane/wyreform/descriptor.proto(.|\n)*"
               "CHECK failed: generated_database_->Add\\(encoded_file_descriptor, size\\): ");
}

}  // namespace
