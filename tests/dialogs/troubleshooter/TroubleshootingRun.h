#ifndef BRELLOW_TESTS_DIALOGS_TROUBLESHOOTER_TROUBLESHOOTINGRUN_H
#define BRELLOW_TESTS_DIALOGS_TROUBLESHOOTER_TROUBLESHOOTINGRUN_H

#include "Shared/QelThread/ConnectorGroup.h"
#include "app/dialogs/TroubleshootingTool.h"
#include "app/records/FailureReportParameters.h"
#include "app/records/PeerSignals.h"

#include <gtest/gtest.h>
#include <QAbstractTableModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtTest>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using Texts = std::vector<std::string>;

// One result as the dialog receives it.
struct CheckResult {
  int type;
  QString userText;
  QString reportText;
  // Owned by the run's owner object.
  QAbstractTableModel* model;
};

// A run of the checks whose results arrive, as in the dialog, through
// queued connections on the main thread; table models are adopted by
// `owner` there.
class TroubleshootingRun : public QObject {
 public:
  explicit TroubleshootingRun(AccountSession* session, const TroubleshootingTool::Timing& timing) {
    _tool = new TroubleshootingTool(session, timing);
    connect(
        _tool.data(), &TroubleshootingTool::createTroubleshootingEvent, this,
        [this](int type, const QString& user, const QString& report, QWidget*) {
          _results.push_back({type, user, report, nullptr});
        },
        Qt::QueuedConnection);
    connect(
        _tool.data(), &TroubleshootingTool::createTroubleshootingTableEvent, this,
        [this](int type, const QString& user, const QString& report, QAbstractTableModel* model) {
          if (model != nullptr) model->setParent(this);
          _results.push_back({type, user, report, model});
        },
        Qt::QueuedConnection);
    connect(
        _tool.data(), &QThread::finished, this, [this] { _finished = true; }, Qt::QueuedConnection);
    _tool->start();
  }

  TroubleshootingTool* Tool() { return _tool.data(); }
  const std::vector<CheckResult>& Results() const { return _results; }
  bool Finished() const { return _finished; }

  // Waits until the thread has finished and every result has arrived.
  const std::vector<CheckResult>& Wait(int timeoutMs = 60000) {
    EXPECT_TRUE(QTest::qWaitFor([this] { return _finished; }, timeoutMs)) << "the checks did not finish";
    // The thread deletes itself after its last result.
    EXPECT_TRUE(QTest::qWaitFor([this] { return _tool.isNull(); }, timeoutMs));
    return _results;
  }

  std::vector<std::string> ReportTexts() const {
    std::vector<std::string> texts;
    for (const CheckResult& result : _results) texts.push_back(result.reportText.toStdString());
    return texts;
  }

 private:
  QPointer<TroubleshootingTool> _tool;
  std::vector<CheckResult> _results;
  bool _finished = false;
};

// Stands in for the engine's server processor: answers each failure-report
// request on the requesting thread with what the test scripted.
class FakeReportReceiver {
 public:
  using Fill = std::function<void(StatusSignals::FailureReportParameters&)>;

  // `fill` fills the record; `post` says whether the record is then posted
  // as done (a receiver that never posts stands in for a busy engine).
  explicit FakeReportReceiver(Fill fill, bool post = true)
      : _fill(std::move(fill)), _post(post), _group(this, nullptr) {
    _group.Connect(PeerSignals::failureReportRequested, &FakeReportReceiver::OnRequest);
  }

  // The shares of the requests it received, kept until it is destroyed or
  // Release is called.
  std::vector<StatusSignals::FailureReportShare> Kept() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _kept;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(_mutex);
    _kept.clear();
  }

 private:
  void OnRequest(StatusSignals::FailureReportShare share) {
    StatusSignals::FailureReportParameters* record = share.Get();
    if (_fill) _fill(*record);
    if (_post) record->done.Post();
    std::lock_guard<std::mutex> lock(_mutex);
    _kept.push_back(share);
  }

  Fill _fill;
  bool _post;
  std::mutex _mutex;
  std::vector<StatusSignals::FailureReportShare> _kept;
  ConnectorGroup<FakeReportReceiver> _group;
};

#endif
