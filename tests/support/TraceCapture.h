#ifndef BRELLOW_TESTS_SUPPORT_TRACECAPTURE_H
#define BRELLOW_TESTS_SUPPORT_TRACECAPTURE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Records every trace that reaches the root logger while it lives.
class TraceCapture {
 public:
  struct Record {
    int level;  // 0 DEBUG .. 3 ERROR
    std::string message;
    std::string file;
    std::string function;
    int line;
  };

  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<Record> Records() const;
  // Records whose message contains `text`.
  std::vector<Record> Matching(const std::string& text) const;
  size_t Count(const std::string& text) const { return Matching(text).size(); }
  void Clear();

  class Appender;

 private:
  std::shared_ptr<Appender> _appender;
};

#endif
