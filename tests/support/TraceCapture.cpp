/*
 * Puts a log4cxx appender on the root logger for as long as the capture lives, and copies each
 * event that reaches it into a list guarded by a mutex. The level is reduced to 0..3, and the
 * message, file, function and line are copied. Readers get copies through Snapshot, so they can
 * filter without holding the lock.
 */
#include "tests/support/TraceCapture.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

class TraceCapture::Appender : public log4cxx::AppenderSkeleton {
 public:
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
    Record record;
    int level = event->getLevel()->toInt();
    // Thresholds are checked from the top down, so a level between two named ones takes the lower:
    // a level above WARN but below ERROR gives 2, and anything below INFO, TRACE included, gives
    // 0.
    if (level >= log4cxx::Level::ERROR_INT) record.level = 3;
    else if (level >= log4cxx::Level::WARN_INT) record.level = 2;
    else if (level >= log4cxx::Level::INFO_INT) record.level = 1;
    else record.level = 0;
    record.message = event->getMessage();
    const auto& location = event->getLocationInformation();
    record.file = location.getFileName();
    record.function = location.getMethodName();
    record.line = location.getLineNumber();
    // The record is built before the lock is taken, so only the push is serialised against the
    // other logging threads.
    std::lock_guard<std::mutex> lock(_mutex);
    _records.push_back(std::move(record));
  }
  void close() override {}
  bool requiresLayout() const override { return false; }

  // Returns a copy, so the caller can iterate while other threads keep appending.
  std::vector<Record> Snapshot() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _records;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _records.clear();
  }

 private:
  mutable std::mutex _mutex;
  std::vector<Record> _records;
};

// The same pointer is kept so the destructor can remove exactly this appender. The root level is
// lowered to DEBUG so that debug events reach it at all.
TraceCapture::TraceCapture() : _appender(std::make_shared<Appender>()) {
  auto root = log4cxx::Logger::getRootLogger();
  root->setLevel(log4cxx::Level::getDebug());
  root->addAppender(_appender);
}

TraceCapture::~TraceCapture() { log4cxx::Logger::getRootLogger()->removeAppender(_appender); }

std::vector<TraceCapture::Record> TraceCapture::Records() const { return _appender->Snapshot(); }

// A plain substring match on the message only: an empty `text` matches every record.
std::vector<TraceCapture::Record> TraceCapture::Matching(const std::string& text) const {
  std::vector<Record> result;
  for (auto& r : _appender->Snapshot())
    if (r.message.find(text) != std::string::npos) result.push_back(r);
  return result;
}

void TraceCapture::Clear() { _appender->Clear(); }
