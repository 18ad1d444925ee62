/*
 * Parses an MP4 or QuickTime file, read through an Mp4Source, into a tree of boxes, then pulls out
 * each track's tables and the iTunes-style metadata items and answers queries by track id and
 * 1-based sample id. Load makes a root atom that spans the whole source. ParseChildren descends
 * into container boxes within bounds on depth, box count and size, and Parse then reads ftyp,
 * mvhd, every trak in order, and finally the ilst items. A sample id is mapped to its chunk
 * through chunkFirstSample, and to a file offset either by arithmetic on a uniform size or through
 * offsets worked out once per sample. Optimize writes a copy with moov ahead of the media data,
 * moves every chunk offset to match, and checks that the copy parses.
 */
#include "app/media/mp4/Mp4File.h"

#include <algorithm>
#include <cstring>

#include "Shared/QelBase/QelByteReader.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/media/GenreNames.h"
#include "app/media/MediaFileReader.h"
#include "app/media/mp4/Mp4Source.h"

namespace {

// Bounds that keep a hostile file from costing unbounded memory or stack.
constexpr int kMaxDepth = 32;
// Counted across the whole file through _atomCount, so a file made of millions of tiny boxes fails
// instead of building millions of nodes.
constexpr uint32_t kMaxAtoms = 1u << 18;
// 512 MiB: the most ReadPayload copies into memory. The same bound applies to moov in Optimize and
// to each cover image's located size.
constexpr uint64_t kMaxPayload = 512ull << 20;

// Boxes whose payload is nothing but child boxes, parsed with no leading fields skipped.
bool IsPlainContainer(const std::string& type) {
  static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts",
                                            "dinf", "mvex", "moof", "traf", "sinf", "schi", "tref", "ilst"};
  for (const char* c : kContainers)
    if (type == c) return true;
  return false;
}

// Sample entries under stsd that are treated as audio: their fixed fields are skipped before their
// child boxes, and the channel count is read from those fields.
bool IsAudioSampleEntry(const std::string& type) {
  return type == "mp4a" || type == "alac" || type == "enca" || type == "drms";
}

// Length of an MPEG-4 descriptor: up to four 7-bit groups.
bool ReadDescriptorLength(QelByteReader& reader, uint32_t& length) {
  // Each byte adds seven bits, and a set high bit means another byte follows: 0x81 0x10 gives (1
  // << 7) | 0x10 = 144. Reading stops after four bytes even if the fourth has its high bit set.
  // The result is false only when the reader runs out.
  length = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = reader.U8();
    if (!reader.Ok()) return false;
    length = length << 7 | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return true;
}

}  // namespace

// One parsed trak: the values its accessors return plus the sample tables. Samples are numbered
// from 1, chunks from 0 in these vectors.
struct Mp4File::Track {
  Mp4TrackId id = kMp4InvalidTrackId;
  std::string handler;
  uint32_t timeScale = 0;
  uint64_t duration = 0;
  std::string entryType;
  // Stays -1 unless the first sample entry is an audio entry whose channel count could be read.
  int channels = -1;
  // Set only when the decoder config descriptor was read through its average bit rate.
  bool hasEsds = false;
  uint8_t objectType = 0;
  uint32_t avgBitRate = 0;
  std::vector<uint8_t> decoderSpecific;
  bool hasAlac = false;
  std::vector<uint8_t> alacConfig;

  uint32_t sampleCount = 0;
  uint32_t uniformSize = 0;  // stsz sample size when all samples share it
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> offsets;  // per sample when sizes differ
  uint32_t maxSize = 0;
  uint64_t totalBytes = 0;
  std::vector<uint64_t> chunkOffsets;
  std::vector<uint32_t> chunkFirstSample;  // 1-based sample id of each chunk's first sample
  std::vector<uint32_t> chunkSamples;
  std::vector<std::pair<uint32_t, uint32_t>> timeToSample;  // (count, delta)
  bool hasSyncTable = false;
  std::vector<uint32_t> syncSamples;
  std::vector<Edit> edits;

  // Ids outside 1..sampleCount give 0. With a uniform size the sizes table is empty and is never
  // indexed.
  uint32_t SizeOf(Mp4SampleId sample) const {
    if (sample == 0 || sample > sampleCount) return 0;
    return uniformSize ? uniformSize : sizes[sample - 1];
  }

  // Bytes of the samples of chunk `chunk` (from 0); 0 for a chunk that holds
  // none of the track's samples.
  uint64_t ChunkBytes(size_t chunk) const {
    if (chunk >= chunkFirstSample.size()) return 0;
    const uint64_t first = chunkFirstSample[chunk];
    // The chunk's last sample is first + count - 1, clipped to the track's last sample because a
    // chunk table may claim more samples than stsz holds. Example: first 9, 4 per chunk, 10
    // samples gives last 10, so the chunk holds two samples.
    const uint64_t last = std::min<uint64_t>(sampleCount, first + chunkSamples[chunk] - 1);
    // A chunk entry that claims zero samples gives last below first.
    if (last < first) return 0;
    if (uniformSize) return (last - first + 1) * uniformSize;
    uint64_t bytes = 0;
    for (uint64_t s = first; s <= last; ++s) bytes += sizes[s - 1];
    return bytes;
  }
};

// The empty type makes this the root. Load replaces it once the source's size is known.
Mp4File::Mp4File() : _root("", 0, 0, 0, false) {}
Mp4File::~Mp4File() = default;

std::unique_ptr<Mp4File> Mp4File::Open(const std::string& path) {
  std::unique_ptr<Mp4Source> source = Mp4Source::OpenFile(path);
  if (!source) {
    QEL_TRACE(QEL_TRACE_WARNING, "MP4: cannot open %s", path.c_str());
    return nullptr;
  }
  std::unique_ptr<Mp4File> file = Load(std::move(source));
  if (!file) QEL_TRACE(QEL_TRACE_WARNING, "MP4: %s is not a readable MP4 file", path.c_str());
  return file;
}

std::unique_ptr<Mp4File> Mp4File::Open(MediaFileReader& file) {
  std::unique_ptr<Mp4File> view = Load(Mp4Source::FromReader(file));
  if (!view) QEL_TRACE(QEL_TRACE_WARNING, "MP4: %s is not a readable MP4 file", file.Path().GetBytes());
  return view;
}

std::unique_ptr<Mp4File> Mp4File::OpenMemory(const void* data, size_t size) {
  return Load(Mp4Source::FromMemory(data, size));
}

std::unique_ptr<Mp4File> Mp4File::Load(std::unique_ptr<Mp4Source> source) {
  std::unique_ptr<Mp4File> file(new Mp4File());
  file->_source = std::move(source);
  // The root spans the whole source, so every top-level box is bounded by the file's size.
  file->_root = Mp4Atom("", 0, 0, file->_source->Size(), false);
  // Any structural failure in Parse drops the whole file, and the caller gets null.
  if (!file->Parse()) return nullptr;
  return file;
}

uint64_t Mp4File::GetFileSize() const { return _source->Size(); }

// Reads the boxes laid end to end in [begin, end) into parent and recurses into the types that
// hold children. The loop ends without error when fewer than eight bytes remain.
bool Mp4File::ParseChildren(Mp4Atom& parent, uint64_t begin, uint64_t end, int depth) {
  if (depth > kMaxDepth) return false;
  uint64_t pos = begin;
  // end - pos never wraps: pos only advances by a size already checked to fit within end - pos.
  while (end - pos >= 8) {
    // Sixteen bytes leave room for a 64-bit size. fields covers all sixteen, but bytes 8 to 15 are
    // loaded only when the size field is 1.
    uint8_t header[16];
    if (!_source->ReadAt(pos, header, 8)) return false;
    QelByteReader fields(header, sizeof header);
    uint64_t size = fields.U32Be();
    std::string type(reinterpret_cast<const char*>(fields.Bytes(4)), 4);
    uint64_t headerSize = 8;
    bool toEnd = false;
    // Size 1 means the real size follows as a 64-bit field, which makes the header 16 bytes. Size
    // 0 means the box runs to the end of its parent.
    if (size == 1) {
      if (end - pos < 16 || !_source->ReadAt(pos + 8, header + 8, 8)) return false;
      size = fields.U64Be();
      headerSize = 16;
    } else if (size == 0) {
      size = end - pos;
      toEnd = true;
    }
    // A size shorter than the box's own header, or one that reaches past the parent's end, fails
    // the parse. Example: a box at 100 that claims 50 bytes inside a parent ending at 120.
    if (size < headerSize || size > end - pos) return false;
    if (++_atomCount > kMaxAtoms) return false;
    Mp4Atom* atom = parent.AddChild(std::make_unique<Mp4Atom>(type, pos, headerSize, pos + size, toEnd));

    uint64_t payload = pos + headerSize;
    uint64_t payloadSize = size - headerSize;
    bool container = false;
    uint64_t skip = 0;
    // Every child of ilst is a metadata item, and its values (data, mean, name) are boxes,
    // whatever the item's type.
    if (parent.GetType() == "ilst" || IsPlainContainer(type)) {
      container = true;
    } else if (type == "meta") {
      // Usually a full box; the QuickTime form starts with its children.
      container = true;
      uint8_t probe[8];
      // The probe looks for "hdlr" as the type of a first child placed straight at the payload
      // start. If it is there, nothing is skipped; otherwise the four version-and-flag bytes of
      // the full box are skipped.
      skip = (payloadSize >= 8 && _source->ReadAt(payload, probe, 8) && memcmp(probe + 4, "hdlr", 4) == 0) ? 0 : 4;
    } else if (type == "stsd") {
      container = true;
      // stsd has version, flags and an entry count, eight bytes in all, before its sample entries.
      skip = 8;
    } else if (parent.GetType() == "stsd" && IsAudioSampleEntry(type)) {
      container = true;
      uint8_t version[2];
      // An audio sample entry has 28 bytes of fixed fields before child boxes such as esds or
      // alac. The 16-bit version at payload offset 8 adds 16 bytes for version 1 and 36 for
      // version 2.
      skip = 28;
      if (payloadSize >= 10 && _source->ReadAt(payload + 8, version, 2)) {
        const uint16_t v = QelByteReader(version, sizeof version).U16Be();
        if (v == 1) skip += 16;
        if (v == 2) skip += 36;
      }
    }
    // A payload shorter than its fixed fields is kept as a leaf with no children.
    if (container && payloadSize >= skip) {
      bool ok = ParseChildren(*atom, payload + skip, pos + size, depth + 1);
      // A damaged metadata item loses its values, not the whole file.
      if (!ok && parent.GetType() != "ilst") return false;
    }
    pos += size;
  }
  return true;
}

// Copies the payload from skip bytes past the header up to the box's end. It fails when skip
// passes the end, when the payload exceeds kMaxPayload, or when the read fails.
bool Mp4File::ReadPayload(const Mp4Atom& atom, std::vector<uint8_t>& bytes, uint64_t skip) const {
  uint64_t start = atom.GetPayloadStart() + skip;
  if (start > atom.GetEnd()) return false;
  uint64_t size = atom.GetEnd() - start;
  if (size > kMaxPayload) return false;
  bytes.resize(static_cast<size_t>(size));
  return _source->ReadAt(start, bytes.data(), bytes.size());
}

bool Mp4File::ReadAtomPayload(const Mp4Atom& atom, std::vector<uint8_t>& bytes) const {
  return ReadPayload(atom, bytes);
}

bool Mp4File::Parse() {
  if (!ParseChildren(_root, 0, _source->Size(), 0)) return false;
  // moov is required. ftyp is optional, but when present it must hold the major brand and minor
  // version.
  const Mp4Atom* moov = _root.FindChild("moov");
  if (!moov) return false;

  if (const Mp4Atom* ftyp = _root.FindChild("ftyp")) {
    std::vector<uint8_t> bytes;
    if (!ReadPayload(*ftyp, bytes) || bytes.size() < 8) return false;
    _majorBrand.assign(reinterpret_cast<const char*>(bytes.data()), 4);
    // Compatible brands follow the four-byte major brand and the four-byte minor version, four
    // bytes each. A partial brand at the end is dropped.
    for (size_t i = 8; i + 4 <= bytes.size(); i += 4)
      _compatibleBrands.emplace_back(reinterpret_cast<const char*>(bytes.data() + i), 4);
  }

  if (const Mp4Atom* mvhd = moov->FindChild("mvhd")) {
    std::vector<uint8_t> bytes;
    if (ReadPayload(*mvhd, bytes)) {
      QelByteReader r(bytes);
      const uint8_t version = r.U8();
      // Skips the rest of version and flags plus the creation and modification times, 8 bytes each
      // in version 1 and 4 each otherwise, to reach the time scale.
      r.Skip(3 + (version == 1 ? 16 : 8));
      _timeScale = r.U32Be();
    }
  }

  // Tracks are parsed in moov's order, and one bad trak fails the whole file.
  for (const auto& child : moov->GetChildren())
    if (child->GetType() == "trak" && !ParseTrack(*child)) return false;
  return ParseMetadata();
}

// Reads one trak into a Track and appends it to _tracks. A missing tkhd or a table that cannot be
// read returns false, which fails the file. A bad edit list costs only the edits.
bool Mp4File::ParseTrack(const Mp4Atom& trak) {
  auto track = std::make_unique<Track>();
  std::vector<uint8_t> bytes;

  const Mp4Atom* tkhd = trak.FindChild("tkhd");
  if (!tkhd || !ReadPayload(*tkhd, bytes)) return false;
  {
    QelByteReader r(bytes);
    const uint8_t version = r.U8();
    // The same skip as for mvhd reaches the track id.
    r.Skip(3 + (version == 1 ? 16 : 8));
    track->id = r.U32Be();
    if (!r.Ok()) return false;
  }
  // The invalid id, or an id an earlier track already has, is refused, so GetTrack's lookup by id
  // finds one track.
  if (track->id == kMp4InvalidTrackId || GetTrack(track->id)) return false;

  if (const Mp4Atom* mdhd = trak.FindPath("mdia.mdhd")) {
    if (!ReadPayload(*mdhd, bytes)) return false;
    QelByteReader r(bytes);
    const uint8_t version = r.U8();
    r.Skip(3);
    if (version == 1) {
      r.Skip(16);
      track->timeScale = r.U32Be();
      track->duration = r.U64Be();
    } else {
      r.Skip(8);
      track->timeScale = r.U32Be();
      const uint32_t duration = r.U32Be();
      // In version 0 an all-ones duration means unknown, and it is kept as 0.
      track->duration = duration == 0xFFFFFFFFu ? 0 : duration;
    }
    if (!r.Ok()) return false;
  }
  if (const Mp4Atom* hdlr = trak.FindPath("mdia.hdlr")) {
    if (!ReadPayload(*hdlr, bytes)) return false;
    QelByteReader r(bytes);
    // Version, flags and the four-byte pre-defined field come before the four-byte handler type.
    r.Skip(8);
    const uint8_t* handler = r.Bytes(4);
    if (!handler) return false;
    track->handler.assign(reinterpret_cast<const char*>(handler), 4);
  }

  // An edit list that cannot be read only costs the edits, not the track.
  if (const Mp4Atom* elst = trak.FindPath("edts.elst")) {
    if (ReadPayload(*elst, bytes)) {
      QelByteReader r(bytes);
      const uint8_t version = r.U8();
      r.Skip(3);
      const uint32_t count = r.U32Be();
      // Entries take 20 bytes in version 1 and 12 in version 0, counting the four-byte rate. A
      // count the payload cannot hold leaves the edits empty.
      if (r.Ok() && count <= r.Remaining() / (version == 1 ? 20 : 12)) {
        track->edits.resize(count);
        for (Edit& edit : track->edits) {
          if (version == 1) {
            edit.duration = r.U64Be();
            edit.mediaTime = static_cast<int64_t>(r.U64Be());
          } else {
            edit.duration = r.U32Be();
            // The version 0 media time is signed 32 bits, so -1 (an empty edit) stays -1 once
            // widened.
            edit.mediaTime = static_cast<int32_t>(r.U32Be());
          }
          r.Skip(4);  // playback rate
        }
      }
    }
  }

  const Mp4Atom* stbl = trak.FindPath("mdia.minf.stbl");
  if (const Mp4Atom* stsd = stbl ? stbl->FindChild("stsd") : nullptr) {
    // Only the first sample entry describes the track.
    if (!stsd->GetChildren().empty()) {
      const Mp4Atom& entry = *stsd->GetChildren().front();
      track->entryType = entry.GetType();
      if (IsAudioSampleEntry(entry.GetType())) {
        if (!ReadPayload(entry, bytes)) return false;
        QelByteReader r(bytes);
        // In the audio entry the channel count follows 6 reserved bytes, a 2-byte reference index
        // and 8 bytes of version, revision and vendor.
        r.Skip(16);
        track->channels = r.U16Be();
        if (!r.Ok()) return false;
      }
      if (const Mp4Atom* esds = entry.GetType() == "mp4a" ? entry.FindChild("esds") : nullptr) {
        // Skips the esds version and flags. The ES descriptor (tag 3) is optional, and its
        // optional fields are passed over according to its flag bits before the decoder config
        // (tag 4) is read.
        if (!ReadPayload(*esds, bytes, 4)) return false;
        QelByteReader r(bytes);
        uint32_t length = 0;
        uint8_t tag = r.U8();
        if (tag == 0x03 && ReadDescriptorLength(r, length)) {
          r.Skip(2);  // ES id
          const uint8_t flags = r.U8();
          if (flags & 0x80) r.Skip(2);       // depended-on ES id
          if (flags & 0x40) r.Skip(r.U8());  // URL
          if (flags & 0x20) r.Skip(2);       // OCR ES id
          tag = r.U8();
        }
        // If the decoder config runs short before the bit rate, objectType goes back to 0 and
        // hasEsds stays false.
        if (tag == 0x04 && ReadDescriptorLength(r, length)) {
          track->objectType = r.U8();
          r.Skip(8);  // stream type, buffer size, maximum bit rate
          track->avgBitRate = r.U32Be();
          if (r.Ok()) {
            track->hasEsds = true;
            // Decoder-specific info (tag 5) is copied up to the smaller of its stated length and
            // the bytes that remain.
            if (r.U8() == 0x05 && ReadDescriptorLength(r, length)) {
              const size_t n = std::min<size_t>(length, r.Remaining());
              track->decoderSpecific.assign(r.Here(), r.Here() + n);
            }
          } else {
            track->objectType = 0;
          }
        }
      }
      if (const Mp4Atom* alac = entry.GetType() == "alac" ? entry.FindChild("alac") : nullptr) {
        // The ALAC configuration is the payload of an alac box nested in the alac sample entry. A
        // failed read leaves hasAlac false.
        track->hasAlac = ReadPayload(*alac, track->alacConfig);
      }
    }
  }

  if (stbl) {
    const uint64_t fileSize = _source->Size();
    // stsz gives either one size shared by count samples, or 0 followed by a table of count sizes.
    if (const Mp4Atom* stsz = stbl->FindChild("stsz")) {
      if (!ReadPayload(*stsz, bytes)) return false;
      QelByteReader r(bytes);
      r.Skip(4);
      const uint32_t uniform = r.U32Be();
      const uint32_t count = r.U32Be();
      if (!r.Ok()) return false;
      if (uniform == 0) {
        // count is checked against the bytes left before the resize, so a forged count cannot
        // allocate more than the payload holds.
        if (count > r.Remaining() / 4) return false;
        track->sizes.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
          track->sizes[i] = r.U32Be();
          track->maxSize = std::max(track->maxSize, track->sizes[i]);
          track->totalBytes += track->sizes[i];
        }
        // As for a uniform size: the samples lie in the file, so together
        // they are no larger than it.
        if (track->totalBytes > fileSize) return false;
      } else {
        // Example: a uniform size of 1000 in a 1,000,000-byte file allows at most 1000 samples.
        if (count > fileSize / uniform) return false;
        track->uniformSize = uniform;
        // Callers size their sample buffer by this: a size without samples
        // is no sample's.
        track->maxSize = count > 0 ? uniform : 0;
        track->totalBytes = static_cast<uint64_t>(uniform) * count;
      }
      track->sampleCount = count;
    }
    const Mp4Atom* stco = stbl->FindChild("stco");
    const Mp4Atom* co64 = stbl->FindChild("co64");
    if (stco || co64) {
      // When both are present, stco is used. Its offsets are 32 bits, and co64's are 64 bits.
      if (!ReadPayload(stco ? *stco : *co64, bytes)) return false;
      QelByteReader r(bytes);
      const size_t width = stco ? 4 : 8;
      r.Skip(4);
      const uint32_t count = r.U32Be();
      if (!r.Ok() || count > r.Remaining() / width) return false;
      track->chunkOffsets.resize(count);
      for (uint64_t& offset : track->chunkOffsets) offset = stco ? r.U32Be() : r.U64Be();
    }
    // Expands the run table into one entry per chunk. Run i covers chunks first up to nextFirst -
    // 1 (1-based), and the last run goes through the last chunk.
    if (const Mp4Atom* stsc = stbl->FindChild("stsc")) {
      if (!ReadPayload(*stsc, bytes)) return false;
      QelByteReader r(bytes);
      r.Skip(4);
      const uint32_t count = r.U32Be();
      if (!r.Ok() || count > r.Remaining() / 12) return false;
      const uint32_t chunks = static_cast<uint32_t>(track->chunkOffsets.size());
      track->chunkFirstSample.reserve(chunks);
      track->chunkSamples.reserve(chunks);
      uint64_t nextSample = 1;
      uint32_t previousFirst = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t first = r.U32Be();
        const uint32_t perChunk = r.U32Be();
        r.Skip(4);  // sample description
        uint32_t nextFirst = chunks + 1;
        // The next run's first chunk is peeked through a copy of the reader, so r stays where it
        // is.
        if (i + 1 < count) nextFirst = std::min(nextFirst, QelByteReader(r).U32Be());
        // Runs must rise strictly and name a chunk that exists. The first run that breaks this
        // ends the table, and what was built before it is kept.
        if (first <= previousFirst || first > chunks) break;
        previousFirst = first;
        // Stops once every sample is placed. Example: 3 chunks, one run of 2 per chunk and 5
        // samples give chunks starting at samples 1, 3 and 5.
        for (uint32_t c = first; c < nextFirst && nextSample <= track->sampleCount; ++c) {
          track->chunkFirstSample.push_back(static_cast<uint32_t>(nextSample));
          track->chunkSamples.push_back(perChunk);
          nextSample += perChunk;
        }
      }
    }
    if (const Mp4Atom* stts = stbl->FindChild("stts")) {
      if (!ReadPayload(*stts, bytes)) return false;
      QelByteReader r(bytes);
      r.Skip(4);
      const uint32_t count = r.U32Be();
      // Runs of (sample count, duration per sample), with count checked against the payload.
      if (!r.Ok() || count > r.Remaining() / 8) return false;
      track->timeToSample.resize(count);
      for (auto& entry : track->timeToSample) {
        entry.first = r.U32Be();
        entry.second = r.U32Be();
      }
    }
    if (const Mp4Atom* stss = stbl->FindChild("stss")) {
      if (!ReadPayload(*stss, bytes)) return false;
      QelByteReader r(bytes);
      r.Skip(4);
      const uint32_t count = r.U32Be();
      if (!r.Ok() || count > r.Remaining() / 4) return false;
      track->hasSyncTable = true;
      track->syncSamples.resize(count);
      for (auto& s : track->syncSamples) s = r.U32Be();
      // Sorted so lookups can binary-search. An empty stss still sets hasSyncTable, and then no
      // sample is a sync sample.
      std::sort(track->syncSamples.begin(), track->syncSamples.end());
    }
  }
  // With varying sizes, each sample's offset is worked out here by walking every chunk and adding
  // up the sizes of its samples. Example: a chunk at 1000 with sizes 10 and 20 gives offsets 1000
  // and 1010. Samples in no chunk keep 0.
  if (!track->uniformSize) {
    track->offsets.assign(track->sampleCount, 0);
    for (size_t c = 0; c < track->chunkFirstSample.size(); ++c) {
      uint64_t offset = track->chunkOffsets[c];
      uint64_t last = std::min<uint64_t>(track->sampleCount, static_cast<uint64_t>(track->chunkFirstSample[c]) +
                                                                 track->chunkSamples[c] - 1);
      for (uint64_t s = track->chunkFirstSample[c]; s <= last; ++s) {
        track->offsets[s - 1] = offset;
        offset += track->sizes[s - 1];
      }
    }
  }
  _tracks.push_back(std::move(track));
  return true;
}

// Makes one item for each ilst child, in file order. Having no ilst is not an error.
bool Mp4File::ParseMetadata() {
  const Mp4Atom* ilst = _root.FindPath("moov.udta.meta.ilst");
  if (!ilst) return true;
  for (const auto& atom : ilst->GetChildren()) {
    Mp4MetadataItem item;
    item.type = atom->GetType();
    std::vector<uint8_t> bytes;
    for (const auto& child : atom->GetChildren()) {
      const std::string& type = child->GetType();
      if (type == "mean" || type == "name") {
        // mean and name are full boxes: four bytes of version and flags come before the text.
        if (!ReadPayload(*child, bytes, 4)) continue;
        std::string text(bytes.begin(), bytes.end());
        (type == "mean" ? item.mean : item.name) = text;
      } else if (type == "data") {
        Mp4MetadataItem::Value value;
        uint8_t typeField[4];
        // A data box needs its 4-byte type word and 4-byte locale. The low 24 bits of the type
        // word are the type code, and the top byte (the version) is dropped.
        if (child->GetEnd() - child->GetPayloadStart() < 8 || !_source->ReadAt(child->GetPayloadStart(), typeField, 4))
          continue;
        value.typeCode = QelByteReader(typeField, sizeof typeField).U32Be() & 0x00FFFFFF;
        value.offset = child->GetPayloadStart() + 8;
        value.size = child->GetEnd() - value.offset;
        // Cover images are only located here; their bytes are read later by GetMetadataCoverArt.
        // Every other value is copied whole.
        if (item.type == "covr") {
          if (value.size > kMaxPayload) continue;
        } else if (!ReadPayload(*child, value.bytes, 8)) {
          continue;
        }
        item.values.push_back(std::move(value));
      }
    }
    _items.push_back(std::move(item));
  }
  return true;
}

const Mp4File::Track* Mp4File::GetTrack(Mp4TrackId id) const {
  for (const auto& track : _tracks)
    if (track->id == id) return track.get();
  return nullptr;
}

// index counts only tracks with handlerType, or every track when handlerType is empty. Example:
// index 1 with "soun" is the second sound track.
Mp4TrackId Mp4File::FindTrackId(uint32_t index, const std::string& handlerType) const {
  for (const auto& track : _tracks) {
    if (!handlerType.empty() && track->handler != handlerType) continue;
    if (index == 0) return track->id;
    --index;
  }
  return kMp4InvalidTrackId;
}

uint32_t Mp4File::GetTrackTimeScale(Mp4TrackId id) const {
  const Track* t = GetTrack(id);
  return t ? t->timeScale : 0;
}

uint64_t Mp4File::GetTrackDuration(Mp4TrackId id) const {
  const Track* t = GetTrack(id);
  return t ? t->duration : 0;
}

uint64_t Mp4File::GetTrackDurationMs(Mp4TrackId id) const {
  const Track* t = GetTrack(id);
  if (!t || t->timeScale == 0) return 0;
  // Split to keep duration * 1000 from overflowing; a 64-bit duration too
  // long for 64 bits of milliseconds is the longest they hold.
  const uint64_t seconds = t->duration / t->timeScale;
  // The minus one leaves room for the remainder's part, which is at most 999 ms.
  if (seconds > UINT64_MAX / 1000 - 1) return UINT64_MAX;
  // Example: a duration of 90,000 at 44,100 gives 2 s = 2000 ms, and the remainder 1,800 * 1000 /
  // 44,100 = 40, so 2040 ms. The remainder is below the time scale, so times 1000 it fits.
  return seconds * 1000 + t->duration % t->timeScale * 1000 / t->timeScale;
}

uint32_t Mp4File::GetTrackBitRate(Mp4TrackId id) const {
  const Track* t = GetTrack(id);
  if (!t) return 0;
  // The esds average bit rate is used when set. Otherwise it is all sample bits over the duration:
  // 1,000,000 bytes over 441,000 ticks at 44,100 gives 8,000,000 bits in 10 s, so 800,000. Results
  // are clamped to 32 bits.
  if (t->avgBitRate) return t->avgBitRate;
  if (t->duration == 0 || t->timeScale == 0) return 0;
  long double bits = static_cast<long double>(t->totalBytes) * 8 * t->timeScale / t->duration;
  return bits > 4294967295.0L ? 0xFFFFFFFFu : static_cast<uint32_t>(bits);
}

std::string Mp4File::GetTrackMediaDataName(Mp4TrackId id) const {
  const Track* t = GetTrack(id);
  return t ? t->entryType : std::string();
}

int Mp4File::GetTrackAudioChannels(Mp4TrackId id) const {
  const Track* t = GetTrack(id);
  return t ? t->channels : -1;
}

bool Mp4File::GetTrackEsConfiguration(Mp4TrackId id, std::vector<uint8_t>& bytes) const {
  const Track* t = GetTrack(id);
  bytes.clear();
  if (!t || !t->hasEsds) return false;
  bytes = t->decoderSpecific;
  return true;
}

uint8_t Mp4File::GetTrackEsObjectType(Mp4TrackId id) const {
  const Track* t = GetTrack(id);
  return t && t->hasEsds ? t->objectType : 0;
}

uint8_t Mp4File::GetTrackAudioMpeg4Type(Mp4TrackId id) const {
  const Track* t = GetTrack(id);
  // Only object type 0x40 with decoder-specific info qualifies. The audio object type is the top
  // five bits of the first byte, and 31 escapes to 32 plus the next six bits: 0xF8 0x20 gives 33.
  if (!t || !t->hasEsds || t->objectType != 0x40 || t->decoderSpecific.empty()) return 0;
  const std::vector<uint8_t>& d = t->decoderSpecific;
  uint8_t type = d[0] >> 3;
  if (type == 31) {
    if (d.size() < 2) return 0;
    type = static_cast<uint8_t>(32 + (((d[0] & 7) << 3) | (d[1] >> 5)));
  }
  return type;
}

bool Mp4File::GetTrackAlacConfiguration(Mp4TrackId id, std::vector<uint8_t>& bytes) const {
  const Track* t = GetTrack(id);
  bytes.clear();
  if (!t || !t->hasAlac) return false;
  bytes = t->alacConfig;
  return true;
}

uint32_t Mp4File::GetTrackNumberOfSamples(Mp4TrackId id) const {
  const Track* t = GetTrack(id);
  return t ? t->sampleCount : 0;
}

uint32_t Mp4File::GetSampleSize(Mp4TrackId id, Mp4SampleId sample) const {
  const Track* t = GetTrack(id);
  return t ? t->SizeOf(sample) : 0;
}

uint32_t Mp4File::GetTrackMaxSampleSize(Mp4TrackId id) const {
  const Track* t = GetTrack(id);
  return t ? t->maxSize : 0;
}

// The sample's chunk is the last one whose first sample is not above it. An offset of 0 also means
// failure, and ReadSample depends on that.
uint64_t Mp4File::GetSampleOffset(Mp4TrackId id, Mp4SampleId sample) const {
  const Track* t = GetTrack(id);
  if (!t || sample == 0 || sample > t->sampleCount || t->chunkFirstSample.empty()) return 0;
  auto it = std::upper_bound(t->chunkFirstSample.begin(), t->chunkFirstSample.end(), sample);
  // chunkFirstSample starts at 1 and sample is at least 1, so upper_bound is always past the
  // beginning and chunk never wraps.
  size_t chunk = static_cast<size_t>(it - t->chunkFirstSample.begin()) - 1;
  uint32_t first = t->chunkFirstSample[chunk];
  // A sample past its chunk's count has no offset.
  if (sample - first >= t->chunkSamples[chunk]) return 0;
  uint64_t offset = t->chunkOffsets[chunk];
  // Example: a chunk at 5000 that starts at sample 7 with a uniform size of 400 puts sample 9 at
  // 5800.
  if (t->uniformSize) return offset + static_cast<uint64_t>(sample - first) * t->uniformSize;
  return t->offsets[sample - 1];
}

bool Mp4File::ReadSample(Mp4TrackId id, Mp4SampleId sample, uint8_t* buffer, uint32_t capacity,
                         uint32_t* size) const {
  const Track* t = GetTrack(id);
  if (!t || !buffer || !size || sample == 0 || sample > t->sampleCount) return false;
  uint32_t length = t->SizeOf(sample);
  uint64_t offset = GetSampleOffset(id, sample);
  // Callers size buffer with GetTrackMaxSampleSize, so a sample larger than capacity fails instead
  // of overrunning.
  if (offset == 0 || length > capacity) return false;
  if (!_source->ReadAt(offset, buffer, length)) return false;
  *size = length;
  return true;
}

// Adds up run durations until the run that holds time, then takes firstSample + (time - elapsed) /
// delta. With runs of (100, 1024), time 5000 gives sample 5. Runs with a zero duration are passed
// over, but their samples still count. With wantSync the result moves back to the nearest sync
// sample at or before it, or to the first sync sample when none comes before it.
Mp4SampleId Mp4File::GetSampleIdFromTime(Mp4TrackId id, uint64_t time, bool wantSync) const {
  const Track* t = GetTrack(id);
  if (!t) return kMp4InvalidSampleId;
  uint64_t elapsed = 0;
  uint64_t firstSample = 1;
  Mp4SampleId found = kMp4InvalidSampleId;
  for (const auto& entry : t->timeToSample) {
    uint64_t span = static_cast<uint64_t>(entry.first) * entry.second;
    if (entry.second != 0 && time < elapsed + span) {
      found = static_cast<Mp4SampleId>(firstSample + (time - elapsed) / entry.second);
      break;
    }
    elapsed += span;
    firstSample += entry.first;
  }
  if (found == kMp4InvalidSampleId || found > t->sampleCount) return kMp4InvalidSampleId;
  if (!wantSync || !t->hasSyncTable) return found;
  auto it = std::upper_bound(t->syncSamples.begin(), t->syncSamples.end(), found);
  if (it == t->syncSamples.begin()) return t->syncSamples.empty() ? kMp4InvalidSampleId : t->syncSamples.front();
  return *(it - 1);
}

bool Mp4File::IsSyncSample(Mp4TrackId id, Mp4SampleId sample) const {
  const Track* t = GetTrack(id);
  if (!t || sample == 0 || sample > t->sampleCount) return false;
  // Without an stss table every sample is a sync sample.
  if (!t->hasSyncTable) return true;
  return std::binary_search(t->syncSamples.begin(), t->syncSamples.end(), sample);
}

bool Mp4File::GetTrackEdits(Mp4TrackId id, std::vector<Edit>& edits) const {
  edits.clear();
  const Track* t = GetTrack(id);
  if (!t || t->edits.empty()) return false;
  edits = t->edits;
  return true;
}

bool Mp4File::GetMdatPosition(uint64_t& start, uint64_t& end) const {
  start = end = 0;
  // Only the first top-level mdat is used, and its range includes the header.
  const Mp4Atom* mdat = _root.FindChild("mdat");
  if (!mdat) return false;
  start = mdat->GetStart();
  end = mdat->GetEnd();
  return true;
}

const Mp4MetadataItem* Mp4File::FindMetadataItem(const std::string& type) const {
  for (const auto& item : _items)
    if (item.type == type) return &item;
  return nullptr;
}

bool Mp4File::GetMetadataString(const std::string& type, std::string& text) const {
  const Mp4MetadataItem* item = FindMetadataItem(type);
  if (!item || item->values.empty()) return false;
  // Returns the first data value of the first item of that type, as stored. The type code is not
  // checked.
  const auto& bytes = item->values.front().bytes;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

bool Mp4File::GetMetadataInteger(const std::string& type, uint64_t& value) const {
  const Mp4MetadataItem* item = FindMetadataItem(type);
  if (!item || item->values.empty()) return false;
  const auto& bytes = item->values.front().bytes;
  // A big-endian value of one to eight bytes: 00 05 gives 5.
  if (bytes.empty() || bytes.size() > 8) return false;
  value = 0;
  for (uint8_t b : bytes) value = value << 8 | b;
  return true;
}

bool Mp4File::GetMetadataPair(const std::string& type, uint16_t& number, uint16_t& count) const {
  const Mp4MetadataItem* item = FindMetadataItem(type);
  // The value has two leading bytes, then the number and the count as 16-bit big-endian.
  if (!item || item->values.empty() || item->values.front().bytes.size() < 4) return false;
  const auto& bytes = item->values.front().bytes;
  QelByteReader r(bytes);
  r.Skip(2);
  number = r.U16Be();
  count = r.U16Be();  // 0 when the value holds no count
  return true;
}

bool Mp4File::GetMetadataGenre(std::string& genre) const {
  if (GetMetadataString("\xa9gen", genre)) return true;
  // "gnre" holds the genre's number + 1.
  uint64_t index;
  // Values 1 to 148 map to genre numbers 0 to 147, and GetGenreName may still return none.
  if (!GetMetadataInteger("gnre", index) || index == 0 || index > 148) return false;
  const char* name = GetGenreName(static_cast<long>(index - 1));
  if (!name) return false;
  genre = name;
  return true;
}

std::vector<const Mp4MetadataItem*> Mp4File::GetMetadataFreeform(const std::string& mean,
                                                                 const std::string& name) const {
  std::vector<const Mp4MetadataItem*> found;
  // Freeform "----" items must match both mean and name exactly. Every match is returned, in file
  // order.
  for (const auto& item : _items)
    if (item.type == "----" && item.mean == mean && item.name == name) found.push_back(&item);
  return found;
}

uint32_t Mp4File::GetMetadataCoverArtCount() const {
  const Mp4MetadataItem* covr = FindMetadataItem("covr");
  return covr ? static_cast<uint32_t>(covr->values.size()) : 0;
}

bool Mp4File::GetMetadataCoverArt(uint32_t index, std::vector<uint8_t>& data) const {
  data.clear();
  uint64_t offset = 0;
  uint64_t size = 0;
  // The located bytes are read only now. A failed read leaves data empty.
  if (!GetMetadataCoverArtRange(index, offset, size)) return false;
  data.resize(static_cast<size_t>(size));
  if (ReadBytes(offset, data.data(), data.size())) return true;
  data.clear();
  return false;
}

bool Mp4File::GetMetadataCoverArtRange(uint32_t index, uint64_t& offset, uint64_t& size) const {
  const Mp4MetadataItem* covr = FindMetadataItem("covr");
  if (!covr || index >= covr->values.size()) return false;
  offset = covr->values[index].offset;
  size = covr->values[index].size;
  return true;
}

bool Mp4File::ReadBytes(uint64_t offset, void* buffer, size_t size) const {
  return _source->ReadAt(offset, buffer, size);
}

bool Mp4File::GetMetadataCoverArtPosition(uint32_t* offset, uint32_t* size, uint32_t index) const {
  if (!offset || !size) return false;
  *offset = 0;
  *size = 0;
  const Mp4MetadataItem* covr = FindMetadataItem("covr");
  if (!covr || index >= covr->values.size()) return false;
  const Mp4MetadataItem::Value& value = covr->values[index];
  // This 32-bit form fails rather than cut short a position or size beyond 4 GiB.
  if (value.offset > 0xFFFFFFFFu || value.size > 0xFFFFFFFFu) return false;
  *offset = static_cast<uint32_t>(value.offset);
  *size = static_cast<uint32_t>(value.size);
  return true;
}

// Writes a copy of sourcePath with ftyp and moov first and every other top-level box after them in
// the old order. Every stco and co64 entry is moved to where its chunk now lies. Files that
// contain moof are refused.
bool Mp4File::Optimize(const std::string& sourcePath, const std::string& destinationPath) {
  std::unique_ptr<Mp4File> file = Open(sourcePath);
  if (!file) return false;
  const Mp4Atom* moov = file->_root.FindChild("moov");
  if (file->_root.FindChild("moof")) {
    QEL_TRACE(QEL_TRACE_ERROR, "MP4: fragmented file %s cannot be optimised", sourcePath.c_str());
    return false;
  }

  // The new order: ftyp, moov, then the other top-level boxes as they were;
  // padding boxes are dropped.
  std::vector<const Mp4Atom*> order;
  if (const Mp4Atom* ftyp = file->_root.FindChild("ftyp")) order.push_back(ftyp);
  order.push_back(moov);
  for (const auto& atom : file->_root.GetChildren()) {
    const std::string& type = atom->GetType();
    if (type == "ftyp" || type == "moov" || type == "free" || type == "skip" || type == "wide") continue;
    order.push_back(atom.get());
  }
  std::vector<uint64_t> newStart(order.size());
  uint64_t position = 0;
  // Each box's new start is the total size of the boxes before it. Example: ftyp 32 and moov 5000
  // put the next box at 5032.
  for (size_t i = 0; i < order.size(); ++i) {
    newStart[i] = position;
    position += order[i]->GetSize();
  }
  // A chunk moves with the box that holds all of its bytes; one that runs
  // past its box would be cut apart from the rest of its bytes.
  auto relocate = [&](uint64_t offset, uint64_t length, uint64_t& moved) {
    for (size_t i = 0; i < order.size(); ++i) {
      // moov holds no chunks, so it is skipped. A chunk of length L at offset O must lie wholly
      // inside one box, that is O + L no further than the box's end.
      if (order[i] == moov || offset < order[i]->GetStart() || offset >= order[i]->GetEnd() ||
          length > order[i]->GetEnd() - offset)
        continue;
      // Example: an mdat at 40 that moves to 5032 turns offset 1040 into 6032.
      moved = offset - order[i]->GetStart() + newStart[i];
      return true;
    }
    return false;
  };

  std::vector<uint8_t> moovBytes(static_cast<size_t>(moov->GetSize()));
  // moov is read whole, because its offset tables are rewritten in memory before it is written
  // out.
  if (moov->GetSize() > kMaxPayload || !file->_source->ReadAt(moov->GetStart(), moovBytes.data(), moovBytes.size()))
    return false;
  // Parsing made one track per "trak", in order.
  size_t trackIndex = 0;
  for (const auto& trak : moov->GetChildren()) {
    if (trak->GetType() != "trak") continue;
    // trackIndex follows the tracks' order in _tracks, which is moov's order.
    const Track& track = *file->_tracks[trackIndex++];
    for (const char* table : {"mdia.minf.stbl.stco", "mdia.minf.stbl.co64"}) {
      const Mp4Atom* atom = trak->FindPath(table);
      if (!atom) continue;
      const size_t width = atom->GetType() == "stco" ? 4 : 8;
      QelByteReader inMoov(moovBytes);
      // The reader is placed at the table inside the in-memory copy of moov and limited to the
      // table's payload, so count cannot read past it.
      inMoov.Seek(static_cast<size_t>(atom->GetPayloadStart() - moov->GetStart()));
      QelByteReader r = inMoov.Sub(static_cast<size_t>(atom->GetEnd() - atom->GetPayloadStart()));
      r.Skip(4);
      const uint32_t count = r.U32Be();
      if (!r.Ok() || count > r.Remaining() / width) return false;
      for (uint32_t i = 0; i < count; ++i) {
        // p points at the entry about to be read, so the moved value overwrites it in place.
        uint8_t* p = moovBytes.data() + (r.Here() - moovBytes.data());
        const uint64_t offset = width == 4 ? r.U32Be() : r.U64Be();
        uint64_t moved;
        // ChunkBytes is 0 for a chunk with no samples. Such a chunk only needs its offset to fall
        // inside a box.
        if (!relocate(offset, track.ChunkBytes(i), moved)) {
          QEL_TRACE(QEL_TRACE_ERROR, "MP4: chunk offset outside the media data in %s", sourcePath.c_str());
          return false;
        }
        // A 32-bit table cannot hold a moved offset beyond 4 GiB.
        if (width == 4 && moved > 0xFFFFFFFFu) {
          QEL_TRACE(QEL_TRACE_ERROR, "MP4: %s is too large for 32-bit chunk offsets", sourcePath.c_str());
          return false;
        }
        // Written big-endian over the same width it was read from.
        for (size_t b = 0; b < width; ++b) p[b] = static_cast<uint8_t>(moved >> (8 * (width - 1 - b)));
      }
    }
  }

  FILE* out = fopen(destinationPath.c_str(), "wb");
  if (!out) {
    QEL_TRACE(QEL_TRACE_ERROR, "MP4: cannot create %s", destinationPath.c_str());
    return false;
  }
  bool ok = true;
  // Copied through a buffer of a megabyte, or of the file's size when smaller.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(1 << 20, file->GetFileSize())));
  for (size_t i = 0; ok && i < order.size(); ++i) {
    const Mp4Atom& atom = *order[i];
    const bool last = i + 1 == order.size();
    // A box sized "to the end" keeps that meaning only when it stays last.
    uint8_t sizeField[4] = {0, 0, 0, 0};
    // The box gets its real size written as a 32-bit header field. A box larger than 4 GiB cannot
    // be written this way, so the copy fails.
    bool patchSize = atom.IsSizeToEnd() && !last;
    if (patchSize) {
      if (atom.GetSize() > 0xFFFFFFFFu) {
        ok = false;
        break;
      }
      for (int b = 0; b < 4; ++b) sizeField[b] = static_cast<uint8_t>(atom.GetSize() >> (24 - 8 * b));
    }
    if (&atom == moov) {
      if (patchSize) memcpy(moovBytes.data(), sizeField, 4);
      ok = fwrite(moovBytes.data(), 1, moovBytes.size(), out) == moovBytes.size();
      continue;
    }
    for (uint64_t at = atom.GetStart(); ok && at < atom.GetEnd();) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), atom.GetEnd() - at));
      ok = file->_source->ReadAt(at, buffer.data(), n);
      // Only the first read of a box holds its size field.
      if (ok && patchSize && at == atom.GetStart()) memcpy(buffer.data(), sizeField, 4);
      ok = ok && fwrite(buffer.data(), 1, n, out) == n;
      at += n;
    }
  }
  // A failing fclose also reports buffered writes that never reached the file.
  if (fclose(out) != 0) ok = false;
  if (!ok) QEL_TRACE(QEL_TRACE_ERROR, "MP4: writing %s failed", destinationPath.c_str());
  // Dropping padding makes the file smaller than a damaged sample table may
  // claim its samples are: the copy must read back like the source did.
  if (ok && !Open(destinationPath)) {
    QEL_TRACE(QEL_TRACE_ERROR, "MP4: the rewritten copy %s of %s does not read back", destinationPath.c_str(),
              sourcePath.c_str());
    ok = false;
  }
  // Any failure removes the partial or unreadable copy.
  if (!ok) remove(destinationPath.c_str());
  return ok;
}
