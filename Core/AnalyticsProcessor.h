#ifndef BRELLOW_CORE_ANALYTICSPROCESSOR_H
#define BRELLOW_CORE_ANALYTICSPROCESSOR_H

#include "Shared/QelThread/EventLoopProcessor.h"
#include "Shared/QelThread/QelTimer.h"

#include <memory>
#include <string>

namespace wireless_pellis_quilm_quilmlog {
class LogRequest;
}

// Reports a small description of the installation and its settings to the
// analytics service, when the service's policy allows it ("EnableAnalytics"):
// once some minutes after the engine starts, then about daily. Each delay is
// a fixed part plus a random spread, so that many clients started together
// do not report together.
class AnalyticsProcessor : public EventLoopProcessor {
 public:
  struct Delays {
    int firstSeconds = 450;
    int firstSpreadSeconds = 300;
    int dailySeconds = 84600;
    int dailySpreadSeconds = 3600;
  };

  AnalyticsProcessor();
  explicit AnalyticsProcessor(const Delays& delays);
  ~AnalyticsProcessor() override;

  // Arms the first report; runs once.
  bool Initialize() override;

  // The report, as OnSendLog sends it, at `nowSeconds` (since the epoch).
  // Reading it takes "TimeToFirstTrack" out of the preferences.
  static void BuildReport(wireless_pellis_quilm_quilmlog::LogRequest& report, int64_t nowSeconds);
  // The name a "MusicFilesSharing" value is reported under.
  static const char* SharingName(int musicFilesSharing);

 private:
  void OnSendLog(QelTimerBase& timer);
  void Arm(int seconds, int spreadSeconds);

  Delays _delays;
  std::unique_ptr<QelTimer<AnalyticsProcessor> > _reportTimer;
};

#endif
