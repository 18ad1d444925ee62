#include <vorbis/vorbisfile.h>

#include <algorithm>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/ContentHash.h"
#include "app/media/MediaFileParser.h"
#include "app/media/OggVorbisStream.h"
#include "app/media/ParseStop.h"
#include "app/media/VorbisCommentPicture.h"
#include "app/media/VorbisComments.h"

bool MediaFileParser::ParseOggVorbis(XFile& xfile, const QelFilePath& path, XFileErrorReason& reason,
                                     bool completeRecord) {
  QEL_ASSERT(xfile.fileType == FILETYPE_OGGVORBIS);
  OggVorbisStream stream;
  switch (stream.Open(path)) {
    case OggVorbisStream::OpenResult::kFileNotOpened:
      // Gone since its type was found: it may be readable at a later pass.
      reason = ERROR_REASON_OPEN_FAILED;
      return false;
    case OggVorbisStream::OpenResult::kStopped:
      // A stopped read says nothing about the file: it is looked at again.
      reason = ERROR_REASON_OPEN_FAILED;
      return false;
    case OggVorbisStream::OpenResult::kNotVorbis:
      reason = ERROR_REASON_UNSUPPORTED_FORMAT;
      return false;
    case OggVorbisStream::OpenResult::kOpened:
      break;
  }
  const vorbis_info* info = ov_info(stream.Get(), -1);
  if (!info) {
    QEL_TRACE(QEL_TRACE_ERROR, "Empty vorbis info for file: %s", path.GetBytes());
    reason = ERROR_REASON_NO_MUSIC;
    return false;
  }
  // A chained file's later link of another rate or channel count would be
  // transcoded as if it had the first link's: at the wrong speed, and short.
  const int links = static_cast<int>(ov_streams(stream.Get()));
  for (int link = 1; link < links; ++link) {
    const vorbis_info* other = ov_info(stream.Get(), link);
    if (other && other->rate == info->rate && other->channels == info->channels) continue;
    QEL_TRACE(QEL_TRACE_WARNING,
              "OggVorbis file %s refused: its link %d has another format (%ld Hz, %d channels) than the first "
              "(%ld Hz, %d channels)",
              path.GetBytes(), link + 1, other ? other->rate : 0L, other ? other->channels : 0, info->rate,
              info->channels);
    reason = ERROR_REASON_UNSUPPORTED_FORMAT;
    return false;
  }
  xfile.SetMediaType(MEDIATYPE_MUSIC);
  XMusic& music = xfile.Music();
  music.channels = static_cast<uint16_t>(info->channels);
  music.sampleRate = static_cast<uint32_t>(info->rate);
  music.bitRate = static_cast<uint16_t>(info->bitrate_nominal / 1000);
  const double seconds = ov_time_total(stream.Get(), -1);
  music.duration =
      seconds >= 1 ? CappedDurationMs(static_cast<uint64_t>(std::min(seconds, static_cast<double>(UINT32_MAX))) * 1000) : 0;
  music.trackDuration = music.duration;
  if (music.duration == 0) {
    QEL_TRACE(QEL_TRACE_WARNING, "OggVorbis error. No music in file: %s", path.GetBytes());
    reason = ERROR_REASON_NO_MUSIC;
    return false;
  }
  const vorbis_comment* tags = ov_comment(stream.Get(), -1);
  if (!tags) {
    QEL_TRACE(QEL_TRACE_ERROR, "Empty vorbis comments for file: %s", path.GetBytes());
    reason = ERROR_REASON_UNSUPPORTED_FORMAT;
    return false;
  }
  VorbisComments comments;
  bool picture = false;
  for (int i = 0; i < tags->comments; ++i) {
    if (!tags->user_comments[i] || tags->comment_lengths[i] < 0) continue;
    const char* entry = tags->user_comments[i];
    const size_t length = static_cast<size_t>(tags->comment_lengths[i]);
    // A picture comment is as large as its picture: the parse only notes
    // that there is one.
    if (IsVorbisPictureComment(entry, length)) {
      picture = true;
      continue;
    }
    comments.Add(entry, length);
  }
  comments.FillMusic(music);
  music.transcodingType = TRANSCODING_TO_MP3;
  if (completeRecord) CompleteRecord(xfile);

  // The picture is read from the comment itself, so there is no range.
  xfile.usage = picture ? USAGE_VORBIS_COMMENT : USAGE_NONE;
  music.albumArtStart = 0;
  music.albumArtSize = 0;

  ogg_int64_t start = ov_raw_tell(stream.Get());
  const ogg_int64_t length = ov_raw_total(stream.Get(), -1);
  // The stream may have read ahead to the end of a small file; the range
  // would then be empty and every such file would get the same identity, so
  // the end of the header packets stands in.
  const OggVorbis_File* vf = stream.Get();
  if (start >= vf->end && vf->seekable && vf->dataoffsets) start = vf->dataoffsets[0];
  music.start = start > 0 ? static_cast<uint64_t>(start) : 0;
  music.length = length > 0 ? static_cast<uint64_t>(length) : 0;
  // Hashed through the open the stream read: a file renamed over the name
  // meanwhile lends none of its bytes to the old file's range.
  if (!ComputeContentHash(stream.File(), music.start, music.length, music.md5Hash)) {
    // Without an identity the service could not tell this file from others.
    if (!ParseStop::Requested())
      QEL_TRACE(QEL_TRACE_ERROR, "OggVorbis error. No content hash for file: %s", path.GetBytes());
    reason = ERROR_REASON_OPEN_FAILED;
    return false;
  }
  return true;
}
