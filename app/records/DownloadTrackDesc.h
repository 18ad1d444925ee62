#ifndef BRELLOW_APP_RECORDS_DOWNLOADTRACKDESC_H
#define BRELLOW_APP_RECORDS_DOWNLOADTRACKDESC_H

#include <string>

namespace StatusSignals {

// The track a download thread starts.
struct DownloadTrackDesc {
  // UTF-8.
  std::string title;
};

}  // namespace StatusSignals

#endif
