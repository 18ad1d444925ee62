// Unknown fields: any bytes either parse or are refused, a parse over small
// stream blocks agrees with a parse of the whole array, and what parsed
// writes out to bytes that parse back and write out the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format.h"

namespace {

using korvane::wyreform::UnknownFieldSet;
using korvane::wyreform::internal::WireFormat;

std::string Write(const UnknownFieldSet& set) {
  std::string bytes(WireFormat::ComputeUnknownFieldsSize(set), '\0');
  auto* start = reinterpret_cast<korvane::wyreform::uint8*>(&bytes[0]);
  const auto* end = WireFormat::SerializeUnknownFieldsToArray(set, start);
  if (end - start != static_cast<long>(bytes.size())) abort();
  std::string streamed;
  {
    korvane::wyreform::io::StringOutputStream stream(&streamed);
    korvane::wyreform::io::CodedOutputStream output(&stream);
    WireFormat::SerializeUnknownFields(set, &output);
  }
  if (streamed != bytes) abort();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UnknownFieldSet set;
  const bool parsed = set.ParseFromArray(data, static_cast<int>(size));

  UnknownFieldSet blockwise;
  korvane::wyreform::io::ArrayInputStream stream(data, static_cast<int>(size), 7);
  if (blockwise.ParseFromZeroCopyStream(&stream) != parsed) abort();
  if (!parsed) return 0;

  const std::string once = Write(set);
  if (Write(blockwise) != once) abort();
  UnknownFieldSet again;
  if (!again.ParseFromString(once)) abort();
  if (Write(again) != once) abort();
  return 0;
}
