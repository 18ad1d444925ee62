/*
 * Swaps the serialisation runtime's log handler for a static one and puts the previous handler
 * back on destruction. The static handler appends to a function-local list and also forwards each
 * record to the error watch. The list is emptied only when a capture is constructed.
 */
#include "tests/support/WyreformLogCapture.h"

#include "tests/support/ErrorWatch.h"

WyreformLogCapture::WyreformLogCapture() {
  Records().clear();
  _previous = korvane::wyreform::SetLogHandler(&Handler);
}

WyreformLogCapture::~WyreformLogCapture() { korvane::wyreform::SetLogHandler(_previous); }

std::vector<WyreformLogCapture::Record>& WyreformLogCapture::Records() {
  // Static, because Handler is a plain function pointer with no instance to reach.
  static std::vector<Record> records;
  return records;
}

std::string WyreformLogCapture::Text() {
  std::string text;
  for (const Record& record : Records())
    text += std::to_string(static_cast<int>(record.level)) + " " + record.message + "\n";
  return text;
}

void WyreformLogCapture::Handler(korvane::wyreform::LogLevel level, const char* file, int line,
                                 const std::string& message) {
  Records().push_back(Record{level, file, line, message});
  ErrorWatch::NoteRuntimeRecord(level, file, line, message);
}
