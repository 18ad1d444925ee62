#include "Core/AnalyticsProcessor.h"

AnalyticsProcessor::AnalyticsProcessor() : EventLoopProcessor("AnalyticsProcessor", 100000) {}
