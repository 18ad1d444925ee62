#ifndef BRELLOW_CORE_ANALYTICSPROCESSOR_H
#define BRELLOW_CORE_ANALYTICSPROCESSOR_H

#include "Shared/QelThread/EventLoopProcessor.h"

// Reports the client's settings to the analytics service after start and
// then daily. Until that is built it is an idle event loop.
class AnalyticsProcessor : public EventLoopProcessor {
 public:
  AnalyticsProcessor();
};

#endif
