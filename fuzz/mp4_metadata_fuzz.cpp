// The MP4 parse as the scanner runs it, over a file: brands, the audio
// track, the metadata items, the cover's place, the additional-metadata
// list, the gapless values and the album art. A cover range that is kept
// must hold the cover the art reader returns, and a list must be JSON.
#include <json/reader.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/config/ConfigManager.h"
#include "app/media/MediaFileParser.h"
#include "app/media/Mp4Helpers.h"
#include "app/media/mp4/Mp4File.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzTempFolder folder("mp4-metadata-fuzz");
  static ConfigManager config;
  if (!TheConfig) {
    // Files sent as they are keep their cover range, which is checked below.
    config.SetOverrideConfigBool("EnableM4aUploads", false, true, 400);
    config.SetOverrideConfigBool("EnableM4p", false, true, 400);
    TheConfig = &config;
  }
  const std::string path = folder.Write("input.m4a", data, size);
  XFile file({}, "input.m4a", 0, 0, size, false, false);
  file.SetMediaType(MEDIATYPE_MUSIC);
  file.fileType = FILETYPE_M4A;
  XFileErrorReason reason = ERROR_REASON_NONE;
  const bool parsed = MediaFileParser::ParseM4x(file, QelFilePath(path.c_str()), reason, true);
  FUZZ_CHECK(parsed == (reason == ERROR_REASON_NONE));

  const XMusic& music = file.Music();
  if (!music.additionalMetadataJson.empty()) {
    Json::Value list;
    FUZZ_CHECK(Json::Reader().parse(music.additionalMetadataJson, list) && list.isArray());
  }
  if (parsed && music.albumArtSize != 0) {
    FUZZ_CHECK(music.albumArtStart <= size && music.albumArtSize <= size - music.albumArtStart);
    QelFilePath artPath(path.c_str());
    ParsedAlbumArt art;
    // Only pictures below the shrink threshold come back unchanged.
    if (MediaFileParser::ReadAlbumArt(artPath, USAGE_MP4_COVER, art) && music.albumArtSize <= 0x40000) {
      FUZZ_CHECK(art.length == music.albumArtSize);
      FUZZ_CHECK(std::equal(art.data.get(), art.data.get() + art.length, data + music.albumArtStart));
    }
  }
  std::unique_ptr<Mp4File> mp4 = Mp4File::OpenMemory(data, size);
  if (mp4) {
    uint64_t delay = 0, samples = 0;
    Mp4Helpers::GetITunSmpbGaplessInfo(mp4.get(), delay, samples);
    Mp4Helpers::isFtyp(mp4.get(), "M4A ");
  }
  return 0;
}
