/*
 * Keeps one cover address per album and artist pair in a process-wide map guarded by a mutex. The
 * record and text overloads of each lookup and store only build a KeyType and pass it on; the key
 * versions alone touch the map. A key with an empty album or artist is never stored, so looking
 * one up always misses.
 */
#include "Core/upload/AlbumArtUrlCache.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelThread/QelMutexLock.h"
#include "app/records/XFile.h"

// Function-local static: built on first use and shared by every thread after that.
AlbumArtUrlCache& AlbumArtUrlCache::Instance() {
  static AlbumArtUrlCache instance;
  return instance;
}

AlbumArtUrlCache::KeyType AlbumArtUrlCache::KeyOf(const XFile& file) {
  KeyType key;
  // A non-music record yields an empty key, which SetUrl refuses and GetUrl never finds.
  if (file.GetMediaType() != MEDIATYPE_MUSIC) return key;
  const XMusic& music = file.Music();
  key.album = music.album;
  // The album artist comes first, so tracks of one album by different track artists share a key;
  // with albumArtist empty and artist "A", the key's artist is "A".
  key.artist = music.albumArtist.empty() ? music.artist : music.albumArtist;
  return key;
}

bool AlbumArtUrlCache::GetUrl(const KeyType& key, std::string& url) {
  QelMutexLock lock(_mutex);
  auto found = _urls.find(key);
  if (found == _urls.end()) {
    QEL_TRACE(QEL_TRACE_DEBUG, "No Found album=\"%s\" artist=\"%s\"", key.album.c_str(), key.artist.c_str());
    return false;
  }
  url = found->second;
  QEL_TRACE(QEL_TRACE_DEBUG, "Found album=\"%s\" artist=\"%s\" url=\"%s\"", key.album.c_str(), key.artist.c_str(),
            url.c_str());
  return true;
}

bool AlbumArtUrlCache::GetUrl(const XFile& file, std::string& url) { return GetUrl(KeyOf(file), url); }

bool AlbumArtUrlCache::GetUrl(const char* album, const char* artist, std::string& url) {
  return GetUrl(KeyType{album != nullptr ? album : "", artist != nullptr ? artist : ""}, url);
}

bool AlbumArtUrlCache::SetUrl(const KeyType& key, const char* url) {
  QelMutexLock lock(_mutex);
  if (key.album.empty() || key.artist.empty()) {
    QEL_TRACE(QEL_TRACE_WARNING, "Empty album or artist, no art caching allowed.");
    return false;
  }
  if (url == nullptr || url[0] == '\0') {
    QEL_TRACE(QEL_TRACE_WARNING, "album=\"%s\" artist=\"%s\" Empty URL", key.album.c_str(), key.artist.c_str());
    return false;
  }
  QEL_TRACE(QEL_TRACE_DEBUG, "album=\"%s\" artist=\"%s\" url=%s", key.album.c_str(), key.artist.c_str(), url);
  // The first address wins: a second store for the same key returns false and keeps the stored
  // address.
  if (_urls.count(key) != 0) {
    QEL_TRACE(QEL_TRACE_DEBUG, "Already exists");
    return false;
  }
  QEL_TRACE(QEL_TRACE_DEBUG, "Stored");
  _urls.emplace(key, url);
  return true;
}

bool AlbumArtUrlCache::SetUrl(const XFile& file, const char* url) { return SetUrl(KeyOf(file), url); }

// Null and empty text are refused here, each with its own trace, before a key is built.
bool AlbumArtUrlCache::SetUrl(const char* album, const char* artist, const char* url) {
  if (album == nullptr || album[0] == '\0') {
    QEL_TRACE(QEL_TRACE_WARNING, "Empty album");
    return false;
  }
  if (artist == nullptr || artist[0] == '\0') {
    QEL_TRACE(QEL_TRACE_WARNING, "Empty artist");
    return false;
  }
  return SetUrl(KeyType{album, artist}, url);
}
