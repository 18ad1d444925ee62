/*
 * Builds a message-set schema at run time in a private descriptor pool and checks its encoding end
 * to end. SetUp wires a hand-laid MessageSet class to that schema through a
 * GeneratedMessageReflection. Every MessageSet reads its descriptor and reflection from static
 * pointers that SetUp fills and TearDown clears, so no MessageSet may be used outside a test body.
 * Extensions of the Set type are written as items, not as ordinary tagged fields. Both the
 * reflective serialiser and the extension set's own array writer must produce the same item bytes.
 * Parsing accepts either order inside an item and keeps an item with an unknown type id as an
 * unknown field.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/extension_set.h"
#include "korvane/wyreform/generated_message_reflection.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format.h"

namespace {

using korvane::wyreform::Descriptor;
using korvane::wyreform::DescriptorPool;
using korvane::wyreform::FieldDescriptor;
using korvane::wyreform::FieldDescriptorProto;
using korvane::wyreform::FileDescriptorProto;
using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using korvane::wyreform::Metadata;
using korvane::wyreform::Reflection;
using korvane::wyreform::UnknownFieldSet;
using korvane::wyreform::internal::ExtensionSet;
using korvane::wyreform::internal::GeneratedMessageReflection;

// No schema of the system uses the message-set encoding, so this test lays
// out a message class by hand in the generated shape (extension set,
// unknown fields, cached size, has-bits) and leaves every other operation
// to the reflection-based bodies of Message.
class MessageSet : public Message {
 public:
  // New returns a bare object; the reflection reaches its members later through the offsets given
  // in SetUp.
  MessageSet* New() const override { return new MessageSet; }
  int GetCachedSize() const override { return cached_size_; }
  // Declared const because sizes are cached while serialising a const message, which is why
  // cached_size_ is mutable.
  void SetCachedSize(int size) const override { cached_size_ = size; }
  // Both statics are shared by every instance, so this only returns usable values between SetUp
  // and TearDown.
  Metadata GetMetadata() const override { return {descriptor_, reflection_}; }

  static const Descriptor* descriptor_;
  static const Reflection* reflection_;

  ExtensionSet extensions_;
  UnknownFieldSet unknown_fields_;
  mutable int cached_size_ = 0;
  // One 32-bit word of has-bits; SetUp passes its offset to the reflection.
  uint32_t has_bits_[1] = {0};
};
const Descriptor* MessageSet::descriptor_ = nullptr;
const Reflection* MessageSet::reflection_ = nullptr;

// Byte distance from the start of object to one of its members. GeneratedMessageReflection uses it
// to find the same member in any MessageSet, so member must lie inside object.
int OffsetOf(const MessageSet& object, const void* member) {
  return static_cast<int>(reinterpret_cast<const char*>(member) -
                          reinterpret_cast<const char*>(&object));
}

// Each int becomes one char keeping only its low byte, so wire bytes can be written as a list of
// numbers.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string result;
  for (int b : bytes) result.push_back(static_cast<char>(b));
  return result;
}

class MessageSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FileDescriptorProto file;
    file.set_name("message_set_test.proto");
    file.set_package("message_set_test");
    // The item extension's type is declared in this dependency; pool_ is built over the generated
    // pool, which is where it is found.
    file.add_dependency("korvane/wyreform/descriptor.proto");
    auto* type = file.add_message_type();
    type->set_name("Set");
    // With this option, extensions of Set are encoded as items instead of ordinary tag-value
    // pairs.
    type->mutable_options()->set_message_set_wire_format(true);
    auto* range = type->add_extension_range();
    range->set_start(4);
    range->set_end(536870912);
    // The extension's number is the type id an item carries; the test below finds it again by
    // number 10.
    FieldDescriptorProto* item = file.add_extension();
    item->set_name("item");
    item->set_number(10);
    item->set_label(FieldDescriptorProto::LABEL_OPTIONAL);
    item->set_type(FieldDescriptorProto::TYPE_MESSAGE);
    item->set_type_name(".korvane.wyreform.FileDescriptorProto");
    item->set_extendee(".message_set_test.Set");
    ASSERT_NE(pool_.BuildFile(file), nullptr);

    MessageSet::descriptor_ = pool_.FindMessageTypeByName("message_set_test.Set");
    item_ = pool_.FindExtensionByName("message_set_test.item");
    ASSERT_NE(item_, nullptr);
    // Offsets are measured on default_instance_, and they are valid for any MessageSet because all
    // instances share one layout. Set declares no ordinary fields, only an extension range.
    reflection_.reset(new GeneratedMessageReflection(
        MessageSet::descriptor_, &default_instance_, nullptr,
        OffsetOf(default_instance_, &default_instance_.has_bits_),
        OffsetOf(default_instance_, &default_instance_.unknown_fields_),
        OffsetOf(default_instance_, &default_instance_.extensions_), &pool_,
        MessageFactory::generated_factory(), static_cast<int>(sizeof(MessageSet))));
    // From here on, GetMetadata works, and so does every Message method that is built on
    // reflection.
    MessageSet::reflection_ = reflection_.get();
  }

  void TearDown() override {
    // The reflection object dies with the fixture, so the statics are reset to keep a later test
    // from reaching a destroyed object.
    MessageSet::reflection_ = nullptr;
    MessageSet::descriptor_ = nullptr;
  }

  // Creates the item extension on first use and returns it as its concrete type. The cast holds
  // because the extension was declared with the FileDescriptorProto type.
  FileDescriptorProto* MutableItem(MessageSet* set) {
    return static_cast<FileDescriptorProto*>(reflection_->MutableMessage(set, item_));
  }

  DescriptorPool pool_{DescriptorPool::generated_pool()};
  MessageSet default_instance_;
  std::unique_ptr<GeneratedMessageReflection> reflection_;
  const FieldDescriptor* item_ = nullptr;
};

// Item: start 11, type id 16 + number, message 26 + length + bytes, end 12.
const std::string kItem = Bytes({0x0B, 0x10, 0x0A, 0x1A, 0x03, 0x0A, 0x01, 'x', 0x0C});

TEST_F(MessageSetTest, ExtensionsTravelAsItems) {
  MessageSet set;
  MutableItem(&set)->set_name("x");
  // ByteSize also caches the sizes that the array writer below relies on for the nested length.
  EXPECT_EQ(set.ByteSize(), static_cast<int>(kItem.size()));
  EXPECT_EQ(set.SerializeAsString(), kItem);

  // The extension set's own array writer writes the same item.
  std::string array(kItem.size(), '\0');
  uint8_t* begin = reinterpret_cast<uint8_t*>(&array[0]);
  // No ByteSize is computed here; the writer uses the sizes cached by the calls above.
  uint8_t* end = set.extensions_.SerializeMessageSetWithCachedSizesToArray(begin);
  EXPECT_EQ(end - begin, static_cast<long>(kItem.size()));
  EXPECT_EQ(array, kItem);

  // The reflection resolves the extension through the pool it was given, both by number and by
  // full name.
  EXPECT_EQ(reflection_->FindKnownExtensionByNumber(10), item_);
  EXPECT_EQ(reflection_->FindKnownExtensionByName("message_set_test.item"), item_);
}

TEST_F(MessageSetTest, ItemsParseInEitherOrderAndUnknownOnesAreKept) {
  struct Case {
    const char* what;
    std::string input;
    bool has_item;
    int unknown;
  };
  // Each case gives the input bytes, whether the known item ends up set, and how many unknown
  // fields remain. An item with no type id leaves both empty.
  const std::vector<Case> cases = {
      {"type id first", kItem, true, 0},
      {"message first", Bytes({0x0B, 0x1A, 0x03, 0x0A, 0x01, 'x', 0x10, 0x0A, 0x0C}), true, 0},
      {"no type id", Bytes({0x0B, 0x1A, 0x03, 0x0A, 0x01, 'x', 0x0C}), false, 0},
      {"unknown type id", Bytes({0x0B, 0x10, 0x4D, 0x1A, 0x03, 0x0A, 0x01, 'x', 0x0C}), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageSet set;
    ASSERT_TRUE(set.ParseFromString(c.input));
    EXPECT_EQ(reflection_->HasField(set, item_), c.has_item);
    if (c.has_item) {
      EXPECT_EQ(static_cast<const FileDescriptorProto&>(reflection_->GetMessage(set, item_)).name(),
                "x");
    }
    // ASSERT rather than EXPECT, because field(0) below would be out of range if the count
    // differed.
    ASSERT_EQ(set.unknown_fields_.field_count(), c.unknown);
    if (c.unknown > 0) {
      EXPECT_EQ(set.unknown_fields_.field(0).number(), 77);
      // Unknown items are written back as items.
      EXPECT_EQ(set.SerializeAsString(), c.input);
    }
  }

  // An item that is opened but never closed makes the whole parse fail rather than yield a partial
  // message.
  MessageSet unclosed;
  EXPECT_FALSE(unclosed.ParseFromString(Bytes({0x0B, 0x10, 0x0A})));
}

TEST_F(MessageSetTest, DefaultMessageOperationsWorkThroughReflection) {
  MessageSet set;
  MutableItem(&set)->set_name("x");
  MessageSet copy;
  copy.CopyFrom(set);
  EXPECT_EQ(copy.SerializeAsString(), kItem);
  EXPECT_TRUE(copy.IsInitialized());
  // Clear empties the extension through reflection, so both HasField and ByteSize return to the
  // empty state.
  copy.Clear();
  EXPECT_FALSE(reflection_->HasField(copy, item_));
  EXPECT_EQ(copy.ByteSize(), 0);
  // SpaceUsed counts the object plus the heap-allocated FileDescriptorProto of the extension, so
  // it must exceed sizeof(MessageSet).
  EXPECT_GT(set.SpaceUsed(), static_cast<int>(sizeof(MessageSet)));
}

}  // namespace
