// The JSON lists of a stored music record (purchase tags and further tags),
// read when a file record becomes the Track the service is sent. The text
// comes from the database, so it may be anything; JsonCpp throws on access
// of the wrong type and on deep nesting, which would end the run as an
// uncaught exception. Both columns get the same bytes.
#include <cstdint>
#include <string>

#include "app/library/FileDatabase.h"
#include "fuzz/FuzzCheck.h"
#include "messages/locker.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XFile file;
  file.SetMediaType(MEDIATYPE_MUSIC);
  file.fileType = FILETYPE_MP3;
  std::string text(reinterpret_cast<const char*>(data), size);
  file.Music().uitsJson = text;
  file.Music().additionalMetadataJson = text;

  wireless_pellis_zephrin::Track track;
  FileDatabase::ReadTrackFromXFile(file, track);
  // Every track carries its extras and its album id, whatever the lists held.
  FUZZ_CHECK(track.has_track_extras());
  FUZZ_CHECK(track.has_client_album_id());
  FUZZ_CHECK(track.IsInitialized());
  return 0;
}
