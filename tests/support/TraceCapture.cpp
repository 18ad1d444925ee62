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
    if (level >= log4cxx::Level::ERROR_INT) record.level = 3;
    else if (level >= log4cxx::Level::WARN_INT) record.level = 2;
    else if (level >= log4cxx::Level::INFO_INT) record.level = 1;
    else record.level = 0;
    record.message = event->getMessage();
    const auto& location = event->getLocationInformation();
    record.file = location.getFileName();
    record.function = location.getMethodName();
    record.line = location.getLineNumber();
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
  }
  void close() override {}
  bool requiresLayout() const override { return false; }

  std::vector<Record> Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

TraceCapture::TraceCapture() : appender_(std::make_shared<Appender>()) {
  auto root = log4cxx::Logger::getRootLogger();
  root->setLevel(log4cxx::Level::getDebug());
  root->addAppender(appender_);
}

TraceCapture::~TraceCapture() { log4cxx::Logger::getRootLogger()->removeAppender(appender_); }

std::vector<TraceCapture::Record> TraceCapture::Records() const { return appender_->Snapshot(); }

std::vector<TraceCapture::Record> TraceCapture::Matching(const std::string& text) const {
  std::vector<Record> result;
  for (auto& r : appender_->Snapshot())
    if (r.message.find(text) != std::string::npos) result.push_back(r);
  return result;
}

void TraceCapture::Clear() { appender_->Clear(); }
