#include <FLAC/metadata.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <memory>

#include "Shared/QelBase/QelByteReader.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/DereferencedFilePath.h"
#include "Shared/QelPort/OpenFileAlias.h"
#include "app/media/Id3RawTag.h"
#include "app/media/MediaFileParser.h"
#include "app/media/MediaFileReader.h"
#include "app/media/OggVorbisStream.h"
#include "app/media/TrackedFile.h"
#include "app/media/VorbisCommentPicture.h"
#include "app/media/VorbisComments.h"
#include "app/media/mp4/Mp4File.h"

namespace {

struct MetadataDeleter {
  void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};

struct IteratorDeleter {
  void operator()(FLAC__Metadata_SimpleIterator* iterator) const { FLAC__metadata_simple_iterator_delete(iterator); }
};

// `count` bytes at `offset`; false when the file has fewer.
bool ReadAt(FILE* file, uint64_t offset, uint8_t* bytes, size_t count) {
  return offset <= static_cast<uint64_t>(INT64_MAX) && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
         fread(bytes, 1, count, file) == count;
}

// Where the image of the picture block whose header is at `blockOffset`
// begins: after the header, the picture type, the MIME type and the
// description, each text after its length, the dimensions and the image's
// length, as libFLAC reads them in turn.
bool FlacImageOffset(FILE* file, uint64_t blockOffset, uint64_t& imageOffset) {
  uint8_t length[4];
  uint64_t at = blockOffset + 8;
  if (!ReadAt(file, at, length, sizeof length)) return false;
  at += 4 + QelByteReader(length, sizeof length).U32Be();
  if (!ReadAt(file, at, length, sizeof length)) return false;
  imageOffset = at + 4 + QelByteReader(length, sizeof length).U32Be() + 20;
  return true;
}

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
  // The value is decoded where the library holds it, never copied: it is
  // as large as its picture, and a third larger.
  for (const VorbisPictureComment& kind : kVorbisPictureComments) {
    for (int i = 0; i < tags->comments; ++i) {
      const char* entry = tags->user_comments[i];
      if (!entry || tags->comment_lengths[i] < 0 ||
          !VorbisComments::IsNamed(entry, static_cast<size_t>(tags->comment_lengths[i]), kind.name))
        continue;
      return DecodeVorbisCommentPicture(kind.pictureBlock, entry + strlen(kind.name) + 1, albumArt);
    }
  }
  QEL_TRACE(QEL_TRACE_DEBUG, "No album art vorbis comments for file: %s", path.GetBytes());
  return false;
}

bool MediaFileParser::ReadAlbumArtMp4(QelFilePath& path, ParsedAlbumArt& albumArt) {
  MediaFileReader opened;
  if (!opened.Open(path)) return false;
  std::unique_ptr<Mp4File> file = Mp4File::Open(opened);
  if (!file) return false;
  uint64_t offset = 0;
  uint64_t size = 0;
  if (!file->GetMetadataCoverArtRange(0, offset, size) || size == 0) return false;
  if (file->ReadBytes(offset, albumArt.Allocate(static_cast<size_t>(size)), static_cast<size_t>(size))) return true;
  albumArt.Clear();
  return false;
}

bool MediaFileParser::ReadAlbumArtFlac(QelFilePath& path, ParsedAlbumArt& albumArt) {
  // The file is opened by its name once: libFLAC's search reads it through
  // the alias of this open, and the image is read from this open. A tagger
  // writes a new file and renames it over the old one; opened by name twice,
  // the image would be the new file's bytes at the place the search found
  // in the old one.
  TrackedFile file = OpenTrackedForReading(path);
  if (!file) return false;
  const std::string alias = OpenFileAlias(fileno(file.get()));
  if (alias.empty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "No album art of <%s>: /proc does not lead back to the open file", path.GetBytes());
    return false;
  }
  // The picture libFLAC's own search gives (FLAC__metadata_get_picture of
  // any type, without limits): the one of the largest area, of the greatest
  // depth among those, the first among equals, the search ending at a
  // picture it cannot read. The pictures are looked at one at a time and
  // let go, so that the one chosen is then read once, into the art.
  std::unique_ptr<FLAC__Metadata_SimpleIterator, IteratorDeleter> iterator(FLAC__metadata_simple_iterator_new());
  if (!iterator || !FLAC__metadata_simple_iterator_init(iterator.get(), alias.c_str(), true, true)) return false;
  uint64_t area = 0;
  uint32_t depth = 0;
  off_t chosen = -1;
  uint32_t imageSize = 0;
  do {
    if (FLAC__metadata_simple_iterator_get_block_type(iterator.get()) != FLAC__METADATA_TYPE_PICTURE) continue;
    std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter> picture(
        FLAC__metadata_simple_iterator_get_block(iterator.get()));
    if (!picture) break;
    QEL_ASSERT(picture->type == FLAC__METADATA_TYPE_PICTURE);
    const FLAC__StreamMetadata_Picture& fields = picture->data.picture;
    const uint64_t pictureArea = uint64_t{fields.width} * fields.height;
    if (pictureArea < area || (pictureArea == area && fields.depth <= depth)) continue;
    area = pictureArea;
    depth = fields.depth;
    chosen = FLAC__metadata_simple_iterator_get_block_offset(iterator.get());
    imageSize = fields.data_length;
  } while (FLAC__metadata_simple_iterator_next(iterator.get()));
  // No picture means no art, as with the other sources.
  if (chosen < 0 || imageSize == 0) return false;
  uint64_t imageOffset = 0;
  if (FlacImageOffset(file.get(), static_cast<uint64_t>(chosen), imageOffset) &&
      ReadAt(file.get(), imageOffset, albumArt.Allocate(imageSize), imageSize)) {
    return true;
  }
  albumArt.Clear();
  return false;
}
