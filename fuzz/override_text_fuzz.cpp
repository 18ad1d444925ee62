// The local override file: the text-format reader into the override
// collection, then applied to the override values as the program does. The
// reader agrees with itself whether the text comes whole or in small blocks,
// and what it read prints back to text that reads back the same.
#include <cstdint>
#include <string>

#include "app/config/OverrideConfig.h"
#include "fuzz/FuzzCheck.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/text_format.h"
#include "messages/upload.pb.h"

using wireless_pellis_zephrin::OverrideConfigValue;
using wireless_pellis_zephrin::OverrideConfigValueCollection;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OverrideConfigValueCollection collection;
  korvane::wyreform::io::ArrayInputStream blocks(data, static_cast<int>(size), 13);
  const bool parsed = korvane::wyreform::TextFormat::Parse(&blocks, &collection);

  OverrideConfigValueCollection whole;
  const std::string text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(korvane::wyreform::TextFormat::ParseFromString(text, &whole) == parsed);
  if (!parsed) return 0;
  FUZZ_CHECK(whole.SerializeAsString() == collection.SerializeAsString());

  std::string printed;
  FUZZ_CHECK(korvane::wyreform::TextFormat::PrintToString(collection, &printed));
  OverrideConfigValueCollection reread;
  FUZZ_CHECK(korvane::wyreform::TextFormat::ParseFromString(printed, &reread));
  FUZZ_CHECK(reread.SerializeAsString() == collection.SerializeAsString());

  OverrideConfig overrides;
  overrides.Apply(collection, OverrideConfigValue::HIGH_PRIORITY);
  for (int i = 0; i < collection.value_size(); ++i) {
    std::string stored;
    overrides.GetString(collection.value(i).key(), nullptr, &stored);
    overrides.GetInt(collection.value(i).key(), 0);
  }
  return 0;
}
