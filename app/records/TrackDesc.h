#ifndef BRELLOW_APP_RECORDS_TRACKDESC_H
#define BRELLOW_APP_RECORDS_TRACKDESC_H

#include <cstdint>
#include <string>

namespace StatusSignals {

// The track an upload thread starts sending, for the status view. Texts are
// UTF-8.
struct TrackDesc {
  // The file's content hash, its identity for the service.
  std::string clientId;
  std::string artist;
  std::string album;
  std::string title;
  // Absolute path of the file.
  std::string path;
  // Bytes to upload.
  uint64_t size = 0;
};

}  // namespace StatusSignals

#endif
