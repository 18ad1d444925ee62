#ifndef BRELLOW_APP_MEDIA_VORBISCOMMENTS_H
#define BRELLOW_APP_MEDIA_VORBISCOMMENTS_H

#include <string>
#include <vector>

#include "app/records/XMusic.h"

// The "NAME=value" comments of a FLAC or Ogg Vorbis stream and the music
// members they fill.
class VorbisComments {
 public:
  void Add(const char* entry, size_t length) { _entries.emplace_back(entry, length); }
  void Add(const std::string& entry) { _entries.push_back(entry); }

  // The value of the first comment whose name (the text before its first
  // "=") equals `name` in any letter case; false when there is none.
  bool Find(const char* name, std::string& value) const;
  // Whether the comment `entry` of `length` bytes has that name.
  static bool IsNamed(const char* entry, size_t length, const char* name);
  // The value, or an empty text.
  std::string Value(const char* name) const;

  // Title, artist, album, album artist, comment, year, composer, track and
  // disc numbers and counts, genre.
  void FillMusic(XMusic& music) const;

 private:
  std::vector<std::string> _entries;
};

#endif
