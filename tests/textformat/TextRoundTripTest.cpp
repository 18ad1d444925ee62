// Every generated class: printed text parses back to an equal message, in
// both layouts; every schema file prints back as its checked-in text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/io/tokenizer.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/text_format.h"
#include "messages/clientanalytics.pb.h"
#include "messages/download.pb.h"
#include "messages/locker.pb.h"
#include "messages/uits.pb.h"
#include "messages/upload.pb.h"
#include "tests/reflection/MessageFill.h"

namespace {

using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using korvane::wyreform::TextFormat;

// Reads a file relative to the directory in BRELLOW_SOURCE_DIR, or the working directory when that
// variable is unset, in binary mode so the bytes compare exactly; a file that cannot be opened
// gives back no bytes.
std::string ReadSource(const std::string& relative) {
  const char* root = std::getenv("BRELLOW_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Naming one class of each schema file links its registration in.
const Message* const kOneClassPerFile[] = {
    &wireless_pellis_zephrin::ProductId::default_instance(),
    &wireless_pellis_zephrin::AudioRef::default_instance(),
    &wireless_pellis_zephrin::OverrideConfigValueCollection::default_instance(),
    &wireless_pellis_zephrin::GetTracksToExportRequest::default_instance(),
    &wireless_pellis_quilm_quilmlog::LogEventKeyValues::default_instance(),
};

// Keeps errors for the failure message; deprecated-field warnings are
// expected here.
class ErrorText : public korvane::wyreform::io::ErrorCollector {
 public:
  // Appends rather than replaces, so one collector gathers the errors of every parse it is handed
  // to, each line reading line:column: message.
  void AddError(int line, int column, const std::string& message) override {
    text += std::to_string(line) + ":" + std::to_string(column) + ": " + message + "\n";
  }
  std::string text;
};

TEST(TextRoundTripTest, EveryGeneratedClassPrintsAndParsesBack) {
  // Reading the array keeps it, and so each schema file's registration, from being dropped.
  for (const Message* linked : kOneClassPerFile) ASSERT_NE(linked, nullptr);
  const auto types = reflection_test::AllMessageTypes();
  ASSERT_GT(types.size(), 40u);
  for (const auto* type : types) {
    SCOPED_TRACE(type->full_name());
    const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
    ASSERT_NE(prototype, nullptr);
    for (unsigned seed = 1; seed <= 4; ++seed) {
      std::unique_ptr<Message> original(prototype->New());
      // Four seeds per type, offset by the field count: seed 2 on a type of 5 fields gives 2 *
      // 7919 + 5 = 15843.
      reflection_test::Filler(seed * 7919 + type->field_count()).Fill(original.get());
      // Equality is judged on serialized bytes; the partial forms neither need nor check every
      // required field, in line with AllowPartialMessage on the parser.
      const std::string expected = original->SerializePartialAsString();

      ErrorText errors;
      TextFormat::Parser parser;
      parser.RecordErrorsTo(&errors);
      parser.AllowPartialMessage(true);
      std::unique_ptr<Message> parsed(prototype->New());
      const std::string text = original->DebugString();
      ASSERT_TRUE(parser.ParseFromString(text, parsed.get())) << errors.text << text;
      EXPECT_EQ(parsed->SerializePartialAsString(), expected) << text;

      const std::string short_text = original->ShortDebugString();
      // Same parser and target message as the multi-line parse, so this check holds only if
      // parsing replaces what the first parse left.
      ASSERT_TRUE(parser.ParseFromString(short_text, parsed.get())) << errors.text << short_text;
      EXPECT_EQ(parsed->SerializePartialAsString(), expected) << short_text;
    }
  }
}

TEST(TextRoundTripTest, SchemaFilesPrintAsTheirCheckedInText) {
  const char* const kFiles[][2] = {
      {"korvane/wyreform/descriptor.proto", "korvane/wyreform/descriptor.proto"},
      {"uits.proto", "messages/uits.proto"},
      {"locker.proto", "messages/locker.proto"},
      {"upload.proto", "messages/upload.proto"},
      {"download.proto", "messages/download.proto"},
      {"clientanalytics.proto", "messages/clientanalytics.proto"},
  };
  // Called for its effect only; the list it returns is not used here.
  reflection_test::AllMessageTypes();
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file[0]);
    const korvane::wyreform::FileDescriptor* built =
        korvane::wyreform::DescriptorPool::generated_pool()->FindFileByName(file[0]);
    ASSERT_NE(built, nullptr);
    // Whole-text comparison: file[0] is the name in the generated pool, file[1] the checked-in
    // file's path under the source root.
    EXPECT_EQ(built->ToSchemaText(), ReadSource(file[1]));
  }
}

}  // namespace
