#ifndef BRELLOW_APP_LIBRARY_SHARINGTYPES_H
#define BRELLOW_APP_LIBRARY_SHARINGTYPES_H

// The music sources of the preference "MusicFilesSharing".
const int kSharingChosenFolders = 0;
const int kSharingNothing = 1;
// Player libraries, which this system does not read.
const int kSharingPlayerLibrary = 2;
const int kSharingOtherPlayerLibrary = 3;
const int kSharingMyMusicFolder = 4;
// A value of earlier versions, scanned like chosen folders.
const int kSharingLegacyFolders = 9;

// Values the configuration should not hold here: the player libraries are
// refused, the legacy value is carried along.
inline bool IsUnexpectedSharing(int sharing) {
  return sharing == kSharingPlayerLibrary || sharing == kSharingOtherPlayerLibrary || sharing == kSharingLegacyFolders;
}

// Whether the music source names folders to scan.
inline bool IsFolderSharing(int sharing) {
  return sharing == kSharingChosenFolders || sharing == kSharingMyMusicFolder || sharing == kSharingLegacyFolders;
}

#endif
