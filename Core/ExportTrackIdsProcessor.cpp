/*
 * Builds the processor that lists the service's tracks, running its tasks on a single thread.
 */
#include "Core/ExportTrackIdsProcessor.h"

ExportTrackIdsProcessor::ExportTrackIdsProcessor(FileServer&)
    : RetainingTaskProcessor("ExportTrackIdsProcessor", 1, 4096) {}
