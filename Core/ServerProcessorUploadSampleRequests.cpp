/*
 * Sets up the challenge-answering processor with a 4096-task queue.
 */
#include "Core/ServerProcessorUploadSampleRequests.h"

#include "Core/OverrideThreadCount.h"

// The thread count goes through OverrideThreadCount under SampleUploadThreads, which is given 4.
ServerProcessorUploadSampleRequests::ServerProcessorUploadSampleRequests(FileServer*)
    : RetainingTaskProcessor("ServerProcessorUploadSampleRequests", OverrideThreadCount("SampleUploadThreads", 4),
                             4096) {}
