#ifndef BRELLOW_FUZZ_MESSAGECHECKS_H
#define BRELLOW_FUZZ_MESSAGECHECKS_H

#include <cstddef>
#include <cstdint>

namespace korvane {
namespace wyreform {
class Message;
}
}  // namespace korvane

// Feeds `data` to `message` through ParseFromArray, as the program reads a
// reply, and checks what the runtime promises of the outcome (any broken
// promise aborts):
// - the reflection-driven reader takes the same bytes to the same message;
// - a refused message can still be measured and written;
// - a parsed one is initialised, writes out exactly ByteSize() bytes, and
//   those bytes parse back and write out the same;
// - with `viaText`, its text form parses back to the same known fields.
// True when the message parsed.
bool CheckMessageParse(korvane::wyreform::Message* message, const uint8_t* data, size_t size, bool viaText);

#endif
