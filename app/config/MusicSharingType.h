#ifndef BRELLOW_APP_CONFIG_MUSICSHARINGTYPE_H
#define BRELLOW_APP_CONFIG_MUSICSHARINGTYPE_H

// The values of the preference "MusicFilesSharing": where the music to upload
// lives. The preference is an int, and a value outside these can be stored,
// so callers compare ints against these names.
enum MusicSharingType {
  SHARING_NOT_CHOSEN = -1,
  SHARING_SELECTED_FOLDERS = 0,
  SHARING_NONE = 1,
  // Player libraries, which this system does not read.
  SHARING_ITUNES = 2,
  SHARING_WINDOWS_MEDIA_PLAYER = 3,
  SHARING_MY_MUSIC_FOLDER = 4,
  // A value of earlier versions, scanned like selected folders.
  SHARING_LEGACY_FOLDERS = 9
};

inline bool IsPlayerLibrary(int sharing) {
  return sharing == SHARING_ITUNES || sharing == SHARING_WINDOWS_MEDIA_PLAYER;
}

// Whether the user chose folders as the source: folders of their own or the
// My Music folder.
inline bool IsChosenFolders(int sharing) {
  return sharing == SHARING_SELECTED_FOLDERS || sharing == SHARING_MY_MUSIC_FOLDER;
}

// Whether the scan walks folders for this source.
inline bool IsScannedSharing(int sharing) { return IsChosenFolders(sharing) || sharing == SHARING_LEGACY_FOLDERS; }

// Values the configuration should not hold here: the player libraries are
// refused, the legacy value is carried along.
inline bool IsUnexpectedSharing(int sharing) { return IsPlayerLibrary(sharing) || sharing == SHARING_LEGACY_FOLDERS; }

#endif
