#ifndef BRELLOW_TESTS_SUPPORT_WYREFORMLOGCAPTURE_H
#define BRELLOW_TESTS_SUPPORT_WYREFORMLOGCAPTURE_H

#include <string>
#include <vector>

#include "korvane/wyreform/stubs/common.h"

// Records every log record of the serialisation runtime while it lives. The
// runtime's handler is process-wide: one capture at a time. ERROR records
// still reach the error watch, so a test declares those it provokes.
class WyreformLogCapture {
 public:
  struct Record {
    korvane::wyreform::LogLevel level;
    std::string file;
    int line;
    std::string message;
  };

  WyreformLogCapture();
  ~WyreformLogCapture();
  WyreformLogCapture(const WyreformLogCapture&) = delete;
  WyreformLogCapture& operator=(const WyreformLogCapture&) = delete;

  static std::vector<Record>& Records();
  // Every record as its level's number, a space and its message, one a line:
  // a whole log compared at once.
  static std::string Text();

 private:
  static void Handler(korvane::wyreform::LogLevel level, const char* file, int line,
                      const std::string& message);

  korvane::wyreform::LogHandler* _previous;
};

#endif
