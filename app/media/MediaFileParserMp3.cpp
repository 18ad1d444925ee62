#include <algorithm>
#include <cctype>
#include <functional>
#include <json/value.h>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/ContentHash.h"
#include "app/media/Id3RawTag.h"
#include "app/media/Id3Support.h"
#include "app/media/MediaFileParser.h"
#include "app/media/MediaFileParserAdditionalMetadata.h"
#include "app/media/MediaFileReader.h"
#include "app/media/MpegAudioInfo.h"
#include "app/media/ParseStop.h"
#include "app/media/ParserSwitches.h"
#include "app/media/StyledJson.h"

namespace {

std::string FrameText(const Id3RawTag& tag, const char* id) {
  QelUtf8String text;
  ID3_GetStringUtf8(tag.Find(id), &text);
  return std::string(text.GetBytes(), text.GetSizeInBytes());
}

// The text of a frame as plain 8-bit text, for the numeric frames; false
// when the frame is missing.
bool FrameDigits(const Id3RawTag& tag, const char* id, std::string& text) {
  const Id3RawTag::Frame* frame = tag.Find(id);
  Id3RawTag::Text field;
  if (!frame || !Id3RawTag::GetText(*frame, field)) return false;
  QelUtf8String utf8 = Id3TextToUtf8(field, Id3Latin1Rule::kLatin1);
  text.assign(utf8.GetBytes(), utf8.GetSizeInBytes());
  return true;
}

void ReadNumber(const Id3RawTag& tag, const char* id, uint16_t& value) {
  std::string text;
  if (!FrameDigits(tag, id, text)) return;
  const long number = Id3Decimal(text);
  if (number >= 0) value = static_cast<uint16_t>(number);
}

// Version 2.4 replaced the year frame with a timestamp whose first four
// characters are the year ("2011-03-04T10:00").
void ReadTimestampYear(const Id3RawTag& tag, uint16_t& year) {
  std::string text;
  if (!FrameDigits(tag, "TDRC", text) || text.size() < 4) return;
  text.resize(4);
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return isdigit(c) != 0; })) return;
  year = static_cast<uint16_t>(Id3Decimal(text));
}

// "n/m" gives number n and count m; without "/" the count is 0.
void ReadNumberPair(const Id3RawTag& tag, const char* id, uint16_t& number, uint16_t& count) {
  std::string text;
  if (!FrameDigits(tag, id, text)) return;
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    const long total = Id3Decimal(text.substr(slash + 1));
    count = total >= 0 ? static_cast<uint16_t>(total) : 0;
    text.resize(slash);
  } else {
    count = 0;
  }
  const long value = Id3Decimal(text);
  if (value >= 0) number = static_cast<uint16_t>(value);
}

std::string CommentText(const Id3RawTag& tag) {
  for (const Id3RawTag::Frame& frame : tag.GetFrames()) {
    if (frame.id != "COMM") continue;
    Id3RawTag::Text description;
    Id3RawTag::Text text;
    if (!Id3RawTag::GetComment(frame, description, text)) continue;
    QelUtf8String name = Id3TextToUtf8(description, Id3Latin1Rule::kLatin1);
    if (std::string(name.GetBytes()) != "COMM") continue;
    QelUtf8String value = Id3TextToUtf8(text, Id3Latin1Rule::kEncodingLocale);
    return std::string(value.GetBytes(), value.GetSizeInBytes());
  }
  return std::string();
}

// Purchase (UITS) payloads carried in PRIV frames, as a JSON list of
// {"owner", "data"}; empty without any.
std::string UitsJson(const Id3RawTag& tag) {
  Json::Value array(Json::arrayValue);
  for (const Id3RawTag::Frame& frame : tag.GetFrames()) {
    if (frame.id != "PRIV") continue;
    std::string owner;
    std::string data;
    if (!Id3RawTag::GetOwnerAndData(frame, owner, data)) continue;
    std::string lower(data);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    if (lower.find("uits") == std::string::npos || lower.find("metadata") == std::string::npos ||
        lower.find("signature") == std::string::npos) {
      continue;
    }
    Json::Value entry(Json::objectValue);
    entry["owner"] = Json::Value(owner.data(), owner.data() + owner.size());
    entry["data"] = Json::Value(data.data(), data.data() + data.size());
    array.append(entry);
  }
  if (array.empty()) return std::string();
  return StyledJsonOfUtf8Texts(array);
}

}  // namespace

bool MediaFileParser::ParseMp3(XFile& xfile, MediaFileReader& file, XFileErrorReason& reason, bool completeRecord) {
  QEL_ASSERT(xfile.fileType == FILETYPE_MP3);
  const QelFilePath& path = file.Path();
  Id3RawTag tag;
  tag.Read(file);
  const uint64_t before = tag.GetPrependedBytes();
  const uint64_t after = tag.GetAppendedBytes();
  const uint64_t fileSize = tag.GetFileSize();
  const uint64_t audioEnd = before + after <= fileSize ? fileSize - after : before;
  // A store file carries its identity; the others are known by the hash of
  // their audio, whose one read also walks the frames: they give the length,
  // or check the one a header states. A store file needs no hash, and its
  // audio is not read for the length where a header states it.
  const std::string storeId = GetPrivateFrameText(tag, "Korvane/StoreId");
  const std::string promoId = GetPrivateFrameText(tag, "Korvane/PromoId");
  const std::string originalClientId = GetPrivateFrameText(tag, "Korvane/OriginalClientId");
  const bool hashed = storeId.empty() && promoId.empty() && originalClientId.empty();
  MpegAudioInfo header;
  if (!(hashed ? header.ReadStart(file, before, audioEnd) : header.Read(file, before, audioEnd))) {
    // A stopped read says nothing about the file: it is looked at again.
    if (ParseStop::Requested()) {
      reason = ERROR_REASON_OPEN_FAILED;
      return false;
    }
    QEL_TRACE(QEL_TRACE_ERROR, "MP3 error. Not tag found: %s", path.GetBytes());
    reason = ERROR_REASON_INVALID_MP3;
    return false;
  }
  // After the first tag, unless an older tag stands between it and the
  // frames.
  const uint64_t audioStart = header.audioStart;
  std::string contentHash;
  if (hashed) {
    std::function<void(const uint8_t*, size_t)> walk;
    if (header.WalkNeeded()) walk = [&header](const uint8_t* data, size_t size) { header.AddAudio(data, size); };
    if (!ComputeContentHash(file, audioStart, audioEnd - audioStart, contentHash, walk)) {
      // Without an identity the service could not tell this file from others.
      if (!ParseStop::Requested()) QEL_TRACE(QEL_TRACE_ERROR, "MP3 error. No content hash for file: %s", path.GetBytes());
      reason = ERROR_REASON_OPEN_FAILED;
      return false;
    }
    header.EndAudio();
  }
  xfile.SetMediaType(MEDIATYPE_MUSIC);
  XMusic& music = xfile.Music();
  music.channels = header.singleChannel ? 1 : 2;
  music.sampleRate = header.sampleRate;
  music.duration = CappedDurationMs(static_cast<uint64_t>(header.seconds) * 1000);
  if (music.duration == 0) {
    QEL_TRACE(QEL_TRACE_WARNING, "MP3 error. No music in file: %s", path.GetBytes());
    reason = ERROR_REASON_NO_MUSIC;
    return false;
  }
  const uint32_t bitsPerSecond = header.vbrBitRate != 0 ? header.vbrBitRate : header.bitRate;
  music.bitRate = static_cast<uint16_t>(bitsPerSecond / 1000);

  music.name = FrameText(tag, "TIT2");
  music.album = FrameText(tag, "TALB");
  for (const char* id : {"TPE1", "TPE2", "TPE3", "TCOM"}) {
    if (!tag.HasFrame(id)) continue;
    const std::string artist = FrameText(tag, id);
    if (!artist.empty()) music.artist = artist;
    break;
  }
  music.albumArtist = FrameText(tag, "TPE2");
  music.composer = FrameText(tag, "TCOM");
  const std::string comment = CommentText(tag);
  if (!comment.empty()) music.comment = comment;
  music.genre = MapId3Genre(FrameText(tag, "TCON"));
  ReadNumber(tag, "TYER", music.year);
  if (tag.GetMajorVersion() == 4 && !tag.HasFrame("TYER")) ReadTimestampYear(tag, music.year);
  ReadNumberPair(tag, "TRCK", music.trackNumber, music.trackCount);
  ReadNumberPair(tag, "TPOS", music.discNumber, music.discCount);
  ReadNumber(tag, "TBPM", music.bpm);
  // iTunes marks compilations with a frame the ID3 standard lacks.
  music.compilation = tag.HasFrame("TCMP") ? 1 : 0;

  music.albumArtStart = 0;
  music.albumArtSize = 0;
  if (!tag.GetPictures().empty()) {
    xfile.usage = USAGE_ID3_PICTURE;
    // In an unsynchronised tag the file's bytes are not the picture's.
    if (!tag.IsUnsynchronised()) {
      for (uint8_t type : {3, 0, 4}) {
        music.albumArtSize = tag.GetPictureDataOfPicTypeAndStartPosition(type, nullptr, &music.albumArtStart);
        if (music.albumArtSize != 0) break;
      }
      if (music.albumArtSize == 0) music.albumArtStart = 0;
    }
  } else {
    xfile.usage = USAGE_NONE;
  }

  music.uitsJson = UitsJson(tag);
  music.transcodingType = TRANSCODING_TO_MP3;
  if (completeRecord) CompleteRecord(xfile);

  music.labelCode = GetPrivateFrameText(tag, "Korvane/StoreLabelCode");

  music.start = audioStart;
  music.length = audioEnd - audioStart;

  if (!storeId.empty()) {
    music.md5Hash = storeId;
    music.storeType = 1;
  } else if (!promoId.empty()) {
    music.md5Hash = promoId;
    music.storeType = 2;
  } else if (!originalClientId.empty()) {
    music.md5Hash = originalClientId;
    music.storeType = 0;
  } else {
    music.md5Hash = contentHash;
  }

  if (ReadParserSwitch("AdditionalMetadataParsing", true)) {
    QelUtf8String json;
    MediaFileParserAdditionalMetadata::CollectAdditionalMetadata(tag, json);
    music.additionalMetadataJson.assign(json.GetBytes(), json.GetSizeInBytes());
  }
  return true;
}
