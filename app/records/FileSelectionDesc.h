#ifndef BRELLOW_APP_RECORDS_FILESELECTIONDESC_H
#define BRELLOW_APP_RECORDS_FILESELECTIONDESC_H

#include <map>
#include <string>

namespace StatusSignals {

// The counts of tracks not selected for upload that the selection pages
// show. Which map is filled depends on the music source.
struct FileSelectionDesc {
  // Among the tracks scanned since the last upload.
  int newUnselected = 0;
  int unselected = 0;
  // By the playlist's external identifier.
  std::map<std::string, int> perPlaylist;
  // By the root folder's directory.
  std::map<std::string, int> perFolder;
};

}  // namespace StatusSignals

#endif
