// Our ID3 reader over the first bytes of an MP3 file (and the last 128 as an
// ID3v1 tag), the text of every frame, the additional-metadata list, the
// MPEG header that follows the tag and the walk of the frames from there. A
// picture said to lie unchanged in the file must be there, a list that is
// kept must be JSON, and the walk counts alike however its bytes come.
#include <json/reader.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/media/Id3RawTag.h"
#include "app/media/Id3Support.h"
#include "app/media/MediaFileParserAdditionalMetadata.h"
#include "app/media/MP3Frame.h"
#include "app/media/MpegAudioInfo.h"
#include "app/media/MpegFrameWalk.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Id3RawTag tag;
  const bool found = tag.Parse(data, size);
  if (size >= 128) tag.ParseV1(data + size - 128, 128);
  FUZZ_CHECK(found || tag.GetFrames().empty() || tag.GetMajorVersion() == 0);

  for (const Id3RawTag::Frame& frame : tag.GetFrames()) {
    if (frame.inPlace) {
      FUZZ_CHECK(frame.fileOffset <= size && frame.data.size() <= size - frame.fileOffset);
      FUZZ_CHECK(std::equal(frame.data.begin(), frame.data.end(), data + frame.fileOffset));
    }
    Id3RawTag::Text first, second;
    std::string owner, bytes;
    if (Id3RawTag::GetText(frame, first)) {
      Id3TextToUtf8(first, Id3Latin1Rule::kLatin1);
      MapId3Genre(first.bytes);
    }
    if (Id3RawTag::GetComment(frame, first, second)) Id3TextToUtf8(second, Id3Latin1Rule::kLatin1);
    if (Id3RawTag::GetUserText(frame, first, second)) Id3TextToUtf8(first, Id3Latin1Rule::kLatin1);
    Id3RawTag::GetOwnerAndData(frame, owner, bytes);
  }
  for (const Id3RawTag::Picture& picture : tag.GetPictures()) {
    if (!picture.inPlace) continue;
    FUZZ_CHECK(picture.fileOffset <= size && picture.size <= size - picture.fileOffset);
    FUZZ_CHECK(std::equal(picture.data, picture.data + picture.size, data + picture.fileOffset));
  }
  for (uint8_t type : {0, 3, 4}) {
    const uint8_t* picture = nullptr;
    uint32_t start = 0;
    const uint32_t length = tag.GetPictureDataOfPicTypeAndStartPosition(type, &picture, &start);
    if (length == 0) continue;
    FUZZ_CHECK(start <= size && length <= size - start && std::equal(picture, picture + length, data + start));
  }

  QelUtf8String list;
  MediaFileParserAdditionalMetadata::CollectAdditionalMetadata(tag, list);
  if (!list.IsEmpty()) {
    Json::Value parsed;
    FUZZ_CHECK(Json::Reader().parse(list.GetBytes(), parsed) && parsed.isArray() && parsed.size() > 0);
  }

  const uint64_t audio = tag.GetPrependedBytes() < size ? tag.GetPrependedBytes() : size;
  MpegAudioInfo info;
  if (info.Parse(data + audio, size - audio)) FUZZ_CHECK(info.sampleRate != 0 && info.bitRate != 0);

  // The frame walk counts alike whether the audio comes whole or in blocks.
  const uint8_t* stream = data + audio;
  const size_t streamSize = size - audio;
  const MP3Frame first(MP3Frame::HeaderAt(stream, streamSize, 0));
  if (MpegFrameWalk::IsFrameOf(first, first)) {
    MpegFrameWalk whole(first, 0, streamSize);
    whole.Add(stream, streamSize);
    whole.End();
    MpegFrameWalk blocks(first, 0, streamSize);
    const size_t block = 1 + streamSize % 4099;
    for (size_t at = 0; at < streamSize; at += block) blocks.Add(stream + at, std::min(block, streamSize - at));
    blocks.End();
    FUZZ_CHECK(blocks.Frames() == whole.Frames() && blocks.Bytes() == whole.Bytes() &&
               blocks.RateVaries() == whole.RateVaries());
    FUZZ_CHECK(whole.Bytes() <= streamSize);
  }
  return 0;
}
