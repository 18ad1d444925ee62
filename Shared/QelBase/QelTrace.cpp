#include "Shared/QelBase/QelTrace.h"

#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/location/locationinfo.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kTraceBufferSize = 4096;
constexpr size_t kWideFormatMax = 1024;

// Obtained once, in the order ERROR, DEBUG, WARN, INFO, before main runs.
struct TraceLevels {
  log4cxx::LevelPtr error = log4cxx::Level::getError();
  log4cxx::LevelPtr debug = log4cxx::Level::getDebug();
  log4cxx::LevelPtr warn = log4cxx::Level::getWarn();
  log4cxx::LevelPtr info = log4cxx::Level::getInfo();

  log4cxx::LevelPtr ForTraceLevel(int level) const {
    switch (level) {
      case QEL_TRACE_DEBUG: return debug;
      case QEL_TRACE_INFO: return info;
      case QEL_TRACE_WARNING: return warn;
      case QEL_TRACE_ERROR: return error;
      default: return nullptr;
    }
  }
};

const TraceLevels& Levels() {
  static const TraceLevels levels;
  return levels;
}

const TraceLevels& gLevelsAtStart = Levels();

const char* ShortFileName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

void TraceWrite(int level, const char* file, const char* function, int line, const char* format,
                va_list args) {
  if (!format) return;
  log4cxx::LevelPtr logLevel = Levels().ForTraceLevel(level);
  if (!logLevel) return;

  try {
    // The level is asked first: most calls on the hot paths are debug
    // records that the program's level drops, and formatting them cost more
    // than the work they describe.
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    if (!root || !root->isEnabledFor(logLevel)) return;
    char buffer[kTraceBufferSize];
    // vsnprintf cuts the text at 4095 bytes and terminates it.
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (written < 1) return;
    const char* fileName = file ? file : "";
    log4cxx::spi::LocationInfo location(fileName, ShortFileName(fileName), function ? function : "",
                                        line);
    root->forcedLog(logLevel, std::string(buffer), location);
  } catch (...) {
    // Tracing never fails its caller.
  }
}

void QelTrace(int level, const char* file, const char* function, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceWrite(level, file, function, line, format, args);
  va_end(args);
}

void TraceWriteWideV(int level, const char* file, const char* function, int line,
                     const wchar_t* format, va_list args) {
  if (!format) return;
  char narrow[kWideFormatMax + 1];
  size_t i = 0;
  for (; i < kWideFormatMax && format[i] != L'\0'; ++i) {
    char c = static_cast<char>(static_cast<unsigned>(format[i]) & 0x7f);
    narrow[i] = (static_cast<unsigned char>(c) < 32) ? ' ' : c;
  }
  narrow[i] = '\0';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  TraceWrite(level, file, function, line, narrow, args);
#pragma GCC diagnostic pop
}

void TraceWriteWide(int level, const char* file, const char* function, int line,
                    const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  TraceWriteWideV(level, file, function, line, format, args);
  va_end(args);
}

void TraceSetLevel(int level) {
  log4cxx::LevelPtr logLevel = Levels().ForTraceLevel(level);
  if (!logLevel) return;
  try {
    log4cxx::Logger::getRootLogger()->setLevel(logLevel);
  } catch (...) {
  }
}
