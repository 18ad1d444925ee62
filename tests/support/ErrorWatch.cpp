#include "tests/support/ErrorWatch.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <mutex>
#include <vector>

#include "tests/support/ExpectedErrors.h"

namespace {

constexpr size_t kKeptReports = 20;

// Left alive at exit: threads and static destructors may still log, and
// the appender must not be destroyed after the logging library is.
struct Ledger {
  std::mutex mutex;
  std::vector<ExpectedErrors*> declared;
  std::vector<std::string> undeclared;
  size_t undeclaredUnkept = 0;
  korvane::wyreform::LogHandler* runtimeHandlerBefore = nullptr;
  log4cxx::AppenderPtr appender;
};

Ledger& TheLedger() {
  static Ledger* ledger = new Ledger;
  return *ledger;
}

const char* RuntimeLevelName(korvane::wyreform::LogLevel level) {
  return level == korvane::wyreform::LOGLEVEL_FATAL ? "FATAL" : "ERROR";
}

}  // namespace

class ErrorWatch::Appender : public log4cxx::AppenderSkeleton {
 public:
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
    if (event->getLevel()->toInt() < log4cxx::Level::ERROR_INT) return;
    const auto& location = event->getLocationInformation();
    const std::string message = event->getMessage();
    Note(message, std::string("QelTrace ERROR ") + location.getFileName() + ":" +
                      std::to_string(location.getLineNumber()) + " " + message);
  }
  void close() override {}
  bool requiresLayout() const override { return false; }
};

void ErrorWatch::OnTestProgramStart(const testing::UnitTest&) {
  // Installed once, before any test starts a thread; records still reach the
  // handler that was there before.
  Ledger& ledger = TheLedger();
  ledger.runtimeHandlerBefore = korvane::wyreform::SetLogHandler(&RuntimeHandler);
  ledger.appender = std::make_shared<Appender>();
}

// Before each suite's set-up, so that what it logs counts whether or not a
// test ran before it in the same process; again at every test, since a
// test may have reconfigured the logging library.
void ErrorWatch::OnTestSuiteStart(const testing::TestSuite&) { Attach(); }

void ErrorWatch::OnTestStart(const testing::TestInfo&) { Attach(); }

void ErrorWatch::Attach() {
  const log4cxx::AppenderPtr& appender = TheLedger().appender;
  log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
  if (!root->isAttached(appender)) root->addAppender(appender);
}

void ErrorWatch::OnTestEnd(const testing::TestInfo&) { ReportUndeclared(); }

void ErrorWatch::OnTestSuiteEnd(const testing::TestSuite&) { ReportUndeclared(); }

void ErrorWatch::OnTestProgramEnd(const testing::UnitTest&) {
  log4cxx::Logger::getRootLogger()->removeAppender(TheLedger().appender);
}

void ErrorWatch::NoteRuntimeRecord(korvane::wyreform::LogLevel level, const char* file, int line,
                                   const std::string& message) {
  if (level < korvane::wyreform::LOGLEVEL_ERROR) return;
  Note(message, std::string("libwyreform ") + RuntimeLevelName(level) + " " + (file ? file : "") + ":" +
                    std::to_string(line) + "] " + message);
}

void ErrorWatch::RuntimeHandler(korvane::wyreform::LogLevel level, const char* file, int line,
                                const std::string& message) {
  NoteRuntimeRecord(level, file, line, message);
  korvane::wyreform::LogHandler* before = TheLedger().runtimeHandlerBefore;
  if (before) before(level, file, line, message);
}

void ErrorWatch::Declare(ExpectedErrors* expected) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  ledger.declared.push_back(expected);
}

void ErrorWatch::Withdraw(ExpectedErrors* expected) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  for (auto it = ledger.declared.begin(); it != ledger.declared.end(); ++it) {
    if (*it == expected) {
      ledger.declared.erase(it);
      return;
    }
  }
}

void ErrorWatch::Note(const std::string& text, const std::string& report) {
  Ledger& ledger = TheLedger();
  std::lock_guard<std::mutex> lock(ledger.mutex);
  for (ExpectedErrors* expected : ledger.declared)
    if (expected->Allows(text)) return;
  // A runaway loop of errors must not fill the memory: the first few tell.
  if (ledger.undeclared.size() < kKeptReports) {
    ledger.undeclared.push_back(report);
  } else {
    ++ledger.undeclaredUnkept;
  }
}

void ErrorWatch::ReportUndeclared() {
  std::vector<std::string> undeclared;
  size_t unkept = 0;
  {
    Ledger& ledger = TheLedger();
    std::lock_guard<std::mutex> lock(ledger.mutex);
    undeclared.swap(ledger.undeclared);
    std::swap(unkept, ledger.undeclaredUnkept);
  }
  if (undeclared.empty()) return;
  std::string text = "ERROR records the test did not declare with ExpectedErrors:";
  for (const std::string& report : undeclared) text += "\n  " + report;
  if (unkept > 0) text += "\n  ... and " + std::to_string(unkept) + " more";
  ADD_FAILURE() << text;
}
