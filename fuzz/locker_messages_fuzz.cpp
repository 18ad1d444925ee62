// Every message of the locker and of the rights record (UITS), nested ones
// included: the first byte picks the type, the rest is its encoding.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/MessageChecks.h"
#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/message.h"
#include "messages/locker.pb.h"
#include "messages/uits.pb.h"

namespace {

using korvane::wyreform::Descriptor;

// Adds the type and then, recursively, each of its nested types, so a nested type follows its
// parent depth-first and every level of nesting is reached.
void AddWithNested(const Descriptor* type, std::vector<const Descriptor*>& types) {
  types.push_back(type);
  for (int i = 0; i < type->nested_type_count(); ++i) AddWithNested(type->nested_type(i), types);
}

const std::vector<const Descriptor*>& Types() {
  // Built on the first call and kept. It holds the top-level message types of the files that
  // declare Track and Uits, each followed by its nested types.
  static const std::vector<const Descriptor*> types = [] {
    std::vector<const Descriptor*> all;
    for (const auto* file : {wireless_pellis_zephrin::Track::descriptor()->file(),
                             wireless_pellis_zephrin::Uits::descriptor()->file()}) {
      for (int i = 0; i < file->message_type_count(); ++i) AddWithNested(file->message_type(i), all);
    }
    return all;
  }();
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte is taken modulo the type count. With 40 types, byte 45 picks index 5. The
  // remaining bytes are the encoding parsed below.
  const Descriptor* type = Types()[data[0] % Types().size()];
  const korvane::wyreform::Message* prototype =
      korvane::wyreform::MessageFactory::generated_factory()->GetPrototype(type);
  // New on the prototype gives an empty message of the chosen type, owned here.
  std::unique_ptr<korvane::wyreform::Message> message(prototype->New());
  CheckMessageParse(message.get(), data + 1, size - 1, true);
  return 0;
}
