// Records every runtime log record while it lives (the runtime's handler is
// process-wide: one capture at a time).
#ifndef BRELLOW_TESTS_WYREFORM_WYREFORMLOGCAPTURE_H
#define BRELLOW_TESTS_WYREFORM_WYREFORMLOGCAPTURE_H

#include <string>
#include <vector>

#include "korvane/wyreform/stubs/common.h"

class WyreformLogCapture {
 public:
  struct Record {
    korvane::wyreform::LogLevel level;
    std::string file;
    int line;
    std::string message;
  };

  WyreformLogCapture() {
    // The record vector is static and outlives each capture, so it is emptied here to drop the
    // previous capture's records.
    Records().clear();
    // The handler that was installed before is kept so that the destructor can restore it.
    previous_ = korvane::wyreform::SetLogHandler(&Handler);
  }
  ~WyreformLogCapture() { korvane::wyreform::SetLogHandler(previous_); }
  WyreformLogCapture(const WyreformLogCapture&) = delete;
  WyreformLogCapture& operator=(const WyreformLogCapture&) = delete;

  // The vector is a function-local static because Handler is a plain function with no object to
  // reach. That is also why only one capture can be active at a time.
  static std::vector<Record>& Records() {
    static std::vector<Record> records;
    return records;
  }

 private:
  static void Handler(korvane::wyreform::LogLevel level, const char* file, int line,
                      const std::string& message) {
    Records().push_back(Record{level, file, line, message});
  }

  // This is the handler that was in place before construction; the destructor reinstates it.
  korvane::wyreform::LogHandler* previous_;
};

#endif
