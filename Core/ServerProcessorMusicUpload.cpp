#include "Core/ServerProcessorMusicUpload.h"

#include "Core/OverrideThreadCount.h"

ServerProcessorMusicUpload::ServerProcessorMusicUpload(Processor*, FileServer*)
    : RetainingTaskProcessor("ServerProcessorMusicUpload", OverrideThreadCount("MusicUploadThreads", 2), 4096) {}
