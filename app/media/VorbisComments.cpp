/*
 * Keeps Vorbis comments as whole "NAME=value" entries. A lookup matches the name in any letter
 * case and takes the first matching entry. FillMusic maps the usual names onto the music record
 * and reads numbers with strtol, so text that is not a number gives 0.
 */
#include "app/media/VorbisComments.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

// strtol reads only the leading digits, so "2004-05-12" gives 2004 and "" gives 0.
uint16_t Decimal(const std::string& text) { return static_cast<uint16_t>(strtol(text.c_str(), nullptr, 10)); }

// "n/m" gives number n and count m; otherwise the number only.
void ReadPair(const std::string& text, uint16_t& number, uint16_t& count) {
  // "3/12" gives number 3 and count 12. With no slash, substr(0, npos) takes the whole text and
  // the count keeps its earlier value, so "3" sets only the number.
  const size_t slash = text.find('/');
  number = Decimal(text.substr(0, slash));
  if (slash != std::string::npos) count = Decimal(text.substr(slash + 1));
}

}  // namespace

bool VorbisComments::Find(const char* name, std::string& value) const {
  for (const std::string& entry : _entries) {
    if (!IsNamed(entry.c_str(), entry.size(), name)) continue;
    // The value starts just past the name and its "=". IsNamed has already made sure the entry is
    // longer than the name, so the offset never passes the entry's end.
    value = entry.substr(strlen(name) + 1);
    return true;
  }
  return false;
}

bool VorbisComments::IsNamed(const char* entry, size_t length, const char* name) {
  // A name holds no "=", so a match of it ends before the entry's first one.
  const size_t nameLength = strlen(name);
  // The length test comes first, so entry[nameLength] is always inside the entry. The "=" test
  // makes "TITLE" miss "TITLESORT=x".
  return length > nameLength && entry[nameLength] == '=' && strncasecmp(entry, name, nameLength) == 0;
}

std::string VorbisComments::Value(const char* name) const {
  std::string value;
  Find(name, value);
  return value;
}

void VorbisComments::FillMusic(XMusic& music) const {
  music.name = Value("TITLE");
  music.artist = Value("ARTIST");
  music.album = Value("ALBUM");
  music.albumArtist = Value("ALBUMARTIST");
  if (music.albumArtist.empty()) music.albumArtist = Value("ALBUM ARTIST");
  music.comment = Value("COMMENT");
  music.year = Decimal(Value("DATE"));
  music.composer = Value("COMPOSER");
  ReadPair(Value("TRACKNUMBER"), music.trackNumber, music.trackCount);
  // A total comment fills the track count only when TRACKNUMBER gave none. The first of these
  // names that is present and non-empty wins.
  for (const char* name : {"TRACKTOTAL", "TOTALTRACKS"}) {
    const std::string total = Value(name);
    if (music.trackCount != 0 || total.empty()) continue;
    music.trackCount = Decimal(total);
    break;
  }
  ReadPair(Value("DISCNUMBER"), music.discNumber, music.discCount);
  for (const char* name : {"DISCC", "DISCTOTAL", "TOTALDISCS"}) {
    const std::string total = Value(name);
    if (music.discCount != 0 || total.empty()) continue;
    music.discCount = Decimal(total);
    break;
  }
  music.genre = Value("GENRE");
}
