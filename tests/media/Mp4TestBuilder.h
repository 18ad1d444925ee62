/*
 * Assembles MP4 boxes as big-endian byte vectors. Put16, Put32 and Put64 write fixed-width fields,
 * Box and its variants prefix a size that counts the header, and the higher helpers nest these
 * into ftyp, iTunes-style metadata and a complete audio track. Trak turns a TrackBoxes description
 * into a trak with tkhd, mdhd, hdlr and a sample table, so a test chooses sample sizes, chunk
 * offsets and descriptor bytes and knows where each lands. Nothing checks lengths: types and
 * brands are copied as given.
 */
#ifndef BRELLOW_TESTS_MEDIA_MP4TESTBUILDER_H
#define BRELLOW_TESTS_MEDIA_MP4TESTBUILDER_H

#include <cstdint>
#include <string>
#include <vector>

// Byte helpers that assemble small MP4 files box by box, so a test knows
// every offset it checks.
namespace mp4test {

using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits, high byte first.
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
// Shifts of 24, 16, 8 and 0 take the bytes from high to low.
inline void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void Put64(Bytes& b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v >> 32));
  Put32(b, static_cast<uint32_t>(v));
}
inline void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// Joins the parts in the order given.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The size is the payload plus 8 for the size and type fields, so an empty payload gives 8; this
// holds only for a four-character type.
inline Bytes Box(const std::string& type, const Bytes& payload) {
  Bytes b;
  Put32(b, static_cast<uint32_t>(payload.size() + 8));
  PutText(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// The same box with a 64-bit size field.
inline Bytes LargeBox(const std::string& type, const Bytes& payload) {
  Bytes b;
  Put32(b, 1);
  PutText(b, type);
  Put64(b, payload.size() + 16);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// A four-byte version-and-flags word goes before the payload, inside the box.
inline Bytes FullBox(const std::string& type, uint32_t versionAndFlags, const Bytes& payload) {
  Bytes b;
  Put32(b, versionAndFlags);
  b.insert(b.end(), payload.begin(), payload.end());
  return Box(type, b);
}

// Payload: the major brand, a minor version of 0, then each compatible brand; with two brands the
// box is 24 bytes.
inline Bytes Ftyp(const std::string& major, const std::vector<std::string>& compatible) {
  Bytes p;
  PutText(p, major);
  Put32(p, 0);
  for (const auto& c : compatible) PutText(p, c);
  return Box("ftyp", p);
}

// A metadata item with one data value of the given well-known type.
inline Bytes Item(const std::string& type, uint32_t typeCode, const Bytes& value) {
  Bytes data;
  Put32(data, typeCode);
  Put32(data, 0);
  data.insert(data.end(), value.begin(), value.end());
  return Box(type, Box("data", data));
}
inline Bytes TextItem(const std::string& type, const std::string& text) {
  return Item(type, 1, Bytes(text.begin(), text.end()));
}
// A ---- item: a mean full box, a name full box, then a text data box.
inline Bytes Freeform(const std::string& mean, const std::string& name, const std::string& text) {
  Bytes meanPayload, namePayload, data;
  PutText(meanPayload, mean);
  PutText(namePayload, name);
  Put32(data, 1);
  Put32(data, 0);
  PutText(data, text);
  return Box("----", Cat({FullBox("mean", 0, meanPayload), FullBox("name", 0, namePayload), Box("data", data)}));
}
// hdlr payload: a zero word, the handler type mdir, three reserved words whose first reads appl,
// and an empty name. ilst follows it inside meta, inside udta.
inline Bytes Udta(const Bytes& items) {
  Bytes hdlr;
  Put32(hdlr, 0);
  PutText(hdlr, "mdirappl");
  Put32(hdlr, 0);
  Put32(hdlr, 0);
  hdlr.push_back(0);
  return Box("udta", FullBox("meta", 0, Cat({FullBox("hdlr", 0, hdlr), Box("ilst", items)})));
}

// One audio track. Trak writes each table straight from these fields, so the counts in stts, stsc,
// sizes and chunkOffsets must agree with each other for samples to be found.
struct TrackBoxes {
  uint32_t timeScale = 1000;
  uint32_t duration = 0;
  std::vector<uint32_t> sizes;                                 // per sample
  uint32_t uniformSize = 0;   // not 0: uniformCount samples of this size, in place of sizes
  uint32_t uniformCount = 0;
  std::vector<std::pair<uint32_t, uint32_t>> stts;             // (count, delta)
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> stsc;  // (first chunk, samples, description)
  std::vector<uint64_t> chunkOffsets;
  bool co64 = false;
  std::vector<uint32_t> sync;  // empty: no stss
  uint8_t objectType = 0x40;
  Bytes decoderSpecific = {0x12, 0x10};  // AAC LC, 44.1 kHz, stereo
  uint32_t avgBitRate = 0;
  uint16_t channels = 2;
};

// tkhd is 20 bytes of version-0 fields. mdhd holds two zero times, the timescale, the duration and
// a zero language word. hdlr names a sound handler, followed by 13 zero bytes.
inline Bytes Trak(const TrackBoxes& t) {
  Bytes tkhd(20, 0);
  tkhd[11] = 1;  // track id 1 after creation and modification times
  Bytes mdhd;
  Put32(mdhd, 0);
  Put32(mdhd, 0);
  Put32(mdhd, t.timeScale);
  Put32(mdhd, t.duration);
  Put32(mdhd, 0);
  Bytes hdlr;
  Put32(hdlr, 0);
  PutText(hdlr, "soun");
  hdlr.insert(hdlr.end(), 13, 0);

  // Descriptors nest outward: DecoderSpecificInfo (tag 5) inside DecoderConfig (tag 4: object
  // type, stream byte 0x15, zero buffer and max rate, then the average rate) inside ES_Descriptor
  // (tag 3, ES id 1, no flags). Each length is one byte, so each content must stay under 128
  // bytes.
  Bytes dsi = {0x05, static_cast<uint8_t>(t.decoderSpecific.size())};
  dsi.insert(dsi.end(), t.decoderSpecific.begin(), t.decoderSpecific.end());
  Bytes config = {t.objectType, 0x15, 0, 0, 0};
  Put32(config, 0);
  Put32(config, t.avgBitRate);
  config.insert(config.end(), dsi.begin(), dsi.end());
  Bytes dcd = {0x04, static_cast<uint8_t>(config.size())};
  dcd.insert(dcd.end(), config.begin(), config.end());
  Bytes es = {0, 1, 0};
  es.insert(es.end(), dcd.begin(), dcd.end());
  Bytes esd = {0x03, static_cast<uint8_t>(es.size())};
  esd.insert(esd.end(), es.begin(), es.end());
  // Audio sample entry: six reserved bytes, data reference 1, eight reserved bytes, channels,
  // 16-bit samples, a zero word, and 44100 Hz in 16.16 fixed point.
  Bytes entry(6, 0);
  Put16(entry, 1);
  entry.insert(entry.end(), 8, 0);
  Put16(entry, t.channels);
  Put16(entry, 16);
  Put32(entry, 0);
  Put32(entry, 44100u << 16);
  entry = Cat({entry, FullBox("esds", 0, esd)});
  Bytes stsd;
  Put32(stsd, 1);
  stsd = Cat({stsd, Box("mp4a", entry)});

  Bytes stts, stsc, stsz, stco, stss;
  Put32(stts, static_cast<uint32_t>(t.stts.size()));
  for (auto& e : t.stts) Put32(stts, e.first), Put32(stts, e.second);
  Put32(stsc, static_cast<uint32_t>(t.stsc.size()));
  for (auto& e : t.stsc) Put32(stsc, std::get<0>(e)), Put32(stsc, std::get<1>(e)), Put32(stsc, std::get<2>(e));
  // A nonzero uniform size writes only the count; otherwise a size for each sample follows.
  Put32(stsz, t.uniformSize);
  if (t.uniformSize) {
    Put32(stsz, t.uniformCount);
  } else {
    Put32(stsz, static_cast<uint32_t>(t.sizes.size()));
    for (uint32_t s : t.sizes) Put32(stsz, s);
  }
  Put32(stco, static_cast<uint32_t>(t.chunkOffsets.size()));
  // With co64 set, every offset is written as 64 bits and the box is named co64.
  for (uint64_t o : t.chunkOffsets) t.co64 ? Put64(stco, o) : Put32(stco, static_cast<uint32_t>(o));
  Put32(stss, static_cast<uint32_t>(t.sync.size()));
  for (uint32_t s : t.sync) Put32(stss, s);

  Bytes stbl = Cat({FullBox("stsd", 0, stsd), FullBox("stts", 0, stts), FullBox("stsc", 0, stsc),
                    FullBox("stsz", 0, stsz), FullBox(t.co64 ? "co64" : "stco", 0, stco)});
  // stss is appended only when sync samples are given.
  if (!t.sync.empty()) stbl = Cat({stbl, FullBox("stss", 0, stss)});
  Bytes minf = Box("minf", Box("stbl", stbl));
  return Box("trak", Cat({FullBox("tkhd", 0, tkhd), Box("mdia", Cat({FullBox("mdhd", 0, mdhd), FullBox("hdlr", 0, hdlr), minf}))}));
}

}  // namespace mp4test

#endif
