/*
 * Maps the serialisation runtime's log levels onto QelTrace levels. Once
 * InstallWyreformLogForwarder registers it, each record is written through QelTrace, with
 * "wyreform" passed along with file and line.
 */
#include "app/shell/WyreformLogForwarder.h"

#include "Shared/QelBase/QelTrace.h"

namespace {

int TraceLevelOf(korvane::wyreform::LogLevel level) {
  switch (level) {
    case korvane::wyreform::LOGLEVEL_INFO:
      return QEL_TRACE_INFO;
    case korvane::wyreform::LOGLEVEL_WARNING:
      return QEL_TRACE_WARNING;
    case korvane::wyreform::LOGLEVEL_ERROR:
    case korvane::wyreform::LOGLEVEL_FATAL:
      return QEL_TRACE_ERROR;
  }
  // Reached only for a value outside the four levels, which is logged as an error.
  return QEL_TRACE_ERROR;
}

const char* LevelName(korvane::wyreform::LogLevel level) {
  static const char* const kNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};
  const int index = static_cast<int>(level);
  // An index outside 0 to 3 is named "FATAL".
  return index >= 0 && index <= 3 ? kNames[index] : "FATAL";
}

}  // namespace

void ForwardWyreformLog(korvane::wyreform::LogLevel level, const char* filename, int line,
                        const std::string& message) {
  QelTrace(TraceLevelOf(level), filename, "wyreform", line, "libwyreform %s %s:%d] %s",
           LevelName(level), filename, line, message.c_str());
}

void InstallWyreformLogForwarder() { korvane::wyreform::SetLogHandler(&ForwardWyreformLog); }
