// Parsers trace every input they refuse, and a fuzzer feeds them millions:
// the traces and the serialisation runtime's records are dropped before the
// first input. A dropped trace is not formatted, so its arguments are not
// read; a fatal runtime record is still printed and still aborts.
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <cstdio>

#include "korvane/wyreform/stubs/common.h"

namespace {

void FatalRecordsOnly(korvane::wyreform::LogLevel level, const char* filename, int line,
                      const std::string& message) {
  if (level != korvane::wyreform::LOGLEVEL_FATAL) return;
  std::fprintf(stderr, "[wyreform FATAL %s:%d] %s\n", filename, line, message.c_str());
}

struct Quiet {
  Quiet() {
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
    korvane::wyreform::SetLogHandler(&FatalRecordsOnly);
  }
};

const Quiet gQuiet;

}  // namespace
