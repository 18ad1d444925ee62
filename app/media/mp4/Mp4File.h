#ifndef BRELLOW_APP_MEDIA_MP4_MP4FILE_H
#define BRELLOW_APP_MEDIA_MP4_MP4FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/media/mp4/Mp4Atom.h"
#include "app/media/mp4/Mp4MetadataItem.h"

class MediaFileReader;
class Mp4Source;

using Mp4TrackId = uint32_t;
using Mp4SampleId = uint32_t;
constexpr Mp4TrackId kMp4InvalidTrackId = 0;
constexpr Mp4SampleId kMp4InvalidSampleId = 0;

// A read-only view of an MP4 (ISO base media) file: the box tree, the tracks
// with their sample tables, and the metadata items. Every box is bounded by
// its parent and by the file; a file that breaks this does not open.
// Sample ids count from 1.
class Mp4File {
 public:
  static std::unique_ptr<Mp4File> Open(const std::string& path);
  // Reads through `file`, which stays open as long as the view: a parse
  // that reads more of the file takes it from the same open.
  static std::unique_ptr<Mp4File> Open(MediaFileReader& file);
  static std::unique_ptr<Mp4File> OpenMemory(const void* data, size_t size);
  ~Mp4File();
  Mp4File(const Mp4File&) = delete;
  Mp4File& operator=(const Mp4File&) = delete;

  uint64_t GetFileSize() const;
  const Mp4Atom& GetRootAtom() const { return _root; }
  // Dotted path from the top, e.g. "moov.trak.mdia.minf.stbl.stsd.alac".
  const Mp4Atom* FindAtom(const std::string& path) const { return _root.FindPath(path); }
  // The bytes of an atom after its header.
  bool ReadAtomPayload(const Mp4Atom& atom, std::vector<uint8_t>& bytes) const;

  // The major brand of "ftyp" (four characters) and its compatible brands.
  std::string GetMajorBrand() const { return _majorBrand; }
  const std::vector<std::string>& GetCompatibleBrands() const { return _compatibleBrands; }

  // One entry of a track's edit list: how long it plays (movie time units)
  // and where in the media it begins (track units; -1 for an empty edit).
  struct Edit {
    uint64_t duration = 0;
    int64_t mediaTime = 0;
  };

  // Units per second of the movie's time ("mvhd"); 0 without one.
  uint32_t GetTimeScale() const { return _timeScale; }

  uint32_t GetNumberOfTracks() const { return static_cast<uint32_t>(_tracks.size()); }
  // The id of the `index`-th track (from 0) whose handler is `handlerType`
  // ("soun" for audio; empty for any), or kMp4InvalidTrackId.
  Mp4TrackId FindTrackId(uint32_t index, const std::string& handlerType = "") const;
  Mp4TrackId FindFirstAudioTrackId() const { return FindTrackId(0, "soun"); }

  uint32_t GetTrackTimeScale(Mp4TrackId track) const;
  uint64_t GetTrackDuration(Mp4TrackId track) const;  // in the track's time units
  uint64_t GetTrackDurationMs(Mp4TrackId track) const;
  // Average bit/s from the decoder configuration, else from the sample bytes
  // and the duration.
  uint32_t GetTrackBitRate(Mp4TrackId track) const;
  // The sample entry's type: "mp4a", "alac", "drms", ...
  std::string GetTrackMediaDataName(Mp4TrackId track) const;
  // Audio channels of the sample entry; -1 when unknown.
  int GetTrackAudioChannels(Mp4TrackId track) const;
  // From the "mp4a" elementary stream descriptor: the decoder-specific
  // bytes, the object type (64 for MPEG-4 audio) and the MPEG-4 audio object
  // type (2 for AAC LC). 0 / false without such a descriptor.
  bool GetTrackEsConfiguration(Mp4TrackId track, std::vector<uint8_t>& bytes) const;
  uint8_t GetTrackEsObjectType(Mp4TrackId track) const;
  uint8_t GetTrackAudioMpeg4Type(Mp4TrackId track) const;
  // The payload of the "alac" box inside the "alac" sample entry: four bytes
  // of version and flags, then the decoder configuration.
  bool GetTrackAlacConfiguration(Mp4TrackId track, std::vector<uint8_t>& bytes) const;

  // The edits of the track's "edts.elst"; false when it has none that can
  // be read.
  bool GetTrackEdits(Mp4TrackId track, std::vector<Edit>& edits) const;

  uint32_t GetTrackNumberOfSamples(Mp4TrackId track) const;
  uint32_t GetSampleSize(Mp4TrackId track, Mp4SampleId sample) const;  // 0 for no such sample
  uint32_t GetTrackMaxSampleSize(Mp4TrackId track) const;
  uint64_t GetSampleOffset(Mp4TrackId track, Mp4SampleId sample) const;
  // Reads sample `sample` into `buffer`; false when it does not exist, does
  // not fit in `capacity` or lies outside the file.
  bool ReadSample(Mp4TrackId track, Mp4SampleId sample, uint8_t* buffer, uint32_t capacity,
                  uint32_t* size) const;
  // The sample playing at `time` (track units); with `wantSync` the last sync
  // sample at or before it. kMp4InvalidSampleId past the end.
  Mp4SampleId GetSampleIdFromTime(Mp4TrackId track, uint64_t time, bool wantSync) const;
  bool IsSyncSample(Mp4TrackId track, Mp4SampleId sample) const;

  // Start of the first "mdat" box's header and its end; false without one.
  bool GetMdatPosition(uint64_t& start, uint64_t& end) const;

  const std::vector<Mp4MetadataItem>& GetMetadataItems() const { return _items; }
  // The first item of a type such as "\xa9nam", "trkn", "covr".
  const Mp4MetadataItem* FindMetadataItem(const std::string& type) const;
  // The first value of an item as text / as a big-endian unsigned number.
  bool GetMetadataString(const std::string& type, std::string& text) const;
  bool GetMetadataInteger(const std::string& type, uint64_t& value) const;
  // "trkn" and "disk": number and count.
  bool GetMetadataPair(const std::string& type, uint16_t& number, uint16_t& count) const;
  // "\xa9gen", else the numeric "gnre" as its genre name.
  bool GetMetadataGenre(std::string& genre) const;
  std::vector<const Mp4MetadataItem*> GetMetadataFreeform(const std::string& mean, const std::string& name) const;

  uint32_t GetMetadataCoverArtCount() const;
  // The picture of cover `index`, read from the file.
  bool GetMetadataCoverArt(uint32_t index, std::vector<uint8_t>& data) const;
  // File offset and size of the picture bytes of cover `index`; false
  // without that cover or when the offset does not fit 32 bits.
  bool GetMetadataCoverArtPosition(uint32_t* offset, uint32_t* size, uint32_t index) const;
  // The same in full; false without that cover.
  bool GetMetadataCoverArtRange(uint32_t index, uint64_t& offset, uint64_t& size) const;

  // Reads `size` bytes at `offset` into `buffer`; false when they do not all
  // lie in the file or cannot be read.
  bool ReadBytes(uint64_t offset, void* buffer, size_t size) const;

  // Writes a copy of `source` whose "moov" precedes the media data, every
  // chunk offset moved with it, so that a receiver can play it while it
  // streams. Padding boxes are left out; a failed copy is removed.
  static bool Optimize(const std::string& source, const std::string& destination);

  struct Track;

 private:
  Mp4File();
  static std::unique_ptr<Mp4File> Load(std::unique_ptr<Mp4Source> source);
  bool Parse();
  bool ParseChildren(Mp4Atom& parent, uint64_t begin, uint64_t end, int depth);
  bool ParseTrack(const Mp4Atom& trak);
  bool ParseMetadata();
  const Track* GetTrack(Mp4TrackId track) const;
  bool ReadPayload(const Mp4Atom& atom, std::vector<uint8_t>& bytes, uint64_t skip = 0) const;

  std::unique_ptr<Mp4Source> _source;
  Mp4Atom _root;
  uint32_t _atomCount = 0;
  uint32_t _timeScale = 0;
  std::string _majorBrand;
  std::vector<std::string> _compatibleBrands;
  std::vector<std::unique_ptr<Track>> _tracks;
  std::vector<Mp4MetadataItem> _items;
};

#endif
