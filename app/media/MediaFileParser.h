#ifndef BRELLOW_APP_MEDIA_MEDIAFILEPARSER_H
#define BRELLOW_APP_MEDIA_MEDIAFILEPARSER_H

#include <cstdint>
#include <string>

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/media/ParsedAlbumArt.h"
#include "app/records/XFile.h"
#include "app/records/XFileTypes.h"

class MediaFileReader;

// Reads a local audio file's tags and technical data into the music record
// of its file record, and reads its embedded picture. Stateless: every call
// runs on the caller's thread and shares nothing with calls on other
// threads.
//
// A parse writes the record's fileType, usage and music members. On failure
// `reason` names why (it stays ERROR_REASON_NONE when the parser named no
// reason); the record is still marked parsed so the refusal is stored.
class MediaFileParser {
 public:
  // The entry point: opens the file once, finds the type (content first,
  // then extension), hands the file to its format's parser and reports the
  // attempt as a status event. A file that cannot be opened fails with
  // ERROR_REASON_OPEN_FAILED. The caller creates the music record and sets
  // `reason` to ERROR_REASON_NONE first. The last argument is not used.
  static bool ParseFile(XFile& xfile, const QelFilePath& path, XFileErrorReason& reason, bool unused);
  // The identity a scan gives the file at `path`: the md5Hash of the music
  // record that ParseFile makes of it (the hash of its audio wherever that
  // lies, or the store identifier of its tags), by the same parse, without
  // announcing an attempt. For a store file (storeType 1 or 2) `audioHash`
  // is the hash the scan gives its audio where no tag holds an identifier, as
  // in a copy whose tagger dropped the frames it did not know; empty for any
  // other file, and where that audio cannot be read. False, with both
  // unchanged, where the parse refuses the file.
  static bool ReadIdentity(const QelFilePath& path, std::string& md5Hash, std::string& audioHash);

  // MP3 reads the file ParseFile opened; the other formats open it again.
  static bool ParseMp3(XFile& xfile, MediaFileReader& file, XFileErrorReason& reason, bool completeRecord);
  static bool ParseM4x(XFile& xfile, const QelFilePath& path, XFileErrorReason& reason, bool completeRecord);
  static bool ParseFLAC(XFile& xfile, const QelFilePath& path, XFileErrorReason& reason, bool completeRecord);
  static bool ParseOggVorbis(XFile& xfile, const QelFilePath& path, XFileErrorReason& reason, bool completeRecord);
  // WMA: always refused.
  static bool ParseSfa(XFile& xfile, const QelFilePath& path, XFileErrorReason& reason, bool completeRecord);

  // The final step every format parser shares: title from the file name,
  // duration for the track message, default channels and rate, and a track
  // number from a leading "NN " of the file name when the tags gave none.
  static void CompleteRecord(XFile& xfile);

  // A duration in milliseconds as the record holds it, in 32 bits: a longer
  // one (over 49 days) keeps the longest whole-second duration they hold
  // rather than wrapping.
  static uint32_t CappedDurationMs(uint64_t milliseconds);
  static constexpr uint32_t kLongestDurationMs = UINT32_MAX / 1000 * 1000;

  // The embedded picture, read from where the parse said it lies (`usage`);
  // a picture above kShrinkThreshold bytes is replaced by a JPEG thumbnail.
  static bool ReadAlbumArt(QelFilePath& path, XFileUsage usage, ParsedAlbumArt& albumArt);
  static bool ReadAlbumArtId3(QelFilePath& path, ParsedAlbumArt& albumArt);
  static bool ReadAlbumArtOgg(QelFilePath& path, ParsedAlbumArt& albumArt);
  static bool ReadAlbumArtMp4(QelFilePath& path, ParsedAlbumArt& albumArt);
  static bool ReadAlbumArtFlac(QelFilePath& path, ParsedAlbumArt& albumArt);

  // Start and stop the image library; both always succeed.
  static bool InitPhotoParser();
  static bool TermPhotoParser();

  static constexpr uint32_t kShrinkThreshold = 0x40000;
  static constexpr uint32_t kThumbnailSize = 1024;
  static constexpr int kThumbnailQuality = 75;
};

// A JPEG thumbnail (longer side `maxSize` pixels) of the image in `data`, in
// a new array the caller frees with delete[]; only when it is smaller than
// the input.
bool CreateThumbnail(const uint8_t* data, uint32_t length, uint32_t maxSize, uint8_t** out, uint32_t* outLength,
                     int quality);

#endif
