#ifndef BRELLOW_APP_LIBRARY_TRACKINFO_H
#define BRELLOW_APP_LIBRARY_TRACKINFO_H

#include <cstdint>
#include <string>

// What the source of a scanned file says about it beyond the file itself.
// A folder walk knows only whether the file is selected for upload; the
// other members keep their neutral values.
struct TrackInfo {
  bool selected = false;
  uint32_t rating = 0;
  int32_t playCount = 0;
  uint32_t dateAdded = 0;
  uint32_t datePlayed = 0;
  uint32_t contentRating = 0;
  bool isPodcast = false;
  // Also makes a refusal of the file persistent.
  bool deleteAfterUpload = false;
};

#endif
