#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Shared/QelBase/QelByteReader.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelPort/OpenFileAlias.h"
#include "app/media/ContentHash.h"
#include "app/media/MediaFileParser.h"
#include "app/media/ParseStop.h"
#include "app/media/TrackedFile.h"
#include "app/media/VorbisComments.h"

namespace {

// Fixed fields of a picture block ahead of its MIME type and description:
// block header, picture type, MIME length, description length, width,
// height, depth, colour count, data length.
constexpr uint64_t kPictureFixedBytes = 36;

// libFLAC searches a file for its marker to the end and reads every
// metadata block through, so a large file of other bytes would be read
// whole. Its layout is checked first, by seeks over the block headers: the
// marker where a FLAC file has it, then at most this many blocks and bytes
// of metadata (real files have a handful of blocks and a few pictures).
constexpr uint64_t kMaxMetadataBytes = 128ull << 20;
constexpr int kMaxMetadataBlocks = 1024;
constexpr size_t kId3HeaderBytes = 10;
constexpr uint32_t kStreamInfoBytes = 34;

// The bytes at `offset`; false when the file has fewer.
bool ReadAt(FILE* file, uint64_t offset, uint8_t* bytes, size_t count) {
  return offset <= static_cast<uint64_t>(INT64_MAX) && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
         fread(bytes, 1, count, file) == count;
}

// Where the marker must be: at the start, or right after the ID3v2 tag that
// begins the file (libFLAC skips the tag, not a footer after it).
bool FindMarker(FILE* file, uint64_t& marker) {
  uint8_t head[kId3HeaderBytes];
  if (!ReadAt(file, 0, head, sizeof head)) return false;
  if (memcmp(head, "fLaC", 4) == 0) {
    marker = 0;
    return true;
  }
  QelByteReader tag(head, sizeof head);
  if (!tag.Next("ID3", 3)) return false;
  tag.Skip(6);  // "ID3", version, flags
  const uint32_t raw = tag.U32Be();
  if ((raw & 0x80808080u) != 0) return false;
  const uint64_t size = (raw >> 24) << 21 | (raw >> 16 & 0x7F) << 14 | (raw >> 8 & 0x7F) << 7 | (raw & 0x7F);
  uint8_t bytes[4];
  marker = kId3HeaderBytes + size;
  return ReadAt(file, marker, bytes, sizeof bytes) && memcmp(bytes, "fLaC", 4) == 0;
}

// Null when the file is laid out as a FLAC file, else why not.
const char* LayoutFault(FILE* file) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0) return "it cannot be read";
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
  uint64_t marker = 0;
  if (!FindMarker(file, marker)) return "no FLAC marker at its start";
  const uint64_t first = marker + 4;
  uint64_t at = first;
  for (int block = 0; block < kMaxMetadataBlocks; ++block) {
    uint8_t header[4];
    if (!ReadAt(file, at, header, sizeof header)) return "its metadata runs past its end";
    QelByteReader fields(header, sizeof header);
    const uint8_t flags = fields.U8();
    const uint32_t length = fields.U24Be();
    const bool streamInfo = (flags & 0x7F) == FLAC__METADATA_TYPE_STREAMINFO;
    if (block == 0 && (!streamInfo || length != kStreamInfoBytes))
      return "its first metadata block is not its stream information";
    if (block != 0 && streamInfo) return "it has a second stream information block";
    at += 4 + uint64_t{length};
    if (at > fileSize) return "its metadata runs past its end";
    if (at - first > kMaxMetadataBytes) return "its metadata is too large";
    if (flags & 0x80) return nullptr;
  }
  return "its metadata has too many blocks";
}

struct MetadataDeleter {
  void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};
using MetadataBlock = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

struct IteratorDeleter {
  void operator()(FLAC__Metadata_SimpleIterator* iterator) const { FLAC__metadata_simple_iterator_delete(iterator); }
};

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

// The first picture block: where its image bytes begin and how many there
// are; false without one, or when it holds no image.
bool FindPicture(const char* path, uint32_t& start, uint32_t& size) {
  std::unique_ptr<FLAC__Metadata_SimpleIterator, IteratorDeleter> iterator(FLAC__metadata_simple_iterator_new());
  if (!iterator || !FLAC__metadata_simple_iterator_init(iterator.get(), path, true, true)) return false;
  do {
    if (FLAC__metadata_simple_iterator_get_block_type(iterator.get()) != FLAC__METADATA_TYPE_PICTURE) continue;
    MetadataBlock picture(FLAC__metadata_simple_iterator_get_block(iterator.get()));
    if (!picture) return false;
    QEL_ASSERT(picture->type == FLAC__METADATA_TYPE_PICTURE);
    const FLAC__StreamMetadata_Picture& fields = picture->data.picture;
    const uint64_t offset = static_cast<uint64_t>(FLAC__metadata_simple_iterator_get_block_offset(iterator.get())) +
                            kPictureFixedBytes + strlen(fields.mime_type) +
                            strlen(reinterpret_cast<const char*>(fields.description));
    if (fields.data_length == 0 || offset > UINT32_MAX) return false;
    start = static_cast<uint32_t>(offset);
    size = fields.data_length;
    return true;
  } while (FLAC__metadata_simple_iterator_next(iterator.get()));
  return false;
}

// The stream decoder reads through our own callbacks on a file we keep, so
// the file has exactly one owner who closes it once.
FLAC__StreamDecoderReadStatus ReadBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* file) {
  FILE* f = static_cast<FILE*>(file);
  if (*bytes == 0 || ParseStop::Requested()) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  *bytes = fread(buffer, 1, *bytes, f);
  if (ferror(f)) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus SeekTo(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* file) {
  if (offset > static_cast<FLAC__uint64>(INT64_MAX)) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), SEEK_SET) == 0
             ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
             : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* file) {
  const off_t position = ftello(static_cast<FILE*>(file));
  if (position < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(position);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* file) {
  struct stat info;
  if (fstat(fileno(static_cast<FILE*>(file)), &info) != 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *length = static_cast<FLAC__uint64>(info.st_size);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool AtEnd(const FLAC__StreamDecoder*, void* file) { return feof(static_cast<FILE*>(file)) != 0; }

FLAC__StreamDecoderWriteStatus WriteFrame(const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[],
                                          void*) {
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// Where the audio frames begin: the file position once the stream decoder
// has read the metadata (it reads ahead, so at or after the first frame).
// When its read-ahead took in the whole file, that position would leave no
// bytes to hash and give every such file the same identity, so the exact
// start of the first frame stands in.
bool FindAudioStart(FILE* file, uint64_t fileSize, uint64_t& start) {
  // The decoder reads on from where the file is; the layout check left it
  // anywhere.
  if (fseeko(file, 0, SEEK_SET) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error locating the initial audio frame");
    return false;
  }
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) {
    QEL_TRACE(QEL_TRACE_ERROR, "ERROR: allocating flac decoder\n");
    return false;
  }
  const FLAC__StreamDecoderInitStatus status =
      FLAC__stream_decoder_init_stream(decoder.get(), ReadBytes, SeekTo, Tell, Length, AtEnd, WriteFrame,
                                       OnMetadata, OnError, file);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    QEL_TRACE(QEL_TRACE_ERROR, "ERROR: initializing decoder: %s\n", FLAC__StreamDecoderInitStatusString[status]);
    return false;
  }
  if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get())) {
    if (!ParseStop::Requested()) QEL_TRACE(QEL_TRACE_ERROR, "Error locating the initial audio frame");
    return false;
  }
  const off_t position = ftello(file);
  if (position < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error locating the initial audio frame");
    return false;
  }
  start = static_cast<uint64_t>(position);
  FLAC__uint64 firstFrame = 0;
  if (start >= fileSize && FLAC__stream_decoder_get_decode_position(decoder.get(), &firstFrame)) start = firstFrame;
  return true;
}

}  // namespace

bool MediaFileParser::ParseFLAC(XFile& xfile, const QelFilePath& path, XFileErrorReason& reason,
                                bool completeRecord) {
  QEL_ASSERT(xfile.fileType == FILETYPE_FLAC);
  // The file is opened by its name once, and everything the record takes
  // comes from that open: the layout check and the stream decoder read it,
  // libFLAC's metadata calls and the content hash open its alias. A tagger
  // writes a new file and renames it over the old one; opened by name at
  // each step, one record would mix the two files' fields, and libFLAC could
  // read a file the layout check never saw.
  TrackedFile file = OpenTrackedForReading(path);
  if (!file) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error %d opening file <%s>", errno, path.GetBytes());
    reason = ERROR_REASON_OPEN_FAILED;
    return false;
  }
  const std::string alias = OpenFileAlias(fileno(file.get()));
  if (alias.empty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "FLAC file <%s> not parsed: /proc does not lead back to the open file", path.GetBytes());
    reason = ERROR_REASON_OPEN_FAILED;
    return false;
  }
  const char* fault = LayoutFault(file.get());
  if (fault != nullptr) QEL_TRACE(QEL_TRACE_INFO, "FLAC file %s refused: %s", path.GetBytes(), fault);
  FLAC__StreamMetadata streamInfo;
  if (fault != nullptr || !FLAC__metadata_get_streaminfo(alias.c_str(), &streamInfo)) {
    QEL_TRACE(QEL_TRACE_WARNING, "Error, FLAC file %s does not seem to have a valid headers", path.GetBytes());
    reason = ERROR_REASON_NO_MUSIC;
    return false;
  }
  const FLAC__StreamMetadata_StreamInfo& info = streamInfo.data.stream_info;
  const uint64_t eighthsOfSeconds = info.sample_rate != 0 ? info.total_samples * 125 / info.sample_rate : 0;
  if (info.channels < 1 || info.channels > 2 || (info.bits_per_sample != 16 && info.bits_per_sample != 24) ||
      info.total_samples == 0 || info.sample_rate == 0 || eighthsOfSeconds == 0) {
    QEL_TRACE(QEL_TRACE_WARNING,
              "Unsupported FLAC file %s with type=%d, channels=%d, bps=%d, total samples %d, sample rate %d",
              path.GetBytes(), static_cast<int>(streamInfo.type), static_cast<int>(info.channels),
              static_cast<int>(info.bits_per_sample), static_cast<int>(static_cast<uint32_t>(info.total_samples)),
              static_cast<int>(info.sample_rate));
    reason = ERROR_REASON_UNSUPPORTED_FLAC;
    return false;
  }

  xfile.SetMediaType(MEDIATYPE_MUSIC);
  XMusic& music = xfile.Music();
  music.channels = static_cast<uint16_t>(info.channels);
  music.sampleRate = info.sample_rate;
  music.duration = CappedDurationMs(info.total_samples / info.sample_rate * 1000);
  music.trackDuration = music.duration;
  if (music.duration == 0) {
    QEL_TRACE(QEL_TRACE_WARNING, "FLAC error. No music in file: %s", path.GetBytes());
    reason = ERROR_REASON_NO_MUSIC;
    return false;
  }
  music.bitRate = static_cast<uint16_t>(xfile.size / eighthsOfSeconds);

  FLAC__StreamMetadata* tagsBlock = nullptr;
  if (FLAC__metadata_get_tags(alias.c_str(), &tagsBlock)) {
    MetadataBlock tags(tagsBlock);
    QEL_ASSERT(tags->type == FLAC__METADATA_TYPE_VORBIS_COMMENT);
    const FLAC__StreamMetadata_VorbisComment& block = tags->data.vorbis_comment;
    VorbisComments comments;
    for (uint32_t i = 0; i < block.num_comments; ++i) {
      const FLAC__StreamMetadata_VorbisComment_Entry& entry = block.comments[i];
      if (entry.entry) comments.Add(reinterpret_cast<const char*>(entry.entry), entry.length);
    }
    comments.FillMusic(music);
  }

  uint32_t pictureStart = 0;
  uint32_t pictureSize = 0;
  if (FindPicture(alias.c_str(), pictureStart, pictureSize)) {
    xfile.usage = USAGE_FLAC_PICTURE;
    music.albumArtStart = pictureStart;
    music.albumArtSize = pictureSize;
  } else {
    xfile.usage = USAGE_NONE;
    music.albumArtStart = 0;
    music.albumArtSize = 0;
  }

  music.transcodingType = TRANSCODING_TO_MP3;
  if (completeRecord) CompleteRecord(xfile);

  static const FLAC__byte kNoSignature[16] = {};
  if (memcmp(info.md5sum, kNoSignature, sizeof kNoSignature) != 0) {
    // The stream's own signature of its decoded audio is its identity.
    music.md5Hash = DigestBase64(info.md5sum);
    return true;
  }
  uint64_t start = 0;
  if (!FindAudioStart(file.get(), xfile.size, start)) {
    // A stopped read says nothing about the file: it is looked at again.
    if (ParseStop::Requested()) reason = ERROR_REASON_OPEN_FAILED;
    return false;
  }
  music.start = start;
  music.length = xfile.size > start ? xfile.size - start : 0;
  std::string hash;
  if (!ComputeContentHash(QelFilePath(alias), music.start, music.length, hash)) {
    // Without an identity the service could not tell this file from others.
    if (!ParseStop::Requested())
      QEL_TRACE(QEL_TRACE_ERROR, "FLAC error. No content hash for file: %s", path.GetBytes());
    reason = ERROR_REASON_OPEN_FAILED;
    return false;
  }
  // Files without a signature have always had this shorter form.
  music.md5Hash = hash.substr(0, 20);
  return true;
}
