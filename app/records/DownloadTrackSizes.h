#ifndef BRELLOW_APP_RECORDS_DOWNLOADTRACKSIZES_H
#define BRELLOW_APP_RECORDS_DOWNLOADTRACKSIZES_H

#include <cstdint>

namespace StatusSignals {

// The progress of one download thread's transfer.
struct DownloadTrackSizes {
  uint64_t bytesDownloaded = 0;
  uint64_t bytesTotal = 0;
};

}  // namespace StatusSignals

#endif
