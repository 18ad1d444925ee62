// Descriptors printed as schema text: a whole file with every kind of
// element, and the pieces each descriptor prints alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/text_format.h"

namespace {

using namespace korvane::wyreform;

// Resolves `relative` against BRELLOW_SOURCE_DIR, or against the current directory when that is
// unset. It reads in binary mode, so golden text is compared byte for byte. A file that cannot be
// opened gives an empty string, which makes the comparison fail instead of crashing the test.
std::string ReadSource(const std::string& relative) {
  const char* root = std::getenv("BRELLOW_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// A text that does not parse records a non-fatal failure showing the text, but the proto is still
// handed to the pool. Callers treat a null answer as the pool refusing the file.
const FileDescriptor* Build(DescriptorPool* pool, const std::string& text) {
  FileDescriptorProto proto;
  EXPECT_TRUE(TextFormat::ParseFromString(text, &proto)) << text;
  return pool->BuildFile(proto);
}

// Each test gets its own pool. order_ points into pool_, so it is valid only for the life of the
// fixture.
class SchemaTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // common.proto has to be in the pool first, because order.proto names it as a dependency and
    // would not build without it.
    ASSERT_NE(Build(&pool_, "name: \"shop/common.proto\" package: \"shop\""), nullptr);
    // One message that holds one element of each kind the printer handles: file options, nested
    // messages and enum, required, repeated and optional labels, an enum default, a deprecated and
    // a packed option, a group, an extension range, a service and a file-level extension.
    order_ = Build(&pool_, R"(
      name: "shop/order.proto" dependency: "shop/common.proto" package: "shop"
      options { optimize_for: SPEED }
      message_type {
        name: "Order"
        nested_type { name: "Line" field { name: "qty" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 } }
        nested_type { name: "Extra" field { name: "note" number: 7 label: LABEL_OPTIONAL type: TYPE_STRING } }
        enum_type { name: "State" value { name: "NEW" number: 0 } value { name: "DONE" number: 1 } }
        field { name: "id" number: 1 label: LABEL_REQUIRED type: TYPE_STRING }
        field { name: "lines" number: 2 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".shop.Order.Line" }
        field { name: "state" number: 3 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: ".shop.Order.State"
                default_value: "NEW" }
        field { name: "count" number: 4 label: LABEL_OPTIONAL type: TYPE_INT32 default_value: "5"
                options { deprecated: true } }
        field { name: "codes" number: 5 label: LABEL_REPEATED type: TYPE_INT32 options { packed: true } }
        field { name: "extra" number: 6 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".shop.Order.Extra" }
        extension_range { start: 100 end: 200 }
      }
      service { name: "OrderService" method { name: "Put" input_type: ".shop.Order" output_type: ".shop.Order" } }
      extension { name: "priority" number: 100 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".shop.Order" }
    )");
    ASSERT_NE(order_, nullptr);
  }

  DescriptorPool pool_;
  const FileDescriptor* order_ = nullptr;
};

TEST_F(SchemaTextTest, WholeFileMatchesTheGoldenText) {
  EXPECT_EQ(order_->ToSchemaText(), ReadSource("tests/textformat/order_schema.txt"));
}

// The message's own text is found in the golden file at the offset of "message Order {", so
// printed alone it matches its part of the whole file verbatim. It ends with "}\n", without the
// blank line the file printer adds after each top-level element.
TEST_F(SchemaTextTest, EachDescriptorPrintsItsOwnPiece) {
  const std::string golden = ReadSource("tests/textformat/order_schema.txt");
  const Descriptor* order = order_->message_type(0);
  const std::string message_text = order->ToSchemaText();
  EXPECT_EQ(golden.find(message_text), golden.find("message Order {"));
  EXPECT_EQ(message_text.substr(message_text.size() - 2), "}\n");
  // An extension printed alone wraps itself in its own extend block, which names the extendee by
  // its full name.
  EXPECT_EQ(order_->extension(0)->ToSchemaText(), "extend .shop.Order {\n  optional int32 priority = 100;\n}\n");
  EXPECT_EQ(order->enum_type(0)->value(1)->ToSchemaText(), "DONE = 1;\n");
  EXPECT_EQ(order_->service(0)->method(0)->ToSchemaText(), "rpc Put(.shop.Order) returns (.shop.Order);\n");
  EXPECT_EQ(order->field(0)->ToSchemaText(), "required string id = 1;\n");
}

TEST(SchemaTextEdgeTest, SmallFiles) {
  DescriptorPool pool;
  // A file with no package and no elements prints only the syntax line and a blank line.
  EXPECT_EQ(Build(&pool, "name: \"empty.proto\"")->ToSchemaText(), "syntax = \"wyre2\";\n\n");

  // Ranged covers a string default holding a quote and a newline, an extension range that runs up
  // to 536870912, and three extensions declared in its scope. Two of them extend Ranged and sit on
  // either side of one that extends Other.
  const FileDescriptor* file = Build(&pool, R"(
    name: "edge.proto"
    message_type { name: "Empty" }
    message_type {
      name: "Ranged"
      field { name: "s" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING default_value: "a\"b\nc" }
      extension_range { start: 1000 end: 536870912 }
      extension { name: "x" number: 1000 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".Ranged" }
      extension { name: "y" number: 10 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".Other" }
      extension { name: "z" number: 1001 label: LABEL_OPTIONAL type: TYPE_INT32 extendee: ".Ranged" }
    }
    message_type { name: "Other" extension_range { start: 10 end: 11 } }
  )");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type(0)->ToSchemaText(), "message Empty {\n}\n");
  // The range's end is exclusive in the proto and inclusive in the text, so 536870912 prints as
  // 536870911. Each extension gets its own extend block in declaration order, so x and z are not
  // merged across y.
  EXPECT_EQ(file->message_type(1)->ToSchemaText(),
            "message Ranged {\n"
            "  optional string s = 1 [default = \"a\\\"b\\nc\"];\n"
            "  extensions 1000 to 536870911;\n"
            "  extend .Ranged {\n"
            "    optional int32 x = 1000;\n"
            "  }\n"
            "  extend .Other {\n"
            "    optional int32 y = 10;\n"
            "  }\n"
            "  extend .Ranged {\n"
            "    optional int32 z = 1001;\n"
            "  }\n"
            "}\n");
}

// A group whose type is not nested in the scope that declares it (the file,
// for a file-level extension) prints as a reference: a type that encloses the
// group printed its body again without end. A group's own type still prints
// inline, at file level too.
TEST(SchemaTextEdgeTest, GroupTypesOutsideTheirScopePrintAsReferences) {
  // name labels a case's failures, file is appended to the file name, and text is what is expected
  // after the syntax header.
  const struct {
    const char* name;
    const char* file;
    const char* text;
  } kCases[] = {
      {"the enclosing message",
       R"(message_type { name: "A"
            field { name: "a" number: 1 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".A" } })",
       "message A {\n"
       "  optional group .A = 1;\n"
       "}\n\n"},
      {"the message enclosing an inline group",
       R"(message_type { name: "A"
            nested_type { name: "B"
              field { name: "b" number: 2 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".A" } }
            field { name: "a" number: 1 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".A.B" } })",
       "message A {\n"
       "  optional group B = 1 {\n"
       "    optional group .A = 2;\n"
       "  }\n"
       "}\n\n"},
      {"an extension's own scope",
       R"(message_type { name: "A" extension_range { start: 100 end: 200 }
            extension { name: "e" number: 100 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".A"
                        extendee: ".A" } })",
       "message A {\n"
       "  extensions 100 to 199;\n"
       "  extend .A {\n"
       "    optional group .A = 100;\n"
       "  }\n"
       "}\n\n"},
      {"a nested type for a file-level extension",
       R"(message_type { name: "A" extension_range { start: 100 end: 200 }
            nested_type { name: "G" field { name: "n" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 } } }
          extension { name: "g" number: 100 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".A.G"
                      extendee: ".A" })",
       "message A {\n"
       "  message G {\n"
       "    optional int32 n = 1;\n"
       "  }\n"
       "  extensions 100 to 199;\n"
       "}\n\n"
       "extend .A {\n"
       "  optional group .A.G = 100;\n"
       "}\n\n"},
      {"a top-level type for a file-level extension, inline",
       R"(message_type { name: "A" extension_range { start: 100 end: 200 } }
          message_type { name: "G" field { name: "n" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 } }
          extension { name: "g" number: 100 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".G"
                      extendee: ".A" })",
       "message A {\n"
       "  extensions 100 to 199;\n"
       "}\n\n"
       "extend .A {\n"
       "  optional group G = 100 {\n"
       "    optional int32 n = 1;\n"
       "  }\n"
       "}\n\n"},
  };
  for (const auto& c : kCases) {
    // A fresh pool for each case, because every case builds a file with the same name.
    DescriptorPool pool;
    const FileDescriptor* file = Build(&pool, std::string("name: \"group.proto\" ") + c.file);
    ASSERT_NE(file, nullptr) << c.name;
    // Each case's text ends in the blank line that follows every top-level element.
    EXPECT_EQ(file->ToSchemaText(), std::string("syntax = \"wyre2\";\n\n") + c.text) << c.name;
  }
}

}  // namespace
