/*
 * Gathers a file's extra identifiers, notes and a hash of its embedded picture into a JSON array
 * of {"tag_name", "value"} objects, then writes that array as styled UTF-8 text. There are two
 * collectors, one for an ID3 tag and one for an MP4 file. Both build the array through AddEntry
 * and end with Serialise. The ID3 picture is hashed from the bytes the tag holds, while the MP4
 * cover is hashed straight from the opened file by its offset and size.
 */
#include "app/media/MediaFileParserAdditionalMetadata.h"

#include <vector>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/ContentHash.h"
#include "app/media/Id3Support.h"
#include "app/media/Mp4Helpers.h"
#include "app/media/StyledJson.h"
#include "app/media/mp4/Mp4File.h"

namespace {

void AddEntry(Json::Value& array, const std::string& tagName, const std::string& value) {
  Json::Value entry(Json::objectValue);
  entry["tag_name"] = Json::Value(tagName.data(), tagName.data() + tagName.size());
  entry["value"] = Json::Value(value.data(), value.data() + value.size());
  array.append(entry);
}

std::string Utf8Text(const Id3RawTag::Text& text) {
  QelUtf8String utf8 = Id3TextToUtf8(text, Id3Latin1Rule::kLatin1);
  return std::string(utf8.GetBytes(), utf8.GetSizeInBytes());
}

void Serialise(const Json::Value& array, QelUtf8String& out) {
  // The output is reset first, so an empty array leaves an empty text rather than whatever `out`
  // held before.
  out = QelUtf8String();
  if (array.empty()) return;
  const std::string text = StyledJsonOfUtf8Texts(array);
  out = QelUtf8String(text.data(), static_cast<int>(text.size()), false);
}

// The first picture of type 3 (front cover), else 0, else 4, with data.
bool PreferredPicture(const Id3RawTag& tag, Id3RawTag::Picture& picture) {
  // The types are tried in this order and the first match wins, so a front cover beats any type 0
  // or type 4 picture.
  for (uint8_t type : {3, 0, 4}) {
    if (tag.FindPicture(type, picture)) return true;
  }
  return false;
}

}  // namespace

void MediaFileParserAdditionalMetadata::AddId3TextEntry(const Id3RawTag& tag, const char* frameId,
                                                        const char* tagName, Json::Value& array) {
  const Id3RawTag::Frame* frame = tag.Find(frameId);
  if (!frame) return;
  Id3RawTag::Text text;
  std::string value;
  // A frame that is present but whose text cannot be read still adds an entry, with an empty
  // value.
  if (Id3RawTag::GetText(*frame, text)) value = Utf8Text(text);
  AddEntry(array, tagName, value);
}

void MediaFileParserAdditionalMetadata::CollectAdditionalMetadata(const Id3RawTag& tag, QelUtf8String& out) {
  Json::Value array(Json::arrayValue);
  // Each frame id serves as its own tag name, and an absent frame adds nothing.
  for (const char* id : {"TSRC", "TDAT", "TRDA", "TENC", "TCOP", "TPUB", "TIME", "TLEN", "TSIZ"}) {
    AddId3TextEntry(tag, id, id, array);
  }
  // Each loop walks the frames in tag order, so repeated COMM, TXXX or UFID frames each add their
  // own entry in that order.
  for (const Id3RawTag::Frame& frame : tag.GetFrames()) {
    if (frame.id != "COMM") continue;
    Id3RawTag::Text description;
    Id3RawTag::Text text;
    if (!Id3RawTag::GetComment(frame, description, text)) continue;
    const std::string name = Utf8Text(description);
    // iTunes names its comments "iTunNORM", "iTunSMPB", "iTunes_CDDB_IDs", ...
    if (name.find("iTun") != std::string::npos) AddEntry(array, "COMM:" + name, Utf8Text(text));
  }
  for (const Id3RawTag::Frame& frame : tag.GetFrames()) {
    if (frame.id != "TXXX") continue;
    Id3RawTag::Text description;
    Id3RawTag::Text value;
    if (!Id3RawTag::GetUserText(frame, description, value)) continue;
    const std::string name = Utf8Text(description);
    // Only user text frames whose description contains "MusicBrainz" are kept, named "TXXX:"
    // followed by that description.
    if (name.find("MusicBrainz") != std::string::npos) AddEntry(array, "TXXX:" + name, Utf8Text(value));
  }
  for (const Id3RawTag::Frame& frame : tag.GetFrames()) {
    if (frame.id != "UFID") continue;
    std::string owner;
    std::string identifier;
    // The identifier is added as GetOwnerAndData returns it, without the UTF-8 conversion that
    // text frames get.
    if (Id3RawTag::GetOwnerAndData(frame, owner, identifier)) AddEntry(array, "UFID:" + owner, identifier);
  }
  Id3RawTag::Picture picture;
  if (PreferredPicture(tag, picture)) AddEntry(array, "ALBUM_ART_HASH", Md5Base64(picture.data, picture.size));
  Serialise(array, out);
}

void MediaFileParserAdditionalMetadata::CollectAdditionalMetadata(const Mp4File& file, MediaFileReader& opened,
                                                                  QelUtf8String& out) {
  Json::Value array(Json::arrayValue);
  std::string text;
  // `text` is reused by all three lookups, and each value is passed through ValidUtf8OrEmpty
  // before it is stored.
  if (Mp4Helpers::GetXid(&file, text) && !text.empty()) AddEntry(array, "XID_", ValidUtf8OrEmpty(text));
  if (file.GetMetadataString("\xa9too", text) && !text.empty()) AddEntry(array, "CTOO", ValidUtf8OrEmpty(text));
  if (Mp4Helpers::GetCopyright(&file, text) && !text.empty()) AddEntry(array, "CPRT", ValidUtf8OrEmpty(text));
  // The picture is hashed as it is read from the file, never held whole.
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string hash;
  // Only cover index 0 is hashed; a zero size or a failed read adds no entry.
  if (file.GetMetadataCoverArtRange(0, offset, size) && size > 0 && ComputeContentHash(opened, offset, size, hash)) {
    AddEntry(array, "ALBUM_ART_HASH", hash);
  }
  Serialise(array, out);
}
