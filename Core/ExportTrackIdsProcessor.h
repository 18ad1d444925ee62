#ifndef BRELLOW_CORE_EXPORTTRACKIDSPROCESSOR_H
#define BRELLOW_CORE_EXPORTTRACKIDSPROCESSOR_H

#include "Core/RetainingTaskProcessor.h"

class FileServer;

// Lists the user's tracks in the service into the download queue of the
// file database.
// Until its work is built it keeps the tasks it gets.
class ExportTrackIdsProcessor : public RetainingTaskProcessor {
 public:
  explicit ExportTrackIdsProcessor(FileServer& fileServer);
};

#endif
