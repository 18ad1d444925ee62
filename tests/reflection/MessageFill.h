// Helpers shared by the reflection tests: every compiled-in message type,
// filling a message with pseudo-random values through reflection, and the
// encodings of the reflection-driven wire format.
#ifndef BRELLOW_TESTS_REFLECTION_MESSAGEFILL_H
#define BRELLOW_TESTS_REFLECTION_MESSAGEFILL_H

#include <random>
#include <string>
#include <vector>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/message.h"

namespace reflection_test {

using korvane::wyreform::Descriptor;
using korvane::wyreform::FieldDescriptor;
using korvane::wyreform::Message;

// Every message type (nested ones included) of every schema file linked
// into the test, in file and declaration order.
std::vector<const Descriptor*> AllMessageTypes();

// One value per field kind, drawn from `rng`.
class Filler {
 public:
  explicit Filler(unsigned seed) : rng_(seed) {}

  // Sets each singular field with probability 1/2 and gives each repeated
  // field 0 to 3 elements; sub-messages are filled down to `max_depth`.
  void Fill(Message* message, int max_depth = 3);
  // Sets one value of `field` (appends for a repeated field).
  void SetOne(Message* message, const FieldDescriptor* field, int depth);

 private:
  std::mt19937 rng_;
};

// The bytes of the reflection-driven serialiser (WireFormat::ByteSize then
// WireFormat::SerializeWithCachedSizes).
std::string ReflectiveBytes(const Message& message);
// Parses through WireFormat::ParseAndMergePartial; false when it fails.
bool ReflectiveParse(const std::string& bytes, Message* message);

// Escapes `text` so that a death-test regular expression matches it
// literally.
std::string Literal(const std::string& text);

}  // namespace reflection_test

#endif
