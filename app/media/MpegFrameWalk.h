#ifndef BRELLOW_APP_MEDIA_MPEGFRAMEWALK_H
#define BRELLOW_APP_MEDIA_MPEGFRAMEWALK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/media/MP3Frame.h"

// Counts the whole frames of an MPEG audio stream by their headers alone, as
// the audio's bytes are handed over in order, in blocks of any size: a
// stream whose length nothing states is measured in the pass that reads its
// bytes anyway (for the content hash), and each byte is looked at once, save
// at most kLookahead after a tag whose end a block's first bytes show.
//
// Bytes between frames that are no frame of the stream (a zero-filled
// stretch, the tags and cover of joined files) are searched through to the
// end of the audio. An ID3v2 tag met there is passed over by its size where
// a frame of the stream, another tag header or the end of the audio follows
// it: ten bytes that only read as a tag header, amid frames or in a
// picture, would hide the frames of the size they give. Those ten bytes are
// searched through, and so is any tag header within the span they give, so
// that the count does not depend on where the blocks begin. A candidate
// frame counts only when a frame of the stream follows it (or it ends the
// audio): a lone sync pattern in other bytes is not audio. The bytes kept
// between blocks are those of one frame and its successor's header at most,
// and the ten after one tag's end.
class MpegFrameWalk {
 public:
  // The stream of `first` (its version, layer and sampling rate), from
  // `offset` of the `length` bytes of audio on.
  MpegFrameWalk(const MP3Frame& first, uint64_t offset, uint64_t length);

  // The next `size` bytes of the audio.
  void Add(const uint8_t* data, size_t size);
  // No bytes follow: the audio ends after those handed over.
  void End();

  uint64_t Frames() const { return _tally.frames; }
  uint64_t Bytes() const { return _tally.bytes; }
  // A frame has another bit rate than the first one counted.
  bool RateVaries() const { return _tally.rateVaries; }

  // A frame header of the stream of `first`, of a known length.
  static bool IsFrameOf(const MP3Frame& frame, const MP3Frame& first);

  // The most bytes past a position that tell whether a frame begins there:
  // the longest frame (Layer II of MPEG-2.5 at 160 kbit/s and 8 kHz) and
  // its successor's header.
  static constexpr size_t kLookahead = 2885;

 private:
  // A frame met whose bytes may not all have been handed over yet.
  struct Pending {
    uint64_t end = 0;
    uint32_t length = 0;  // 0: none
    uint32_t rate = 0;
  };
  // What the frames walked add up to.
  struct Tally {
    Pending pending;  // the frame met last
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint32_t rate = 0;
    bool rateVaries = false;
  };
  // A tag header met whose end lies past the bytes in hand: the walk
  // searches on through the tag, and where the bytes at its end show a tag,
  // takes up from there the tally it had at the header.
  struct TagAhead {
    uint64_t end = 0;
    size_t needed = 0;  // the bytes at `end` that tell; 0: no tag awaited
    size_t have = 0;
    uint8_t bytes[10] = {};  // as many as a tag header has
    Tally tally;
  };

  // Walks the bytes [start, _seen) just handed over, after those kept from
  // before; false when the walk went back to the end of a tag met among
  // those kept, to walk them again from there.
  bool WalkBlock(const uint8_t* data, uint64_t start);
  // The bytes [start, end) of the audio: goes on from _next as far as they
  // tell what lies there; `last` when the audio ends with them.
  void Walk(const uint8_t* data, uint64_t start, uint64_t end, bool last);
  // An ID3v2 tag of `bytes` bytes met at _next in the bytes [start, end):
  // moves _next to its last byte where it is passed over.
  void MeetTag(const uint8_t* data, uint64_t start, uint64_t end, uint64_t bytes);
  // Whether the `size` bytes at a tag's end let it be passed over.
  bool TagEndsAt(const uint8_t* bytes, size_t size) const;
  // Takes the bytes of the tag awaited from [start, end); true when they
  // show it a tag, and the walk went back to its end (the bytes from there
  // to `start` kept).
  bool SettleTag(const uint8_t* data, uint64_t start, uint64_t end);
  // Moves _next to the next frame of the stream and true; false when the
  // bytes end first (with `last` false, _next is where more bytes must
  // tell).
  bool Search(const uint8_t* data, uint64_t start, uint64_t end, bool last);
  // Follows the frames from the one at _next; true when a header of
  // something else ends them, false when the bytes end first.
  bool Follow(const uint8_t* data, uint64_t start, uint64_t end);

  uint32_t _streamBits;    // the header bits every frame of the stream shares
  uint64_t _length;        // of the audio, known before its bytes come
  uint64_t _next;          // where in the audio the walk goes on
  uint64_t _seen = 0;      // bytes handed over
  bool _inSync = false;    // a frame header of the stream lies at _next
  Tally _tally;
  // The bytes [_next, _seen) when the walk needs more to go on from _next.
  std::vector<uint8_t> _carry;
  TagAhead _ahead;
  // Tag headers before this position lie within the span a header the walk
  // searched through gave: they are searched through too.
  uint64_t _noTagBefore = 0;
};

#endif
