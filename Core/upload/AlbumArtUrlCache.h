#ifndef BRELLOW_CORE_UPLOAD_ALBUMARTURLCACHE_H
#define BRELLOW_CORE_UPLOAD_ALBUMARTURLCACHE_H

#include "Shared/QelThread/QelMutex.h"

#include <map>
#include <string>

class XFile;

// The address the service gave for an album's cover, one per album and
// artist, for the running process: later samples and uploads of the same
// album send the address instead of the picture. Nothing is stored on disk;
// an address, once known, is never replaced.
class AlbumArtUrlCache {
 public:
  struct KeyType {
    std::string album;
    std::string artist;
    bool operator<(const KeyType& other) const {
      return album != other.album ? album < other.album : artist < other.artist;
    }
  };

  AlbumArtUrlCache() = default;
  virtual ~AlbumArtUrlCache() = default;
  AlbumArtUrlCache(const AlbumArtUrlCache&) = delete;
  AlbumArtUrlCache& operator=(const AlbumArtUrlCache&) = delete;

  static AlbumArtUrlCache& Instance();

  // The record's album, with its album artist or else its artist.
  static KeyType KeyOf(const XFile& file);

  // True and `url` set when the album has an address; `url` is left alone
  // otherwise.
  bool GetUrl(const KeyType& key, std::string& url);
  bool GetUrl(const XFile& file, std::string& url);
  bool GetUrl(const char* album, const char* artist, std::string& url);

  // True when the address was stored: it needs an album, an artist and an
  // address, and the album must not have one yet.
  bool SetUrl(const KeyType& key, const char* url);
  bool SetUrl(const XFile& file, const char* url);
  bool SetUrl(const char* album, const char* artist, const char* url);

 private:
  QelMutex _mutex;
  std::map<KeyType, std::string> _urls;
};

#endif
