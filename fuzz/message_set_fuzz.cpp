// A message in the message-set encoding, read through ParseFromArray: no
// schema of the program uses it, so the type is laid out here in the
// generated shape (extension set, unknown fields, cached size) over a
// descriptor built at start-up, with two message extensions, a service
// reply and a locker track, for the items to carry.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/MessageChecks.h"
#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/extension_set.h"
#include "korvane/wyreform/generated_message_reflection.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "messages/locker.pb.h"
#include "messages/upload.pb.h"

namespace {

using korvane::wyreform::Descriptor;
using korvane::wyreform::DescriptorPool;
using korvane::wyreform::FieldDescriptorProto;
using korvane::wyreform::FileDescriptorProto;
using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using korvane::wyreform::Metadata;
using korvane::wyreform::Reflection;

// A hand-laid message type. The reflection built in Prototype reaches these members through byte
// offsets taken from a live instance, so the data members must stay as members of this class for
// those offsets to match.
class MessageSet : public Message {
 public:
  // Every instance shares the static type and reflection. A new one starts with empty extensions
  // and unknown fields.
  MessageSet* New() const override { return new MessageSet; }
  int GetCachedSize() const override { return cachedSize; }
  // The cached size is mutable because this setter is const.
  void SetCachedSize(int size) const override { cachedSize = size; }
  Metadata GetMetadata() const override { return {type, reflection}; }

  // Both stay null until Prototype has run, so GetMetadata is only meaningful after that.
  static const Descriptor* type;
  static const Reflection* reflection;

  korvane::wyreform::internal::ExtensionSet extensions;
  korvane::wyreform::UnknownFieldSet unknownFields;
  mutable int cachedSize = 0;
  uint32_t hasBits[1] = {0};
};
const Descriptor* MessageSet::type = nullptr;
const Reflection* MessageSet::reflection = nullptr;

// The byte distance of a member from the start of the object, measured on a real instance.
int OffsetOf(const MessageSet& object, const void* member) {
  return static_cast<int>(reinterpret_cast<const char*>(member) - reinterpret_cast<const char*>(&object));
}

// Declares an optional message extension of fuzz.Set at the given number. The leading dot makes
// the type names absolute rather than relative to the package.
void AddItem(FileDescriptorProto& file, const char* name, int number, const Descriptor* type) {
  FieldDescriptorProto* item = file.add_extension();
  item->set_name(name);
  item->set_number(number);
  item->set_label(FieldDescriptorProto::LABEL_OPTIONAL);
  item->set_type(FieldDescriptorProto::TYPE_MESSAGE);
  item->set_type_name("." + type->full_name());
  item->set_extendee(".fuzz.Set");
}

// Built once, before the first input; lives for the process.
const MessageSet& Prototype() {
  static const MessageSet* prototype = [] {
    const Descriptor* reply = wireless_pellis_zephrin::UploadResponse::descriptor();
    const Descriptor* track = wireless_pellis_zephrin::Track::descriptor();
    FileDescriptorProto file;
    file.set_name("fuzz/message_set.proto");
    file.set_package("fuzz");
    file.add_dependency(reply->file()->name());
    file.add_dependency(track->file()->name());
    auto* set = file.add_message_type();
    set->set_name("Set");
    set->mutable_options()->set_message_set_wire_format(true);
    // The extension range takes in the numbers 10 and 11 that AddItem uses below.
    auto* range = set->add_extension_range();
    range->set_start(4);
    range->set_end(536870912);
    AddItem(file, "reply", 10, reply);
    AddItem(file, "track", 11, track);

    // The pool falls back to the generated pool, so the two dependency files resolve there. It is
    // never freed.
    auto* pool = new DescriptorPool(DescriptorPool::generated_pool());
    // If the file does not build, the run stops here, before any input is parsed.
    FUZZ_CHECK(pool->BuildFile(file) != nullptr);
    MessageSet::type = pool->FindMessageTypeByName("fuzz.Set");
    // This instance is both the object the reflection measures and the prototype that later inputs
    // clone.
    auto* instance = new MessageSet;
    // The reflection receives the offsets of the has-bits, the unknown fields and the extensions,
    // together with the whole object size.
    MessageSet::reflection = new korvane::wyreform::internal::GeneratedMessageReflection(
        MessageSet::type, instance, nullptr, OffsetOf(*instance, &instance->hasBits),
        OffsetOf(*instance, &instance->unknownFields), OffsetOf(*instance, &instance->extensions), pool,
        MessageFactory::generated_factory(), static_cast<int>(sizeof(MessageSet)));
    return instance;
  }();
  return *prototype;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input parses into a fresh clone, so the prototype itself stays empty.
  std::unique_ptr<Message> set(Prototype().New());
  CheckMessageParse(set.get(), data, size, true);
  return 0;
}
