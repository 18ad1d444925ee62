/*
 * Sets up the sender of revision metadata and playlist changes on the retaining base.
 */
#include "Core/ServerProcessorUploadRequests.h"

// One thread, with room for 4096 waiting tasks.
ServerProcessorUploadRequests::ServerProcessorUploadRequests(ServerProcessorUploadSampleRequests*,
                                                             ServerProcessorUploadState*, ServerProcessorMusicUpload*,
                                                             FileServer*)
    : RetainingTaskProcessor("ServerProcessorUploadRequests", 1, 4096) {}
