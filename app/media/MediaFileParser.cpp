#include "app/media/MediaFileParser.h"

#include <cerrno>
#include <cstdint>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/ContentHash.h"
#include "app/media/FileTypeUtils.h"
#include "app/media/MediaFileReader.h"
#include "app/records/StatusEvent.h"

namespace {

// Runs one format's parser between the traces of the attempt.
template <typename Parse>
bool RunFormatParser(const char* name, const QelFilePath& path, const Parse& parse) {
  QEL_TRACE(QEL_TRACE_INFO, "Calling %s <%s>", name, path.GetBytes());
  const bool result = parse();
  QEL_TRACE(QEL_TRACE_INFO, "%s returned %s for <%s>", name, result ? "true" : "false", path.GetBytes());
  return result;
}

// Opens the file and finds its type: its content first, then its extension.
void OpenAndFindType(MediaFileReader& file, XFile& xfile, const QelFilePath& path) {
  uint8_t head[FileTypeUtils::kProbeBytes];
  size_t headSize = 0;
  if (!file.Open(path)) QEL_TRACE(QEL_TRACE_ERROR, "Unable to open file %s (error %d)", path.GetBytes(), errno);
  if (!file.IsOpen() || !file.Read(0, head, sizeof head, headSize) ||
      !FileTypeUtils::ProbeFileType(head, headSize, xfile.fileType)) {
    xfile.fileType = FileTypeUtils::GetSupportedMediaTypeFromExtension(path, FileTypeUtils::MEDIA_CLASS_ANY);
  }
  // Only the extension "alac" gives this type; the dispatch refuses it.
  QEL_ASSERT(xfile.fileType != FILETYPE_ALAC);
}

// Hands the file to the parser of its type.
bool ParseByType(XFile& xfile, MediaFileReader& file, const QelFilePath& path, XFileErrorReason& reason) {
  // The parsers of the formats other than MP3 open the file again.
  bool result = false;
  switch (xfile.fileType) {
    case FILETYPE_UNKNOWN:
      QEL_TRACE(QEL_TRACE_WARNING, "Unknown file type for <%s>", path.GetBytes());
      reason = ERROR_REASON_UNSUPPORTED_FORMAT;
      break;
    case FILETYPE_FLAC:
      result = file.IsOpen() && RunFormatParser("ParseFLAC", path,
                                                [&] { return MediaFileParser::ParseFLAC(xfile, path, reason, true); });
      break;
    case FILETYPE_M4A:
    case FILETYPE_M4B:
    case FILETYPE_M4P:
      result = file.IsOpen() &&
               RunFormatParser("ParseM4x", path, [&] { return MediaFileParser::ParseM4x(xfile, path, reason, true); });
      break;
    case FILETYPE_MP3:
      result = file.IsOpen() &&
               RunFormatParser("ParseMp3", path, [&] { return MediaFileParser::ParseMp3(xfile, file, reason, true); });
      break;
    case FILETYPE_OGGVORBIS:
      result = file.IsOpen() && RunFormatParser("ParseOggVorbis", path, [&] {
                 return MediaFileParser::ParseOggVorbis(xfile, path, reason, true);
               });
      break;
    case FILETYPE_WAV:
      reason = ERROR_REASON_UNSUPPORTED_FORMAT;
      QEL_TRACE(QEL_TRACE_INFO, "Returning %s for <%s>", "false", path.GetBytes());
      break;
    case FILETYPE_WMA:
      result = RunFormatParser("ParseSfa", path, [&] { return MediaFileParser::ParseSfa(xfile, path, reason, true); });
      break;
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unhandled file type %d for <%s>", static_cast<int>(xfile.fileType),
                path.GetBytes());
      QEL_ASSERT(false);
      reason = ERROR_REASON_UNSUPPORTED_FORMAT;
      break;
  }
  // A file that could not be opened may be readable at a later pass.
  if (!file.IsOpen() && reason == ERROR_REASON_NONE) reason = ERROR_REASON_OPEN_FAILED;
  return result;
}

}  // namespace

bool MediaFileParser::ParseFile(XFile& xfile, const QelFilePath& path, XFileErrorReason& reason, bool) {
  MediaFileReader file;
  OpenAndFindType(file, xfile, path);

  const std::string hashBefore = xfile.GetMediaType() == MEDIATYPE_MUSIC ? xfile.Music().md5Hash : std::string();
  StatusEvent event(StatusEvent::PARSE, path, hashBefore, std::string(), std::string(), std::string());

  const bool result = ParseByType(xfile, file, path, reason);

  // Also on failure: the refusal is stored with the record.
  if (xfile.GetMediaType() == MEDIATYPE_MUSIC) xfile.Music().parsed = true;

  if (result) {
    event.complete(StatusEvent::SUCCESS, StatusEvent::IN_PROGRESS, XFILE_READY_TO_UPLOAD);
  } else {
    event.complete(StatusEvent::FAILURE, StatusEvent::FAILURE, XFile::TransferStatusFromErrorReason(reason));
  }
  return result;
}

bool MediaFileParser::ReadIdentity(const QelFilePath& path, std::string& md5Hash, std::string& audioHash) {
  XFile xfile;
  xfile.SetMediaType(MEDIATYPE_MUSIC);
  MediaFileReader file;
  OpenAndFindType(file, xfile, path);
  // As the scan's record has it: the FLAC parser measures by it.
  xfile.size = file.Size();
  XFileErrorReason reason = ERROR_REASON_NONE;
  if (!ParseByType(xfile, file, path, reason)) return false;
  const XMusic& music = xfile.Music();
  md5Hash = music.md5Hash;
  audioHash.clear();
  // The parse of a file without an identifier in its tags hashes the same
  // range of audio.
  if (music.storeType != 0 && !ComputeContentHash(file, music.start, music.length, audioHash))
    QEL_TRACE(QEL_TRACE_ERROR, "No content hash for the audio of store file %s", path.GetBytes());
  return true;
}

uint32_t MediaFileParser::CappedDurationMs(uint64_t milliseconds) {
  return milliseconds < kLongestDurationMs ? static_cast<uint32_t>(milliseconds) : kLongestDurationMs;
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
