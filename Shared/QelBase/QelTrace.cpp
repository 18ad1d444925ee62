#include "Shared/QelBase/QelTrace.h"

#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/location/locationinfo.h>

#include <cstdio>
#include <cstring>
#include <string>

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

// The number of bytes a UTF-8 sequence needs after its lead byte, -1 for a
// byte that leads none.
int TrailingBytesFor(unsigned char lead) {
  if (lead < 0x80) return 0;
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

// The length of the well-formed UTF-8 sequence at `pos`, 0 when none starts
// there (no overlong forms, surrogates or code points past U+10FFFF). The
// text converters of the encoding library sit above this one, so the check
// is made here.
size_t Utf8SequenceAt(const char* text, size_t size, size_t pos) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const unsigned char lead = bytes[pos];
  const int trailing = TrailingBytesFor(lead);
  if (trailing < 0 || static_cast<size_t>(trailing) >= size - pos) return 0;
  if (trailing == 0) return 1;
  // The second byte's range narrows where the lead alone allows too much.
  unsigned char low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (bytes[pos + 1] < low || bytes[pos + 1] > high) return 0;
  for (int i = 2; i <= trailing; ++i)
    if ((bytes[pos + i] & 0xC0) != 0x80) return 0;
  return static_cast<size_t>(trailing) + 1;
}

// The length of `text` without a sequence that its end splits, so that a
// name the 4096-byte cut went through does not end in bytes that look like a
// broken one.
size_t WithoutSplitSequence(const char* text, size_t size) {
  size_t lead = size;
  while (lead > 0 && size - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return size;
  const int trailing = TrailingBytesFor(static_cast<unsigned char>(text[lead - 1]));
  return trailing > 0 && size - lead < static_cast<size_t>(trailing) ? lead - 1 : size;
}

// Whether the well-formed sequence of `length` bytes at `bytes` is a control
// character: C0, DEL, C1 (U+0080 to U+009F), U+2028 and U+2029, each of
// which ends a line for some reader of the log or is obeyed by the terminal
// showing it (U+0085 is a line end, U+009B starts an escape sequence), and
// the bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069), with which a name reorders the rest of its record as
// a reader sees it. A TAB does none of this: the formats that indent with
// one, and names holding one, read as they were written.
bool IsControl(const unsigned char* bytes, size_t length) {
  switch (length) {
    case 1: return (bytes[0] < 0x20 && bytes[0] != '\t') || bytes[0] == 0x7F;
    case 2: return bytes[0] == 0xC2 && bytes[1] <= 0x9F;
    case 3:
      return bytes[0] == 0xE2 && ((bytes[1] == 0x80 && bytes[2] >= 0xA8 && bytes[2] <= 0xAE) ||
                                  (bytes[1] == 0x81 && bytes[2] >= 0xA6 && bytes[2] <= 0xA9));
    default: return false;
  }
}

// The log's text for a message our code formatted: UTF-8 as it stands,
// whatever the process's locale (the logging library would read a narrow
// string in the locale's character set, and the C locale's makes every
// non-ASCII byte a '?').
log4cxx::LogString LogText(const char* text, size_t size) {
  log4cxx::LogString logText;
  log4cxx::helpers::Transcoder::decodeUTF8(TraceLineText(std::string(text, size)), logText);
  return logText;
}

}  // namespace

std::string TraceLineText(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  std::string line;
  line.reserve(size);
  for (size_t pos = 0; pos < size;) {
    const size_t length = Utf8SequenceAt(text.data(), size, pos);
    if (length != 0 && !IsControl(bytes + pos, length)) {
      line.append(text, pos, length);
      pos += length;
      continue;
    }
    for (const size_t end = pos + (length != 0 ? length : 1); pos < end; ++pos) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", bytes[pos]);
      line += hex;
    }
  }
  return line;
}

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
    // The text ends at the cut or at a NUL that an argument held.
    size_t length = std::strlen(buffer);
    if (static_cast<size_t>(written) > length) length = WithoutSplitSequence(buffer, length);
    // The line break that closes a format, a habit of printf texts (some of
    // them libraries'), is the record's own end, which the log writes.
    const size_t formatLength = std::strlen(format);
    if (static_cast<size_t>(written) == length && formatLength > 0 && format[formatLength - 1] == '\n') --length;
    const char* fileName = file ? file : "";
    log4cxx::spi::LocationInfo location(fileName, ShortFileName(fileName), function ? function : "",
                                        line);
    root->forcedLogLS(logLevel, LogText(buffer, length), location);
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
