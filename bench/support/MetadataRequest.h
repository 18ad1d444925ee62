#ifndef BRELLOW_BENCH_SUPPORT_METADATAREQUEST_H
#define BRELLOW_BENCH_SUPPORT_METADATAREQUEST_H

#include "messages/locker.pb.h"
#include "messages/upload.pb.h"

#include <cstdint>
#include <string>

// The metadata request of the message benchmarks (a whole library's
// tracks) and their reference: the least a parser of it must do.
namespace benchmessages {

// One track as the file database describes it: tags, numbers, extras.
inline void FillTrack(int i, wireless_pellis_zephrin::Track* track) {
  const std::string n = std::to_string(i);
  track->set_client_id("0123456789abcdef0123456789ab" + n);
  track->set_title("Title of track " + n);
  track->set_artist("Artist " + std::to_string(i % 500));
  track->set_album("Album " + std::to_string(i % 900));
  track->set_album_artist("Album Artist " + std::to_string(i % 500));
  track->set_genre("Genre");
  track->set_year(1990 + i % 30);
  track->set_track_number(1 + i % 14);
  track->set_total_track_count(14);
  track->set_disc_number(1);
  track->set_duration_millis(180000 + i);
  track->set_original_bit_rate(256);
  track->set_estimated_size(6000000 + i);
  track->set_creation_timestamp(1300000000000LL + i);
  track->set_last_modified_timestamp(1300000000000LL + i);
  track->set_play_count(i % 40);
  track->set_rating(wireless_pellis_zephrin::Track::NOT_RATED);
  track->set_content_type(wireless_pellis_zephrin::Track::MP3);
  track->set_original_content_type(wireless_pellis_zephrin::Track::MP3);
  wireless_pellis_zephrin::TrackExtras* extras = track->mutable_track_extras();
  extras->set_original_sample_rate(44100);
  wireless_pellis_zephrin::AdditionalMetadata* extra = extras->add_additional_metadata();
  extra->set_tag_name("TXXX");
  extra->set_value("value " + n);
}

inline void FillRequest(int tracks, wireless_pellis_zephrin::UploadMetadataRequest& request) {
  request.set_uploader_id("00:11:22:33:44:55");
  for (int i = 0; i < tracks; ++i) FillTrack(i, request.add_track());
}

// Walks the request's bytes as the parser must: every tag and value, into
// the tracks, their extras and the extras' entries, copying every string.
class TagScanner {
 public:
  bool Scan(const std::string& bytes) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    return Walk(p, p + bytes.size(), 0);
  }
  uint64_t Sum() const { return _sum; }

 private:
  // Length-delimited fields that hold messages, by depth: the request's
  // tracks, a track's extras, the extras' additional metadata.
  static bool IsMessage(int depth, uint32_t field) {
    return (depth == 0 && field == 1) || (depth == 1 && field == 75) || (depth == 2 && field == 2);
  }

  static bool Varint(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 70 && p < end; shift += 7) {
      uint8_t byte = *p++;
      value |= uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) return true;
    }
    return false;
  }

  bool Walk(const uint8_t* p, const uint8_t* end, int depth) {
    while (p < end) {
      uint64_t tag, value;
      if (!Varint(p, end, tag)) return false;
      switch (tag & 7) {
        case 0:
          if (!Varint(p, end, value)) return false;
          _sum += value;
          break;
        case 1:
          if (end - p < 8) return false;
          p += 8;
          break;
        case 5:
          if (end - p < 4) return false;
          p += 4;
          break;
        case 2: {
          if (!Varint(p, end, value) || value > static_cast<uint64_t>(end - p)) return false;
          if (IsMessage(depth, static_cast<uint32_t>(tag >> 3))) {
            if (!Walk(p, p + value, depth + 1)) return false;
          } else {
            _copy.assign(reinterpret_cast<const char*>(p), value);
            _sum += _copy.size();
          }
          p += value;
          break;
        }
        default:
          return false;
      }
    }
    return true;
  }

  std::string _copy;
  uint64_t _sum = 0;
};

}  // namespace benchmessages

#endif
