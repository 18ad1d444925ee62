/*
 * Gives the processor its name, one worker thread and a pending queue of 4096 tasks.
 */
#include "Core/PersistentDownloadQueueProcessor.h"

PersistentDownloadQueueProcessor::PersistentDownloadQueueProcessor(DownloadProcessor&, FileServer&)
    : RetainingTaskProcessor("PersistentDownloadQueueProcessor", 1, 4096) {}
