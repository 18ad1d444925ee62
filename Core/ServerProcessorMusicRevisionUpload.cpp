/*
 * Sets up the processor on the retaining base: one thread, 4096 queued tasks.
 */
#include "Core/ServerProcessorMusicRevisionUpload.h"

ServerProcessorMusicRevisionUpload::ServerProcessorMusicRevisionUpload(ServerProcessorMusicUpload*, FileServer*)
    : RetainingTaskProcessor("ServerProcessorMusicRevisionUpload", 1, 4096) {}
