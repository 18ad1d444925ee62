#ifndef BRELLOW_APP_LIBRARY_UPLOADINFO_H
#define BRELLOW_APP_LIBRARY_UPLOADINFO_H

#include "app/records/XFile.h"

#include <string>

// One file handed to the audio upload, with the resumable-upload session of
// an earlier attempt; both addresses are empty when there was none.
struct UploadInfo {
  XFile file;
  std::string SessionUrl;
  std::string UploadUrl;
};

#endif
