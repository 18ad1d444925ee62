/*
 * Sets up the processor with one thread and a one-task queue.
 */
#include "Core/ServerProcessorRequestJobs.h"

ServerProcessorRequestJobs::ServerProcessorRequestJobs(ServerProcessorMusicUpload*, FileServer*)
    : RetainingTaskProcessor("ServerProcessorRequestJobs", 1, 1) {}
