#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "app/media/AppleLosslessConfig.h"
#include "app/media/ContentHash.h"
#include "app/media/MediaFileParser.h"
#include "app/media/MediaFileParserAdditionalMetadata.h"
#include "app/media/MediaFileReader.h"
#include "app/media/Mp4Helpers.h"
#include "app/media/ParseStop.h"
#include "app/media/ParserSwitches.h"
#include "app/media/StyledJson.h"
#include "app/media/mp4/Mp4File.h"

namespace {

// A text item: when present the member is written, empty when the text is
// not valid UTF-8.
void ReadTextItem(const Mp4File& file, const char* type, std::string& member) {
  std::string text;
  if (file.GetMetadataString(type, text)) member = ValidUtf8OrEmpty(text);
}

void ReadItems(const Mp4File& file, XMusic& music) {
  ReadTextItem(file, "\xa9nam", music.name);
  ReadTextItem(file, "\xa9" "alb", music.album);
  ReadTextItem(file, "\xa9" "ART", music.artist);
  ReadTextItem(file, "aART", music.albumArtist);
  ReadTextItem(file, "\xa9wrt", music.composer);
  std::string genre;
  if (file.GetMetadataGenre(genre)) music.genre = ValidUtf8OrEmpty(genre);
  ReadTextItem(file, "\xa9" "cmt", music.comment);
  std::string day;
  if (file.GetMetadataString("\xa9" "day", day)) music.year = static_cast<uint16_t>(strtol(day.c_str(), nullptr, 10));
  uint64_t value = 0;
  if (file.GetMetadataInteger("tmpo", value)) music.bpm = static_cast<uint16_t>(value);
  uint16_t number = 0;
  uint16_t count = 0;
  if (file.GetMetadataPair("trkn", number, count)) {
    music.trackNumber = number;
    if (count != 0) music.trackCount = count;
  }
  if (file.GetMetadataPair("disk", number, count)) {
    music.discNumber = number;
    if (count != 0) music.discCount = count;
  }
  if (file.GetMetadataInteger("cpil", value)) music.compilation = static_cast<uint8_t>(value);
  if (file.GetMetadataInteger("rtng", value)) music.contentRating = value == 0 ? 0 : value == 2 ? 2 : 1;
}

// The bit depth the decoder would take from the Apple Lossless
// configuration; 0 when it refuses it.
int AppleLosslessBitDepth(const Mp4File& file) {
  std::vector<uint8_t> payload;
  const Mp4Atom* atom = file.FindAtom("moov.trak.mdia.minf.stbl.stsd.alac.alac");
  if (!atom || !file.ReadAtomPayload(*atom, payload) || payload.size() < 4) return 0;
  AppleLosslessConfig config;
  config.Parse(payload.data() + 4, static_cast<uint32_t>(payload.size() - 4));
  return config.bitDepth;
}

}  // namespace

bool MediaFileParser::ParseM4x(XFile& xfile, const QelFilePath& path, XFileErrorReason& reason,
                               bool completeRecord) {
  if (!ReadParserSwitch("EnableM4p", false) && xfile.fileType == FILETYPE_M4P) {
    QEL_TRACE(QEL_TRACE_WARNING, "File %s is in unsupported format (Apple DRM file)", path.GetBytes());
    reason = ERROR_REASON_DRM;
    return false;
  }
  // The file is opened by its name once, and everything the record takes
  // comes from that open: the boxes, the cover's hash and the content hash.
  // A tagger writes a new file and renames it over the old one; opened by
  // name at each step, the hashes would be the new file's bytes at the
  // places found in the old one.
  MediaFileReader opened;
  if (!opened.Open(path)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error %d opening file <%s>", errno, path.GetBytes());
    reason = ERROR_REASON_OPEN_FAILED;
    return false;
  }
  std::unique_ptr<Mp4File> file = Mp4File::Open(opened);
  if (!file) {
    // A stopped read says nothing about the file: it is looked at again.
    if (ParseStop::Requested()) {
      reason = ERROR_REASON_OPEN_FAILED;
      return false;
    }
    QEL_TRACE(QEL_TRACE_WARNING, "Error, file %s does not seem to have a valid MPEG-4 container", path.GetBytes());
    reason = ERROR_REASON_NO_MUSIC;
    return false;
  }
  if (file->GetNumberOfTracks() == 0) {
    QEL_TRACE(QEL_TRACE_WARNING, "File %s contains no tracks", path.GetBytes());
    reason = ERROR_REASON_NO_MUSIC;
    return false;
  }

  bool m4aBrand = false;
  if (xfile.fileType == FILETYPE_M4A) {
    m4aBrand = Mp4Helpers::isFtyp(file.get(), "M4A ");
    const bool mp42 = Mp4Helpers::isFtyp(file.get(), "mp42");
    if (!m4aBrand && !mp42) {
      if (!Mp4Helpers::isFtyp(file.get(), "M4P ")) {
        QEL_TRACE(QEL_TRACE_WARNING, "MP4 warning. File %s with invalid 'ftyp' was skipped", path.GetBytes());
        reason = ERROR_REASON_UNSUPPORTED_FORMAT;
        return false;
      }
    } else if (m4aBrand && Mp4Helpers::isAppleLossless(file.get())) {
      xfile.fileType = FILETYPE_ALAC;
      if (!ReadParserSwitch("EnableAppleLosslessSupport", true)) {
        QEL_TRACE(QEL_TRACE_WARNING, "File %s is in unsupported format (Apple Lossless)", path.GetBytes());
        reason = ERROR_REASON_UNSUPPORTED_FORMAT;
        return false;
      }
      const int depth = AppleLosslessBitDepth(*file);
      if (depth != 16) {
        QEL_TRACE(QEL_TRACE_WARNING, "File %s is in unsupported format (%d bit Apple Lossless)", path.GetBytes(),
                  depth);
        reason = ERROR_REASON_UNSUPPORTED_ALAC;
        return false;
      }
    }
  }

  const Mp4TrackId track = file->FindFirstAudioTrackId();
  if (track == kMp4InvalidTrackId) {
    QEL_TRACE(QEL_TRACE_WARNING, "File %s contains no AUDIO track", path.GetBytes());
    reason = ERROR_REASON_NO_MUSIC;
    return false;
  }
  const uint32_t timeScale = file->GetTrackTimeScale(track);
  const uint64_t durationMs = file->GetTrackDurationMs(track);
  const uint32_t bitRate = file->GetTrackBitRate(track);
  std::vector<uint8_t> config;
  file->GetTrackEsConfiguration(track, config);
  int channels = 0;
  int sbr = 0;
  if (config.size() == 2) {
    // AudioSpecificConfig: the 4-bit channel configuration starts at bit 6
    // of byte 1.
    channels = (config[1] >> 3) & 15;
  } else {
    channels = file->GetTrackAudioChannels(track);
    if (!m4aBrand && config.size() == 5 && config[2] == 0x56 && config[3] == 0xE5) sbr = config[4] >> 7;
  }

  xfile.SetMediaType(MEDIATYPE_MUSIC);
  XMusic& music = xfile.Music();
  music.duration = CappedDurationMs(durationMs);
  if (music.duration == 0) {
    QEL_TRACE(QEL_TRACE_WARNING, "MP4 error. No music in file: %s", path.GetBytes());
    reason = ERROR_REASON_NO_MUSIC;
    return false;
  }
  music.bitRate = static_cast<uint16_t>((static_cast<uint64_t>(bitRate) + 500) / 1000);
  music.sampleRate = timeScale;
  music.channels = static_cast<uint16_t>(channels < 0 ? 2 : channels);

  if (xfile.fileType != FILETYPE_ALAC) {
    const uint8_t objectType = file->GetTrackEsObjectType(track);
    const uint8_t audioType = file->GetTrackAudioMpeg4Type(track);
    if (objectType == 0 || audioType == 0) {
      // No elementary-stream descriptor: protected audio.
      xfile.fileType = FILETYPE_M4P;
      if (!ReadParserSwitch("EnableM4p", false)) {
        QEL_TRACE(QEL_TRACE_WARNING, "File %s is in unsupported format (Apple DRM file)", path.GetBytes());
        reason = ERROR_REASON_DRM;
        return false;
      }
    } else if (xfile.fileType == FILETYPE_M4B) {
      xfile.fileType = FILETYPE_M4A;
    } else if (xfile.fileType == FILETYPE_M4A && !m4aBrand) {
      if (objectType != 64 || sbr != 0 || (audioType != 1 && audioType != 2)) {
        QEL_TRACE(QEL_TRACE_WARNING, "MP4 file skipped. Invalid type %d and/or sub-type %d or sbr %d for file %s",
                  objectType, audioType, sbr, path.GetBytes());
        reason = ERROR_REASON_UNSUPPORTED_FORMAT;
        return false;
      }
    }
  }

  ReadItems(*file, music);

  if (xfile.fileType == FILETYPE_ALAC) {
    music.transcodingType = TRANSCODING_TO_MP3;
  } else if (xfile.fileType == FILETYPE_M4A) {
    music.transcodingType = ReadParserSwitch("EnableM4aUploads", false) ? TRANSCODING_NONE : TRANSCODING_TO_MP3;
  } else {
    music.transcodingType = TRANSCODING_NONE;
  }

  music.albumArtStart = 0;
  music.albumArtSize = 0;
  if (file->GetMetadataCoverArtCount() > 0) {
    xfile.usage = USAGE_MP4_COVER;
    // Only a file sent as it is carries its art to the service.
    if (music.transcodingType != TRANSCODING_TO_MP3) {
      Mp4Helpers::GetAlbumArtPosition(file.get(), music.albumArtStart, music.albumArtSize);
    }
  } else {
    xfile.usage = USAGE_NONE;
  }

  uint64_t mdatStart = 0;
  uint64_t mdatEnd = 0;
  Mp4Helpers::GetMdatAtomPosition(file.get(), mdatStart, mdatEnd);

  if (ReadParserSwitch("AdditionalMetadataParsing", true)) {
    QelUtf8String json;
    MediaFileParserAdditionalMetadata::CollectAdditionalMetadata(*file, opened, json);
    music.additionalMetadataJson.assign(json.GetBytes(), json.GetSizeInBytes());
  }
  file.reset();
  if (completeRecord) CompleteRecord(xfile);

  // The stored length is the media data's end offset, not its size: the
  // identity of MP4 files has always been computed over this range.
  music.start = mdatStart;
  music.length = mdatEnd;
  if (!ComputeContentHash(opened, music.start, music.length, music.md5Hash)) {
    // Without an identity the service could not tell this file from others.
    if (!ParseStop::Requested()) QEL_TRACE(QEL_TRACE_ERROR, "MP4 error. No content hash for file: %s", path.GetBytes());
    reason = ERROR_REASON_OPEN_FAILED;
    return false;
  }
  return true;
}
