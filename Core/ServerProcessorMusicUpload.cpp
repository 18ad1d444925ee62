#include "Core/ServerProcessorMusicUpload.h"

#include "Core/MP4Optimizer.h"
#include "Core/OverrideThreadCount.h"
#include "app/config/ConfigManager.h"

ServerProcessorMusicUpload::ServerProcessorMusicUpload(Processor*, FileServer*)
    : RetainingTaskProcessor("ServerProcessorMusicUpload", OverrideThreadCount("MusicUploadThreads", 2), 4096) {
  // Copies whose uploads a stopped run never finished serve no one now.
  if (TheConfig != nullptr) MP4Optimizer::RemoveLeftoverCopies(TheConfig->_databaseFolder);
}
