#include "Core/DownloadProcessor.h"

#include "Core/OverrideThreadCount.h"

// The thread count comes from the "MusicDownloadThreads" override and is 1 when it is unset.
DownloadProcessor::DownloadProcessor(FileServer&)
    : RetainingTaskProcessor("DownloadProcessor", OverrideThreadCount("MusicDownloadThreads", 1), 30000) {}
