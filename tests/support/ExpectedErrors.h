#ifndef BRELLOW_TESTS_SUPPORT_EXPECTEDERRORS_H
#define BRELLOW_TESTS_SUPPORT_EXPECTEDERRORS_H

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

// Declares the ERROR records a test provokes on purpose. While it lives, every
// ERROR record (QelTrace level 3, or a runtime ERROR/FATAL record) whose text
// contains one of its fragments is allowed; ErrorWatch fails the test on any
// other. An empty fragment allows every record: keep it for tests that feed
// random input. Declare it before the code that logs, and keep it alive until
// every thread that may log the error has finished.
class ExpectedErrors {
 public:
  explicit ExpectedErrors(std::string fragment);
  ExpectedErrors(std::initializer_list<std::string> fragments);
  ~ExpectedErrors();
  ExpectedErrors(const ExpectedErrors&) = delete;
  ExpectedErrors& operator=(const ExpectedErrors&) = delete;

  // How many records this declaration has allowed so far.
  size_t Seen() const { return _seen.load(); }

 private:
  friend class ErrorWatch;
  bool Allows(const std::string& text);

  std::vector<std::string> _fragments;
  std::atomic<size_t> _seen{0};
};

#endif
