// The wire vectors shared with the local test service's own codec
// (tests/fixtures/wire/vectors.txt): the same bytes must pass in both, so a
// fault in this runtime cannot hide behind the same fault in the service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/io/tokenizer.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/text_format.h"
#include "messages/clientanalytics.pb.h"
#include "messages/download.pb.h"
#include "messages/locker.pb.h"
#include "messages/upload.pb.h"
#include "tests/support/Hex.h"

namespace {

using korvane::wyreform::DescriptorPool;
using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using korvane::wyreform::TextFormat;

// Naming one class of each file the vectors use links its registration in.
const Message* const kLinked[] = {
    &wireless_pellis_zephrin::UploadResponse::default_instance(),
    &wireless_pellis_zephrin::Track::default_instance(),
    &wireless_pellis_zephrin::GetTracksToExportRequest::default_instance(),
    &wireless_pellis_quilm_quilmlog::LogRequest::default_instance(),
};

// One vector: each line's first word is the key and the rest of the line is the value. Get returns
// "" for a missing key, so Has is what separates a missing key from an empty value.
struct Vector {
  std::map<std::string, std::string> entries;
  std::string Get(const std::string& key) const {
    auto it = entries.find(key);
    return it == entries.end() ? std::string() : it->second;
  }
  bool Has(const std::string& key) const { return entries.count(key) != 0; }
};

// Reads from BRELLOW_SOURCE_DIR, or from the current directory when that is unset. A missing file
// yields no vectors, which the size check in the test catches.
std::vector<Vector> ReadVectors() {
  const char* root = std::getenv("BRELLOW_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/tests/fixtures/wire/vectors.txt");
  std::vector<Vector> vectors;
  std::string line;
  bool open = false;
  while (std::getline(in, line)) {
    // A blank line closes the current vector; several blank lines in a row just keep it closed.
    if (line.empty()) {
      open = false;
      continue;
    }
    // Comment lines are skipped without closing a vector.
    if (line[0] == '#') continue;
    if (!open) {
      vectors.emplace_back();
      open = true;
    }
    // A line with no space becomes a key with an empty value; a repeated key keeps its last value.
    const size_t space = line.find(' ');
    vectors.back().entries[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return vectors;
}

// Collects text-format parse errors as "line:column: message" lines, so a failed assertion can
// show them all.
class ErrorText : public korvane::wyreform::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    text += std::to_string(line) + ":" + std::to_string(column) + ": " + message + "\n";
  }
  std::string text;
};

// Finds the type by its full name in the generated pool and returns a fresh instance owned by the
// caller, or null when the name is unknown.
std::unique_ptr<Message> NewMessage(const std::string& type) {
  const auto* descriptor = DescriptorPool::generated_pool()->FindMessageTypeByName(type);
  if (descriptor == nullptr) return nullptr;
  return std::unique_ptr<Message>(MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

TEST(WireVectorsTest, EveryVectorPassesInThisRuntime) {
  // Reading the array keeps the linked registrations in use before the pool is searched by name.
  for (const Message* linked : kLinked) ASSERT_NE(linked, nullptr);
  const std::vector<Vector> vectors = ReadVectors();
  ASSERT_GE(vectors.size(), 20u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.Get("case"));
    std::unique_ptr<Message> message = NewMessage(v.Get("type"));
    ASSERT_NE(message, nullptr) << v.Get("type");
    // Three kinds of vector. Text vectors must serialize to the given bytes, and those bytes must
    // parse back and reserialize unchanged. Input vectors must reserialize as the given output
    // with the stated completeness. The rest must be refused.
    if (v.Has("text")) {
      ErrorText errors;
      TextFormat::Parser parser;
      parser.RecordErrorsTo(&errors);
      // Partial messages are allowed, so a vector may leave required fields unset.
      parser.AllowPartialMessage(true);
      ASSERT_TRUE(parser.ParseFromString(v.Get("text"), message.get())) << errors.text;
      EXPECT_EQ(Hex(message->SerializePartialAsString(), " "), v.Get("bytes"));
      std::unique_ptr<Message> parsed = NewMessage(v.Get("type"));
      ASSERT_TRUE(parsed->ParsePartialFromString(Unhex(v.Get("bytes"))));
      EXPECT_EQ(Hex(parsed->SerializePartialAsString(), " "), v.Get("bytes"));
    } else if (v.Has("input")) {
      ASSERT_TRUE(message->ParsePartialFromString(Unhex(v.Get("input"))));
      EXPECT_EQ(Hex(message->SerializePartialAsString(), " "), v.Get("output"));
      EXPECT_EQ(message->IsInitialized() ? "yes" : "no", v.Get("complete"));
    } else {
      ASSERT_TRUE(v.Has("refused"));
      EXPECT_FALSE(message->ParsePartialFromString(Unhex(v.Get("refused"))));
    }
  }
}

}  // namespace
