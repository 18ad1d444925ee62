#ifndef BRELLOW_APP_RECORDS_XMUSIC_H
#define BRELLOW_APP_RECORDS_XMUSIC_H

#include <cstdint>
#include <string>

// Music metadata of one file record. Strings hold UTF-8 bytes. The upload
// status is kept only in the file table, never here.
struct XMusic {
  bool parsed = false;
  uint32_t transcodingType = 0;  // a TranscodingType
  uint16_t channels = 2;
  std::string name;
  std::string album;
  std::string artist;
  std::string albumArtist;
  std::string composer;
  std::string comment;
  std::string genre;
  uint16_t year = 0;
  uint32_t trackDuration = 0;  // milliseconds; what the track message carries
  uint32_t duration = 0;       // milliseconds
  uint16_t trackCount = 0;
  uint16_t trackNumber = 0;
  uint16_t discCount = 0;
  uint16_t discNumber = 0;
  uint8_t compilation = 0;
  uint16_t bitRate = 0;  // kbit/s
  uint32_t sampleRate = 0;
  uint16_t bpm = 0;
  uint32_t albumArtStart = 0;
  uint32_t albumArtSize = 0;
  uint64_t start = 0;   // file offset of the audio data
  uint64_t length = 0;  // length of the audio data
  std::string md5Hash;
  std::string serverId;
  std::string albumKey;  // computed from the display path when a row is read
  uint32_t rating = 0;
  uint32_t playCount = 0;
  uint32_t dateAdded = 0;
  uint32_t datePlayed = 0;
  bool isPodcast = false;
  bool uploadSelected = false;
  uint32_t storeType = 0;
  std::string labelCode;
  std::string uitsJson;
  uint32_t contentRating = 0;
  std::string additionalMetadataJson;
  std::string albumArt;
};

#endif
