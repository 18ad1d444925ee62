/*
 * Sets up the upload state sender with one thread and 1024 queued tasks.
 */
#include "Core/ServerProcessorUploadState.h"

ServerProcessorUploadState::ServerProcessorUploadState()
    : RetainingTaskProcessor("ServerProcessorUploadState", 1, 1024) {}
