#ifndef BRELLOW_APP_MEDIA_MEDIAFILEPARSERADDITIONALMETADATA_H
#define BRELLOW_APP_MEDIA_MEDIAFILEPARSERADDITIONALMETADATA_H

#include <json/value.h>

#include "Shared/QelEncoding/QelUtf8String.h"
#include "app/media/Id3RawTag.h"

class MediaFileReader;
class Mp4File;

// The further tags a parsed file carries beside the fixed members: a JSON
// list of {"tag_name", "value"} objects (identifiers, notes and a hash of
// the embedded picture) that the track message passes on. An empty list is
// an empty text. Nothing here fails a parse.
class MediaFileParserAdditionalMetadata {
 public:
  static void CollectAdditionalMetadata(const Id3RawTag& tag, QelUtf8String& out);
  // `opened` is the open of the MP4 file that `file` reads, whose cover is
  // hashed as it is read from it.
  static void CollectAdditionalMetadata(const Mp4File& file, MediaFileReader& opened, QelUtf8String& out);
  // Appends the entry of one text frame when the tag holds that frame.
  static void AddId3TextEntry(const Id3RawTag& tag, const char* frameId, const char* tagName, Json::Value& array);
};

#endif
