#include <FLAC/metadata.h>
#include <vorbis/vorbisfile.h>

#include <memory>
#include <vector>

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/DereferencedFilePath.h"
#include "app/media/Id3RawTag.h"
#include "app/media/MediaFileParser.h"
#include "app/media/MediaFileReader.h"
#include "app/media/OggVorbisStream.h"
#include "app/media/VorbisCommentPicture.h"
#include "app/media/VorbisComments.h"
#include "app/media/mp4/Mp4File.h"

namespace {

struct MetadataDeleter {
  void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};

}  // namespace

bool MediaFileParser::ReadAlbumArt(QelFilePath& path, XFileUsage usage, ParsedAlbumArt& albumArt) {
  albumArt.Clear();
  bool result = false;
  switch (usage) {
    case USAGE_ID3_PICTURE:
      result = ReadAlbumArtId3(path, albumArt);
      break;
    case USAGE_VORBIS_COMMENT:
      result = ReadAlbumArtOgg(path, albumArt);
      break;
    case USAGE_MP4_COVER:
      result = ReadAlbumArtMp4(path, albumArt);
      break;
    case USAGE_FLAC_PICTURE:
      result = ReadAlbumArtFlac(path, albumArt);
      break;
    default:
      return false;
  }
  if (result && albumArt.length > kShrinkThreshold) {
    uint8_t* thumbnail = nullptr;
    uint32_t thumbnailLength = 0;
    if (!CreateThumbnail(albumArt.data.get(), static_cast<uint32_t>(albumArt.length), kThumbnailSize, &thumbnail,
                         &thumbnailLength, kThumbnailQuality)) {
      // Neither the shrinking's records nor the one after this know the
      // file: this one tells the user which track goes without its cover.
      QEL_TRACE(QEL_TRACE_WARNING, "Album art of <%s> (a picture of %zu bytes) is dropped: it could not be shrunk",
                path.GetBytes(), albumArt.length);
      QEL_TRACE(QEL_TRACE_ERROR, "CreateThumbnail failed -- no album art will be used.");
      albumArt.Clear();
      return false;
    }
    albumArt.data.reset(thumbnail);
    albumArt.length = thumbnailLength;
  }
  return result;
}

bool MediaFileParser::ReadAlbumArtId3(QelFilePath& path, ParsedAlbumArt& albumArt) {
  DereferencedFilePath resolved(path, true);
  MediaFileReader file;
  if (!file.Open(resolved.GetPath())) return false;
  Id3RawTag::Picture picture;
  {
    Id3RawTag tag;
    if (!tag.Read(file)) return false;
    bool found = false;
    for (uint8_t type : {3, 0, 4}) {
      found = tag.FindPicture(type, picture);
      if (found) break;
    }
    if (!found) return false;
    // The file's bytes are not those of a resynchronised picture.
    if (!picture.inPlace) {
      albumArt.Assign(picture.data, picture.size);
      return true;
    }
  }
  // The tag, with its copy of the picture, is gone before the picture is
  // read again, straight into the art.
  size_t got = 0;
  if (file.Read(picture.fileOffset, albumArt.Allocate(picture.size), picture.size, got) && got == picture.size) {
    return true;
  }
  albumArt.Clear();
  return false;
}

bool MediaFileParser::ReadAlbumArtOgg(QelFilePath& path, ParsedAlbumArt& albumArt) {
  OggVorbisStream stream;
  if (stream.Open(path) != OggVorbisStream::OpenResult::kOpened) return false;
  if (!ov_info(stream.Get(), -1)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Empty vorbis info for file: %s", path.GetBytes());
    return false;
  }
  const vorbis_comment* tags = ov_comment(stream.Get(), -1);
  if (!tags) {
    QEL_TRACE(QEL_TRACE_ERROR, "Empty vorbis comments for file: %s", path.GetBytes());
    return false;
  }
  VorbisComments comments;
  for (int i = 0; i < tags->comments; ++i) {
    if (tags->user_comments[i] && tags->comment_lengths[i] >= 0) {
      comments.Add(tags->user_comments[i], static_cast<size_t>(tags->comment_lengths[i]));
    }
  }
  std::string value;
  if (comments.Find("METADATA_BLOCK_PICTURE", value)) return DecodeVorbisCommentPicture(true, value, albumArt);
  if (comments.Find("COVERART", value)) return DecodeVorbisCommentPicture(false, value, albumArt);
  QEL_TRACE(QEL_TRACE_DEBUG, "No album art vorbis comments for file: %s", path.GetBytes());
  return false;
}

bool MediaFileParser::ReadAlbumArtMp4(QelFilePath& path, ParsedAlbumArt& albumArt) {
  DereferencedFilePath resolved(path, true);
  std::unique_ptr<Mp4File> file = Mp4File::Open(resolved.GetPath().GetBytes());
  if (!file) return false;
  uint64_t offset = 0;
  uint64_t size = 0;
  if (!file->GetMetadataCoverArtRange(0, offset, size) || size == 0) return false;
  if (file->ReadBytes(offset, albumArt.Allocate(static_cast<size_t>(size)), static_cast<size_t>(size))) return true;
  albumArt.Clear();
  return false;
}

bool MediaFileParser::ReadAlbumArtFlac(QelFilePath& path, ParsedAlbumArt& albumArt) {
  DereferencedFilePath resolved(path, true);
  FLAC__StreamMetadata* found = nullptr;
  const uint32_t noLimit = static_cast<uint32_t>(-1);
  if (!FLAC__metadata_get_picture(resolved.GetPath().GetBytes(), &found,
                                  static_cast<FLAC__StreamMetadata_Picture_Type>(-1), nullptr, nullptr, noLimit,
                                  noLimit, noLimit, noLimit)) {
    // No picture means no art, as with the other sources.
    return false;
  }
  std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter> picture(found);
  QEL_ASSERT(picture->type == FLAC__METADATA_TYPE_PICTURE);
  const FLAC__StreamMetadata_Picture& fields = picture->data.picture;
  if (fields.data_length == 0 || !fields.data) return false;
  albumArt.Assign(fields.data, fields.data_length);
  return true;
}
