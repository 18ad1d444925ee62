#include "app/media/MediaFileParser.h"

#include <memory>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/FileTypeUtils.h"
#include "app/records/StatusEvent.h"

namespace {

using FormatParser = bool (*)(XFile&, const QelFilePath&, XFileErrorReason&, bool);

bool RunFormatParser(const char* name, FormatParser parser, XFile& xfile, const QelFilePath& path,
                     XFileErrorReason& reason) {
  QEL_TRACE(QEL_TRACE_INFO, "Calling %s <%s>", name, path.GetBytes());
  const bool result = parser(xfile, path, reason, true);
  QEL_TRACE(QEL_TRACE_INFO, "%s returned %s for <%s>", name, result ? "true" : "false", path.GetBytes());
  return result;
}

}  // namespace

bool MediaFileParser::ParseFile(XFile& xfile, const QelFilePath& path, XFileErrorReason& reason, bool) {
  if (!FileTypeUtils::ProbeFileType(path, xfile.fileType)) {
    xfile.fileType = FileTypeUtils::GetSupportedMediaTypeFromExtension(path, FileTypeUtils::MEDIA_CLASS_ANY);
  }
  // Only the extension "alac" gives this type; the dispatch refuses it.
  QEL_ASSERT(xfile.fileType != FILETYPE_ALAC);

  const std::string hashBefore = xfile.GetMediaType() == MEDIATYPE_MUSIC ? xfile.Music().md5Hash : std::string();
  StatusEvent event(StatusEvent::PARSE, path, hashBefore, std::string(), std::string(), std::string());

  bool result = false;
  switch (xfile.fileType) {
    case FILETYPE_UNKNOWN:
      QEL_TRACE(QEL_TRACE_WARNING, "Unknown file type for <%s>", path.GetBytes());
      reason = ERROR_REASON_UNSUPPORTED_FORMAT;
      break;
    case FILETYPE_FLAC:
      result = RunFormatParser("ParseFLAC", &MediaFileParser::ParseFLAC, xfile, path, reason);
      break;
    case FILETYPE_M4A:
    case FILETYPE_M4B:
    case FILETYPE_M4P:
      result = RunFormatParser("ParseM4x", &MediaFileParser::ParseM4x, xfile, path, reason);
      break;
    case FILETYPE_MP3:
      result = RunFormatParser("ParseMp3", &MediaFileParser::ParseMp3, xfile, path, reason);
      break;
    case FILETYPE_OGGVORBIS:
      result = RunFormatParser("ParseOggVorbis", &MediaFileParser::ParseOggVorbis, xfile, path, reason);
      break;
    case FILETYPE_WAV:
      reason = ERROR_REASON_UNSUPPORTED_FORMAT;
      QEL_TRACE(QEL_TRACE_INFO, "Returning %s for <%s>", "false", path.GetBytes());
      break;
    case FILETYPE_WMA:
      result = RunFormatParser("ParseSfa", &MediaFileParser::ParseSfa, xfile, path, reason);
      break;
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unhandled file type %d for <%s>", static_cast<int>(xfile.fileType),
                path.GetBytes());
      QEL_ASSERT(false);
      reason = ERROR_REASON_UNSUPPORTED_FORMAT;
      break;
  }

  // Also on failure: the refusal is stored with the record.
  if (xfile.GetMediaType() == MEDIATYPE_MUSIC) xfile.Music().parsed = true;

  if (result) {
    event.complete(StatusEvent::SUCCESS, StatusEvent::IN_PROGRESS, XFILE_READY_TO_UPLOAD);
  } else {
    event.complete(StatusEvent::FAILURE, StatusEvent::FAILURE, XFile::TransferStatusFromErrorReason(reason));
  }
  return result;
}

void MediaFileParser::CompleteRecord(XFile& xfile) {
  XMusic& music = xfile.Music();
  if (music.name.empty()) music.name = xfile.displayName;
  music.trackDuration = music.duration;
  if (music.channels == 0) music.channels = 2;
  if (music.sampleRate == 0) music.sampleRate = 44100;
  const std::string& name = xfile.displayName;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (music.trackNumber == 0 && !music.album.empty() && name.size() >= 4 && isDigit(name[0]) && isDigit(name[1]) &&
      !isDigit(name[2])) {
    music.trackNumber = static_cast<uint16_t>((name[0] - '0') * 10 + (name[1] - '0'));
  }
}

bool MediaFileParser::ParseSfa(XFile&, const QelFilePath& path, XFileErrorReason& reason, bool) {
  QEL_TRACE(QEL_TRACE_DEBUG, "WMA Error. WMA file unsupported on this platform: %s", path.GetBytes());
  reason = ERROR_REASON_UNSUPPORTED_FORMAT;
  return false;
}
