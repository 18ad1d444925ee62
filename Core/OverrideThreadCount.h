#ifndef BRELLOW_CORE_OVERRIDETHREADCOUNT_H
#define BRELLOW_CORE_OVERRIDETHREADCOUNT_H

// The worker thread count of an engine processor from the override `key`.
// The service sets these values; one below 1 would leave the processor
// without a thread, its queue never served, so it is logged and
// `defaultCount` used instead.
int OverrideThreadCount(const char* key, int defaultCount);

#endif
