// The language list of "config.json", read by the configuration object from
// its file as at start-up. JsonCpp throws on access of the wrong type, so a
// member of an unexpected type that the reader did not check first ends the
// run as an uncaught exception.
#include <cstdint>

#include "app/config/ConfigManager.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempFolder.h"

namespace {

struct Setup {
  Setup() : folder("languages-fuzz") { config._configJsonPath = QelFilePath(folder.File("config.json").c_str()); }
  FuzzTempFolder folder;
  ConfigManager config;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  setup.folder.Write("config.json", data, size);
  FUZZ_CHECK(setup.config.loadConfigJson());
  return 0;
}
