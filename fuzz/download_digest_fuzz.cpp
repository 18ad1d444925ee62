// The hash a downloaded body is recorded under: the first byte picks the
// size of the pieces the rest arrives in. Wherever the scan's parse takes
// the written file, the hash is the identity the scan gives it, whatever the
// pieces, and a store file's second hash is the MD5 of the audio the scan
// names; elsewhere the hash is the MD5 of the body behind a leading ID3v2 tag
// (of all of it without one) and before an ID3v1 tag that ends it, and there
// is no second one.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "Core/download/DownloadDigest.h"
#include "app/media/MediaFileParser.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzTempFolder.h"

namespace {

// The tag's extent, worked out on the whole body at once.
size_t TagBytes(const uint8_t* body, size_t size) {
  if (size < 10 || memcmp(body, "ID3", 3) != 0) return 0;
  uint64_t tag = 10;
  for (int i = 6; i < 10; ++i) tag += static_cast<uint64_t>(body[i] & 0x7f) << (7 * (9 - i));
  if ((body[5] & 0x10) != 0) tag += 10;
  return static_cast<size_t>(std::min<uint64_t>(tag, size));
}

std::string Expected(const uint8_t* audio, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(audio, size, digest, &length, EVP_md5(), nullptr);
  unsigned char text[64];
  int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(written) - 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static FuzzTempFolder folder("download-digest-fuzz");
  const size_t piece = data[0] == 0 ? 65536 : data[0];
  const uint8_t* body = data + 1;
  const size_t bodySize = size - 1;
  // Downloads are stored under an MP3 name.
  const QelFilePath written(folder.Write("track.mp3", body, bodySize).c_str());
  DownloadDigest digest;
  FUZZ_CHECK(digest.Start());
  for (size_t at = 0; at < bodySize; at += piece) digest.Add(body + at, std::min(piece, bodySize - at));
  std::string hash;
  std::string audioHash;
  FUZZ_CHECK(digest.Finish(written, hash, audioHash));

  XFile scanned({}, "track.mp3", 0, 0, bodySize, false, false);
  scanned.SetMediaType(MEDIATYPE_MUSIC);
  XFileErrorReason reason = ERROR_REASON_NONE;
  if (MediaFileParser::ParseFile(scanned, written, reason, true)) {
    const XMusic& music = scanned.Music();
    FUZZ_CHECK(hash == music.md5Hash);
    FUZZ_CHECK(music.start + music.length <= bodySize);
    FUZZ_CHECK(audioHash == (music.storeType != 0 ? Expected(body + music.start, music.length) : std::string()));
    return 0;
  }
  FUZZ_CHECK(audioHash.empty());
  const size_t tag = TagBytes(body, bodySize);
  size_t audio = bodySize - tag;
  if (audio >= 128 && memcmp(body + bodySize - 128, "TAG", 3) == 0) audio -= 128;
  FUZZ_CHECK(hash == Expected(body + tag, audio));
  return 0;
}
