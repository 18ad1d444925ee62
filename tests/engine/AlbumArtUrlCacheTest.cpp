/*
 * Checks the cache that maps an album and artist to an art address. The key uses the album artist
 * when one is set, and otherwise the track artist. The first address stored for a key stays. A
 * store with an empty or null album, artist or address is refused with a trace message. Eight
 * threads storing the same albums at once leave one address per album.
 */
#include "Core/upload/AlbumArtUrlCache.h"
#include "app/records/XFile.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Builds a music record with just the album, album artist and artist that the tests vary.
XFile Record(const std::string& album, const std::string& albumArtist, const std::string& artist) {
  XFile file;
  file.SetMediaType(MEDIATYPE_MUSIC);
  file.Music().album = album;
  file.Music().albumArtist = albumArtist;
  file.Music().artist = artist;
  return file;
}

TEST(AlbumArtUrlCacheTest, KeyIsTheAlbumWithItsAlbumArtistOrElseItsArtist) {
  AlbumArtUrlCache cache;
  ASSERT_TRUE(cache.SetUrl(Record("A", "", "B"), "https://art/1"));
  std::string url;
  EXPECT_TRUE(cache.GetUrl("A", "B", url));
  EXPECT_EQ(url, "https://art/1");

  // Another track of the album, credited to a guest: the album artist keys it.
  ASSERT_TRUE(cache.SetUrl(Record("C", "Band", "Guest"), "https://art/2"));
  // The lookup record has another artist but the same album artist, so this hit shows the artist
  // is ignored once an album artist is set.
  EXPECT_TRUE(cache.GetUrl(Record("C", "Band", "Someone else"), url));
  EXPECT_EQ(url, "https://art/2");

  // Without an album artist the key becomes album C with artist Guest, which was never stored, so
  // the miss must leave the output as it was.
  url = "unchanged";
  EXPECT_FALSE(cache.GetUrl(Record("C", "", "Guest"), url));
  EXPECT_EQ(url, "unchanged");
}

TEST(AlbumArtUrlCacheTest, FirstAddressStaysAndIncompleteKeysAreRefused) {
  AlbumArtUrlCache cache;
  TraceCapture capture;
  EXPECT_TRUE(cache.SetUrl("Album", "Artist", "https://art/first"));
  // A second store under the same key fails and logs once, and the lookup below still returns the
  // first address.
  EXPECT_FALSE(cache.SetUrl("Album", "Artist", "https://art/second"));
  EXPECT_EQ(capture.Count("Already exists"), 1u);
  std::string url;
  ASSERT_TRUE(cache.GetUrl("Album", "Artist", url));
  EXPECT_EQ(url, "https://art/first");

  struct Case {
    const char* album;
    const char* artist;
    const char* url;
    const char* logged;
  } cases[] = {
      {"", "Artist", "https://x", "Empty album"},
      {nullptr, "Artist", "https://x", "Empty album"},
      {"Other", "", "https://x", "Empty artist"},
      {"Other", "Artist", "", "Empty URL"},
      {"Other", "Artist", nullptr, "Empty URL"},
  };
  for (const Case& c : cases) {
    capture.Clear();
    // Each case spoils one part of a key no one has stored, so the refusal and its message come
    // from that part alone; null is handled like empty.
    EXPECT_FALSE(cache.SetUrl(c.album, c.artist, c.url)) << c.logged;
    EXPECT_EQ(capture.Count(c.logged), 1u) << c.logged;
  }
  // A track without an album never caches, through the record form too.
  capture.Clear();
  EXPECT_FALSE(cache.SetUrl(Record("", "", "Artist"), "https://x"));
  EXPECT_EQ(capture.Count("Empty album or artist, no art caching allowed."), 1u);
  // None of the refused stores may have cached the Other key.
  EXPECT_FALSE(cache.GetUrl("Other", "Artist", url));
}

// Sample and upload workers store and look up addresses at once; each album
// keeps exactly one address.
TEST(AlbumArtUrlCacheTest, ConcurrentWritersKeepOneAddressPerAlbum) {
  AlbumArtUrlCache cache;
  std::vector<std::thread> writers;
  std::vector<int> stored(8, 0);
  // Eight writers each try all 50 albums with their own address, so every album is contested eight
  // ways; each writer counts only into its own slot, so the vector needs no lock.
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&cache, &stored, w] {
      for (int album = 0; album < 50; ++album) {
        std::string name = "album-" + std::to_string(album);
        std::string url = "https://art/" + std::to_string(w);
        if (cache.SetUrl(name.c_str(), "artist", url.c_str())) ++stored[w];
        std::string found;
        // Whichever writer won, the album must be found right after this writer's own attempt.
        EXPECT_TRUE(cache.GetUrl(name.c_str(), "artist", found));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  int total = 0;
  for (int count : stored) total += count;
  // Exactly one store per album succeeds across all writers, so 50 albums give 50.
  EXPECT_EQ(total, 50);
}

}  // namespace
