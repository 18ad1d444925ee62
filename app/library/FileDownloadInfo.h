#ifndef BRELLOW_APP_LIBRARY_FILEDOWNLOADINFO_H
#define BRELLOW_APP_LIBRARY_FILEDOWNLOADINFO_H

#include <cstdint>
#include <string>

// State of a track in FILESTODOWNLOAD; stored, so the values never change.
enum DownloadStatus {
  DOWNLOAD_PENDING = 0,
  DOWNLOAD_IN_PROGRESS = 1,
  DOWNLOAD_FAILED = 2,
  DOWNLOAD_STORED = 3,
  DOWNLOAD_RETRY = 4
};

// One track handed to the download processor.
struct FileDownloadInfo {
  std::string songId;
  std::string title;
  std::string album;
  std::string album_artist;
  std::string artist;
  int32_t track_number = 0;
  int64_t track_size = 0;  // bytes
  int32_t disc_number = 0;
  int32_t total_disc_count = 0;
  bool retry = false;  // the row was waiting to be fetched again
};

#endif
