// A music file as the scanner hands it over: MediaFileParser::ParseFile on
// the bytes saved under an MP3, FLAC or Ogg name (the first byte picks it;
// the content still decides the format when it is recognised), then the
// embedded picture read back from where the parse said it lies.
#include <json/reader.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/media/MediaFileParser.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempFolder.h"

namespace {

const char* const kNames[] = {"input.mp3", "input.flac", "input.ogg", "input.mp3"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static FuzzTempFolder folder("media-file-fuzz");
  static const bool started = MediaFileParser::InitPhotoParser();
  FUZZ_CHECK(started);
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  const char* name = kNames[data[0] & 3];
  const std::string path = folder.Write(name, body, length);

  XFile file({}, name, 0, 0, length, false, false);
  file.SetMediaType(MEDIATYPE_MUSIC);
  XFileErrorReason reason = ERROR_REASON_NONE;
  const bool parsed = MediaFileParser::ParseFile(file, QelFilePath(path.c_str()), reason, true);
  const XMusic& music = file.Music();
  FUZZ_CHECK(music.parsed);
  FUZZ_CHECK(!parsed || reason == ERROR_REASON_NONE);

  if (!music.additionalMetadataJson.empty()) {
    Json::Value list;
    FUZZ_CHECK(Json::Reader().parse(music.additionalMetadataJson, list) && list.isArray());
  }
  if (!parsed || file.usage == USAGE_NONE) return 0;
  if (music.albumArtSize != 0)
    FUZZ_CHECK(music.albumArtStart <= length && music.albumArtSize <= length - music.albumArtStart);
  QelFilePath artPath(path.c_str());
  ParsedAlbumArt art;
  if (MediaFileParser::ReadAlbumArt(artPath, file.usage, art)) {
    FUZZ_CHECK(art.data && art.length > 0 && !art.bEncoded);
    // The ID3 picture's place is sent with the file, so the art read must be
    // the very bytes there (when below the shrink threshold). A FLAC file's
    // place is only recorded: with several picture blocks the library picks
    // the largest, not the first.
    if (file.usage == USAGE_ID3_PICTURE && music.albumArtSize != 0 &&
        music.albumArtSize <= MediaFileParser::kShrinkThreshold) {
      FUZZ_CHECK(art.length == music.albumArtSize);
      FUZZ_CHECK(std::equal(art.data.get(), art.data.get() + art.length, body + music.albumArtStart));
    }
  }
  return 0;
}
