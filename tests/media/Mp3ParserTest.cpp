#include <json/reader.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "app/media/ContentHash.h"
#include "app/media/Id3RawTag.h"
#include "app/media/Id3Support.h"
#include "app/media/MP3Frame.h"
#include "app/media/MediaFileReader.h"
#include "app/media/MpegAudioInfo.h"
#include "MusicTranscoder/PcmDecoderMp3.h"
#include "tests/media/Id3TestBuilder.h"
#include "tests/media/MediaParserTestSupport.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/transcoder/Mp3TestEncoder.h"

using namespace parsetest;
using id3test::Frame;
using id3test::Tag;
using id3test::TextContent;
using mediatest::FixturePath;
using mediatest::ReadFile;

namespace {

// The untagged one-and-a-half seconds of mono tone the tagged files share.
const Bytes& Audio() {
  static const Bytes audio = ReadFile(FixturePath("tone.mp3"));
  return audio;
}

Parsed ParseTagged(const Bytes& tag, const Bytes& trailer = {}) {
  TempFolder dir;
  return ParseBytes(dir, "tagged.mp3", Cat({tag, Audio(), trailer}));
}

Bytes TagV3(std::vector<Bytes> frames) { return Tag(3, frames); }
Bytes T3(const char* id, const std::string& text, uint8_t encoding = 0) {
  return Frame(3, id, TextContent(text, encoding));
}

// What MpegAudioInfo reads of the audio of a file, between its tags.
MpegAudioInfo ReadInfo(const std::string& path, bool& ok) {
  MpegAudioInfo info;
  MediaFileReader file;
  Id3RawTag tag;
  ok = file.Open(QelFilePath(path.c_str()));
  tag.Read(file);
  ok = ok && info.Read(file, tag.GetPrependedBytes(), file.Size() - tag.GetAppendedBytes());
  return info;
}

// The sample frames our decoder makes of a mono MP3 file.
size_t DecodedFrames(const std::string& path, uint32_t rate) {
  PcmDecoderMp3 decoder(QelFilePath(path.c_str()), 0, 1, rate, 0, 0);
  size_t frames = 0;
  if (!decoder.Init(0, 0)) return 0;
  while (decoder.WaitForUpdate() > 0) {
    int count = 0;
    decoder.GetPcmBuffer(count);
    frames += static_cast<size_t>(count);
  }
  return frames;
}

std::string Md5Of(const Bytes& bytes, uint64_t start, uint64_t length) {
  const Bytes range = Slice(bytes, start, length);
  return Md5Base64(range.data(), range.size());
}

// The whole frames of a stream of frames within its first `cut` bytes,
// after its header frame when it has one.
uint64_t FrameCount(const Bytes& mp3, size_t cut = SIZE_MAX, bool header = false) {
  uint64_t count = 0;
  mediatest::ForEachFrame(mp3, [&](size_t offset, const MP3Frame& frame) {
    if ((offset != 0 || !header) && offset + static_cast<size_t>(frame.getFrameLength()) <= cut) ++count;
  });
  return count;
}

// A stream whose Xing frame states `count` frames.
Bytes WithXingCount(Bytes mp3, uint32_t count) {
  const size_t at = static_cast<size_t>(Find(mp3, id3test::Text("Xing")));
  const Bytes field = id3test::Be32(count);
  std::copy(field.begin(), field.end(), mp3.begin() + static_cast<long>(at + 8));
  return mp3;
}

// A stream of frames without a header behind a Fraunhofer VBRI frame that
// states `frames` frames and the bytes of both; the VBRI frame is of the
// first frame's kind and rate, unpadded.
Bytes WithVbri(const Bytes& audio, uint32_t frames) {
  Bytes header = Slice(audio, 0, 4);
  header[2] &= 0xFD;
  header.resize(static_cast<size_t>(MP3Frame(MP3Frame::HeaderAt(header.data(), 4, 0)).getFrameLength()));
  const uint32_t bytes = static_cast<uint32_t>(audio.size() + header.size());
  const Bytes fields = Cat({id3test::Text("VBRI"), {0, 1, 0x02, 0x41, 0, 80}, id3test::Be32(bytes),
                            id3test::Be32(frames)});
  std::copy(fields.begin(), fields.end(), header.begin() + 36);
  return Cat({header, audio});
}

}  // namespace

TEST(Mp3Parse, Version23FixtureFillsTheRecord) {
  const Parsed p = ParseFixture("id3v23.mp3");
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.reason, ERROR_REASON_NONE);
  const XMusic& m = p.music();
  EXPECT_TRUE(m.parsed);
  EXPECT_EQ(p.file.fileType, FILETYPE_MP3);
  EXPECT_EQ(m.transcodingType, static_cast<uint32_t>(TRANSCODING_TO_MP3));
  EXPECT_EQ(m.name, "T\xc3\xaftle");                    // ISO-8859-1
  EXPECT_EQ(m.artist, "\xc3\x84rtist \xe2\x98\x83");    // UTF-16 with byte-order mark
  EXPECT_EQ(m.album, "Album");
  EXPECT_EQ(m.albumArtist, "Album Artist");
  EXPECT_EQ(m.composer, "Composer");
  EXPECT_EQ(m.comment, "The comment");  // only the comment described "COMM"
  EXPECT_EQ(m.genre, "Rock");
  EXPECT_EQ(m.year, 2004);
  EXPECT_EQ(m.bpm, 120);
  EXPECT_EQ(m.trackNumber, 3);
  EXPECT_EQ(m.trackCount, 12);
  EXPECT_EQ(m.discNumber, 1);
  EXPECT_EQ(m.discCount, 2);
  EXPECT_EQ(m.compilation, 1);
  EXPECT_EQ(m.labelCode, "LBL7");
  EXPECT_EQ(m.channels, 1);
  EXPECT_EQ(m.sampleRate, 44100u);
  EXPECT_EQ(m.duration, 1000u);  // whole seconds
  EXPECT_EQ(m.trackDuration, 1000u);
  EXPECT_EQ(m.bitRate, 32);
  EXPECT_EQ(m.storeType, 0u);

  // The audio lies between the ID3v2 tag (its size field plus the header)
  // and the 128-byte ID3v1 tag, and its bytes are the identity.
  const Bytes bytes = ReadFile(FixturePath("id3v23.mp3"));
  const uint64_t tagSize = 10 + (bytes[6] << 21 | bytes[7] << 14 | bytes[8] << 7 | bytes[9]);
  EXPECT_EQ(m.start, tagSize);
  EXPECT_EQ(m.length, bytes.size() - tagSize - 128);
  EXPECT_EQ(m.md5Hash, Md5Of(bytes, m.start, m.length));

  // The front cover, although an "other" picture comes first; the file's
  // bytes at the offset are the picture.
  const Bytes cover = ReadFile(FixturePath("cover.jpg"));
  EXPECT_EQ(p.file.usage, USAGE_ID3_PICTURE);
  EXPECT_EQ(m.albumArtSize, cover.size());
  EXPECT_EQ(Slice(bytes, m.albumArtStart, m.albumArtSize), cover);

  Json::Value uits;
  ASSERT_TRUE(Json::Reader().parse(m.uitsJson, uits)) << m.uitsJson;
  ASSERT_EQ(uits.size(), 1u);
  EXPECT_EQ(uits[0]["owner"].asString(), "Some/UITS");
  EXPECT_EQ(uits[0]["data"].asString(), "<uits:UITS><metadata/><signature/></uits:UITS>");
}

TEST(Mp3Parse, Version24FixtureWithStoreIdentifier) {
  const Parsed p = ParseFixture("id3v24.mp3");
  ASSERT_TRUE(p.result);
  const XMusic& m = p.music();
  EXPECT_EQ(m.name, "\xc3\x9cn\xc3\xaf" "code title");  // UTF-8
  EXPECT_EQ(m.artist, "");  // TPE1 exists but is empty: TPE2 does not stand in
  EXPECT_EQ(m.albumArtist, "Band");
  EXPECT_EQ(m.trackNumber, 7);
  EXPECT_EQ(m.trackCount, 0);
  EXPECT_EQ(m.genre, "Rock");
  // The store identifier is the identity, ahead of the promotion one.
  EXPECT_EQ(m.md5Hash, "Tj7pd3lpjwcrqmn7rrujrbdcdra");
  EXPECT_EQ(m.storeType, 1u);
  // A leaflet is a picture, but not one whose place is recorded.
  EXPECT_EQ(p.file.usage, USAGE_ID3_PICTURE);
  EXPECT_EQ(m.albumArtStart, 0u);
  EXPECT_EQ(m.albumArtSize, 0u);
}

TEST(Mp3Parse, UnsynchronisedTagHasNoPictureRange) {
  const Parsed p = ParseFixture("id3v23-unsync.mp3");
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.music().name, "Unsynchronised");
  EXPECT_EQ(p.file.usage, USAGE_ID3_PICTURE);
  EXPECT_EQ(p.music().albumArtStart, 0u);
  EXPECT_EQ(p.music().albumArtSize, 0u);
}

TEST(Mp3Parse, UntaggedAndVariableRateStreams) {
  const Parsed plain = ParseFixture("tone.mp3");
  ASSERT_TRUE(plain.result);
  EXPECT_EQ(plain.music().name, "tone.mp3");  // the file name stands in for a title
  EXPECT_EQ(plain.music().start, 0u);
  EXPECT_EQ(plain.music().length, ReadFile(FixturePath("tone.mp3")).size());
  EXPECT_EQ(plain.file.usage, USAGE_NONE);
  EXPECT_EQ(plain.music().additionalMetadataJson, "");

  // The first frame of the variable-rate file carries its Xing header at a
  // high nominal rate; the record takes the stream's average.
  const Parsed vbr = ParseFixture("tone-vbr.mp3");
  ASSERT_TRUE(vbr.result);
  const Bytes bytes = ReadFile(FixturePath("tone-vbr.mp3"));
  const unsigned average = static_cast<unsigned>(bytes.size() * 8 / 1500);
  EXPECT_NEAR(vbr.music().bitRate, average, 4u);
  EXPECT_EQ(vbr.music().duration, 1000u);
}

// Without a Xing/Info header a stream whose frames change rate is measured
// by walking its frame headers, not by its bytes at the first frame's rate
// (which would make this file 0.8 s long at 64 kbit/s); a constant-rate
// stream is walked too and keeps its nominal rate.
TEST(Mp3Parse, VariableRateWithoutHeaderIsWalked) {
  const std::string path = FixturePath("vbr-noheader.mp3");
  bool ok = false;
  const MpegAudioInfo info = ReadInfo(path, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(info.sampleRate, 16000u);
  const size_t decoded = DecodedFrames(path, 16000);
  ASSERT_GT(decoded, 3u * 16000);
  EXPECT_NEAR(static_cast<double>(info.frames * 576), static_cast<double>(decoded), 576.0) << "within one frame";
  EXPECT_EQ(info.seconds, decoded / 16000);
  const double average = ReadFile(path).size() * 8.0 * 16000 / static_cast<double>(info.frames * 576);
  EXPECT_NEAR(info.vbrBitRate, average, 1.0);

  const Parsed p = ParseFixture("vbr-noheader.mp3");
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.music().duration, 3000u);
  EXPECT_EQ(p.music().bitRate, static_cast<uint16_t>(info.vbrBitRate / 1000));
  EXPECT_LT(p.music().bitRate, 20u);

  const std::string constantPath = FixturePath("tone.mp3");
  const MpegAudioInfo constant = ReadInfo(constantPath, ok);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(static_cast<double>(constant.frames * 1152), static_cast<double>(DecodedFrames(constantPath, 44100)),
              1152.0);
  EXPECT_EQ(constant.seconds, 1u);
  EXPECT_EQ(constant.bitRate, 32000u);
  EXPECT_EQ(constant.vbrBitRate, 0u) << "no average of a constant rate";
}

// A variable-rate stream without a header that opens with a long digital
// silence: the silence is all at one low rate, far past the first bytes and
// the middle of the audio, and only the frames after it change rate. Its
// length is still the decoded one, whatever follows the silence, and also
// when nothing does: at 44.1 kHz the encoder's frames of 32 kbit/s are not
// padded to that rate, so even a stream of one rate is not measured by its
// bytes. Mono keeps the encoding quick.
TEST(Mp3Parse, VariableRateAfterALongSilenceIsWalked) {
  constexpr int kRate = 44100;
  const struct {
    const char* what;
    int silentSeconds;
    std::vector<int16_t> after;
    bool oneRate;
  } cases[] = {
      {"60 s of silence, then 8 s of a tone", 60, mediatest::Sine(1, 8 * kRate, 440, 0.5, kRate), false},
      {"60 s of silence, then 12 s of music with noise", 60, mediatest::MusicSignal(1, 12 * kRate, kRate), false},
      {"40 s of silence, then 12 s of music with noise", 40, mediatest::MusicSignal(1, 12 * kRate, kRate), false},
      {"40 s of silence, then 8 s of a quiet tone", 40, mediatest::Sine(1, 8 * kRate, 440, 0.02, kRate), false},
      {"20 s of silence alone", 20, {}, true},
  };
  mediatest::Mp3Settings settings;
  settings.channels = 1;
  settings.mode = MONO;
  settings.sampleRate = kRate;
  settings.variableRate = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> samples(static_cast<size_t>(c.silentSeconds) * kRate, 0);
    samples.insert(samples.end(), c.after.begin(), c.after.end());
    const Bytes mp3 = mediatest::EncodeMp3(settings, samples);
    std::set<uint32_t> rates;
    mediatest::ForEachFrame(mp3, [&](size_t, const MP3Frame& frame) { rates.insert(frame.getBitRate()); });
    ASSERT_EQ(rates.size() == 1, c.oneRate);
    ASSERT_EQ(Find(mp3, id3test::Text("Xing")), -1);

    TempFolder dir;
    const std::string path = dir.File("silence.mp3");
    mediatest::WriteFile(path, mp3);
    const size_t decoded = DecodedFrames(path, kRate);
    ASSERT_GT(decoded, samples.size());
    bool ok = false;
    const MpegAudioInfo info = ReadInfo(path, ok);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(static_cast<double>(info.frames * 1152), static_cast<double>(decoded), 1152.0) << "within one frame";
    EXPECT_EQ(info.seconds, decoded / kRate);
    const Parsed p = ParsePath(path);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.music().duration, decoded / kRate * 1000);
  }
}

// The walk ends at the bytes after the last frame also when every frame was
// padded: zeros read as a header have no padding bit, and are no frame.
TEST(Mp3Parse, FrameWalkEndsAtZerosAfterPaddedFrames) {
  Bytes frame(418, 0);  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, mono, padded
  const Bytes header = id3test::Be32(0xFFFB92C0);
  std::copy(header.begin(), header.end(), frame.begin());
  Bytes stream;
  for (int i = 0; i < 200; ++i) stream = Cat({stream, frame});
  stream = Cat({stream, Bytes(5000, 0)});
  MpegAudioInfo info;
  ASSERT_TRUE(info.Parse(stream.data(), stream.size()));
  EXPECT_EQ(info.frames, 200u);
  EXPECT_EQ(info.seconds, 200u * 1152 / 44100);
}

// Where the stream's own length can be trusted, and where only its frames
// tell it. Without a frame count the walk goes on past other bytes of any
// length while audio remains (joined files, each with its tag and cover; a
// zero-filled stretch left by an interrupted download), and a tag inside the
// stream is passed over whatever its picture holds, but a tag header whose
// size runs past the end of the audio is no tag, nor is one that frames
// follow only after the end its size gives. A Xing or Info frame
// gives the length only while the audio present can hold what it states. A
// duration past 49.7 days keeps the longest that 32 bits of milliseconds
// hold. Mono keeps the encoding quick.
TEST(Mp3Parse, LengthOfJoinedCutAndEndlessStreams) {
  constexpr int kRate = 44100;
  mediatest::Mp3Settings settings;
  settings.channels = 1;
  settings.mode = MONO;
  const Bytes cbr = mediatest::EncodeMp3(settings, mediatest::MusicSignal(1, 4 * kRate, kRate));
  settings.infoFrame = true;
  const Bytes info = mediatest::EncodeMp3(settings, mediatest::MusicSignal(1, 8 * kRate, kRate));
  settings.variableRate = true;
  const Bytes xing = mediatest::EncodeMp3(settings, mediatest::MusicSignal(1, 8 * kRate, kRate));
  settings.infoFrame = false;
  const Bytes vbr = mediatest::EncodeMp3(settings, mediatest::MusicSignal(1, 4 * kRate, kRate));
  ASSERT_EQ(Find(vbr, id3test::Text("Xing")), -1);
  ASSERT_EQ(Find(cbr, id3test::Text("Info")), -1);

  // Where the middle frame begins.
  auto middle = [](const Bytes& mp3) {
    std::vector<size_t> offsets;
    mediatest::ForEachFrame(mp3, [&](size_t offset, const MP3Frame&) { offsets.push_back(offset); });
    return offsets[offsets.size() / 2];
  };
  auto split = [&](const Bytes& mp3, const Bytes& gap) {
    const size_t at = middle(mp3);
    return Cat({Slice(mp3, 0, at), gap, Slice(mp3, at, mp3.size() - at)});
  };
  const uint32_t xingCount = static_cast<uint32_t>(FrameCount(xing, SIZE_MAX, true));
  ASSERT_GT(xingCount, 0u);

  // Pictures of 100 KB of noise, and of 128 KB made of frames of the stream.
  Bytes noise(100000);
  uint32_t state = 1;
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  const Bytes cover = id3test::Frame(3, "APIC", id3test::PictureContent(3, noise, "image/jpeg"));
  const Bytes frameCover = id3test::Frame(3, "APIC", id3test::PictureContent(3, Cat({cbr, cbr}), "image/jpeg"));
  const Bytes zeros(100000, 0);
  const Bytes tagPastTheEnd = Cat({id3test::Text("ID3"), {3, 0, 0}, id3test::Syncsafe(0x0FFFFFFF)});
  // Ten bytes that read as a tag header whose size ends amid the frames
  // after the middle of `mp3`.
  auto tagAmidTheFrames = [](const Bytes& mp3) {
    return Cat({id3test::Text("ID3"), {3, 0, 0}, id3test::Syncsafe(static_cast<uint32_t>(mp3.size() / 3))});
  };
  // MPEG-2.5 Layer III at 8 kHz and 8 kbit/s, mono: frames of 72 bytes and
  // 72 ms; a Xing frame states 70,000,000 of them (58 days) and a hole of
  // 5 GiB holds them. A store identifier spares the test hashing it.
  Bytes longest = Cat({id3test::Be32(0xFFE318C0), Bytes(9, 0), id3test::Text("Xing"), id3test::Be32(1),
                       id3test::Be32(70000000)});
  longest.resize(72);
  longest = Cat({Tag(3, {Frame(3, "PRIV", id3test::OwnerContent("Korvane/StoreId", id3test::Text("s")))}), longest,
                 id3test::Be32(0xFFE318C0)});
  longest.resize(longest.size() + 68);

  const struct {
    const char* what;
    Bytes bytes;
    uint64_t size;  // past the bytes: zeros, a hole in the file
    uint64_t frames;
    uint32_t duration;
  } cases[] = {
      {"two variable-rate files joined, each with its tag and cover",
       Cat({TagV3({T3("TIT2", "One"), cover}), vbr, TagV3({T3("TIT2", "Two"), cover}), vbr}), 0, 2 * FrameCount(vbr),
       0},
      {"two variable-rate files joined, the second's cover made of frames",
       Cat({TagV3({T3("TIT2", "One")}), vbr, TagV3({T3("TIT2", "Two"), frameCover}), vbr}), 0, 2 * FrameCount(vbr), 0},
      {"variable rate, 100,000 zeros in the middle", split(vbr, zeros), 0, FrameCount(vbr), 0},
      {"one rate, 100,000 zeros in the middle", split(cbr, zeros), 0, FrameCount(cbr), 0},
      {"one rate, a tag header in the middle whose size runs past the end", split(cbr, tagPastTheEnd), 0,
       FrameCount(cbr), 0},
      {"one rate, a tag header in the middle whose size ends amid the frames", split(cbr, tagAmidTheFrames(cbr)), 0,
       FrameCount(cbr), 0},
      {"variable rate behind its Xing frame, a tag header in the middle whose size ends amid the frames",
       split(xing, tagAmidTheFrames(xing)), 0, xingCount, 0},
      {"variable rate behind its Xing frame", xing, 0, xingCount, 0},
      {"variable rate behind its Xing frame, the first quarter", Slice(xing, 0, xing.size() / 4), 0,
       FrameCount(xing, xing.size() / 4, true), 0},
      {"one rate behind its Info frame", info, 0, FrameCount(info, SIZE_MAX, true), 0},
      {"one rate behind its Info frame, the first quarter", Slice(info, 0, info.size() / 4), 0,
       FrameCount(info, info.size() / 4, true), 0},
      {"one rate behind its Info frame, the first 1,000 bytes", Slice(info, 0, 1000), 0, FrameCount(info, 1000, true),
       0},
      {"a Xing frame count no audio of that size holds", WithXingCount(xing, 0xFFFFFFFF), 0, xingCount, 0},
      {"a Xing frame count past 49.7 days", longest, 5ull << 30, 70000000, 4294967000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string path = dir.File("length.mp3");
    mediatest::WriteFile(path, c.bytes);
    if (c.size != 0) {
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    }
    bool ok = false;
    const MpegAudioInfo stream = ReadInfo(path, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(stream.frames, c.frames);
    const uint32_t perFrame = stream.sampleRate == kRate ? 1152 : 576;
    EXPECT_EQ(stream.seconds, c.frames * perFrame / stream.sampleRate);
    const uint32_t duration = c.duration != 0 ? c.duration : stream.seconds * 1000;
    const Parsed p = ParsePath(path);
    EXPECT_EQ(p.result, duration != 0);
    EXPECT_EQ(p.reason, duration != 0 ? ERROR_REASON_NONE : ERROR_REASON_NO_MUSIC);
    EXPECT_EQ(p.music().duration, duration);
  }
}

// A Fraunhofer VBRI header states the frames and bytes; the nominal rate is
// the first audio frame's, not the header frame's. Its count stands while
// the frames agree with it: here it takes in the VBRI frame too.
TEST(Mp3Parse, VbriHeaderGivesTheLength) {
  const Bytes audio = ReadFile(FixturePath("vbr-noheader.mp3"));
  MpegAudioInfo walked;
  ASSERT_TRUE(walked.Parse(audio.data(), audio.size()));
  const uint32_t stated = static_cast<uint32_t>(walked.frames + 1);
  const Bytes stream = WithVbri(audio, stated);
  MpegAudioInfo info;
  ASSERT_TRUE(info.Parse(stream.data(), stream.size()));
  EXPECT_EQ(info.frames, stated);
  EXPECT_EQ(info.seconds, stated * 576 / 16000);
  EXPECT_EQ(info.vbrBitRate, static_cast<uint32_t>(uint64_t{stream.size()} * 8 * 16000 / (stated * 576)));
  EXPECT_EQ(info.bitRate, 64000u) << "the first audio frame's";
}

// A header's frame count against the frames of its stream. The audio of a
// file known by its hash is read whole anyway, so its frames are walked too,
// and where they miss the header's count by more than a few frames they give
// the length and the average rate, as every decoder plays them: two files
// joined end to end, each behind its header (the second's header frame
// walks as a frame), a count a tagger doubled or halved. A count that takes
// in the header frame, or a last frame cut short, leaves the header's. A
// store file is not read past its header for its length, and keeps the
// header's count while its audio can hold it. Mono keeps the encoding quick.
TEST(Mp3Parse, HeaderCountAgainstTheFrames) {
  constexpr int kRate = 44100;
  mediatest::Mp3Settings settings;
  settings.channels = 1;
  settings.mode = MONO;
  settings.infoFrame = true;
  const Bytes info = mediatest::EncodeMp3(settings, mediatest::MusicSignal(1, 8 * kRate, kRate));
  settings.variableRate = true;
  const Bytes xing = mediatest::EncodeMp3(settings, mediatest::MusicSignal(1, 8 * kRate, kRate));
  const Bytes vbr = ReadFile(FixturePath("vbr-noheader.mp3"));
  const uint64_t x = FrameCount(xing, SIZE_MAX, true);
  const uint64_t i = FrameCount(info, SIZE_MAX, true);
  const uint32_t v = static_cast<uint32_t>(FrameCount(vbr));
  ASSERT_NE(Find(xing, id3test::Text("Xing")), -1);
  ASSERT_NE(Find(info, id3test::Text("Info")), -1);
  const Bytes vbri = WithVbri(vbr, v);
  const Bytes storeTag = Tag(3, {Frame(3, "PRIV", id3test::OwnerContent("Korvane/StoreId", id3test::Text("s")))});

  const struct {
    const char* what;
    Bytes bytes;
    uint64_t hashed;  // frames of a file known by its hash
    uint64_t store;   // of a store file
  } cases[] = {
      {"variable rate behind its Xing frame", xing, x, x},
      {"a Xing count that takes in its own frame", WithXingCount(xing, static_cast<uint32_t>(x + 1)), x + 1, x + 1},
      {"the last frame cut short", Slice(xing, 0, xing.size() - 10), x, x},
      {"two variable-rate files joined, each behind its Xing frame", Cat({xing, xing}), 2 * x + 1, x},
      {"a Xing count doubled", WithXingCount(xing, static_cast<uint32_t>(2 * x)), x, 2 * x},
      {"a Xing count halved", WithXingCount(xing, static_cast<uint32_t>(x / 2)), x, x / 2},
      {"two one-rate files joined, each behind its Info frame", Cat({info, info}), 2 * i + 1, i},
      {"variable rate behind a VBRI frame", vbri, v, v},
      {"two variable-rate files joined, each behind its VBRI frame", Cat({vbri, vbri}), 2 * v + 1, v},
      {"a VBRI count halved", WithVbri(vbr, v / 2), v, v / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MpegAudioInfo hashed;
    ASSERT_TRUE(hashed.Parse(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(hashed.frames, c.hashed);
    const uint32_t perFrame = hashed.sampleRate == kRate ? 1152 : 576;
    auto duration = [&](uint64_t frames) {
      return static_cast<uint32_t>(frames * perFrame / hashed.sampleRate * 1000);
    };

    TempFolder dir;
    const Parsed p = ParseBytes(dir, "hashed.mp3", c.bytes);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.music().duration, duration(c.hashed));
    // The average of all the bytes, header frames included, within a
    // kbit/s or two.
    const double average = c.bytes.size() * 8.0 * hashed.sampleRate / (c.hashed * perFrame) / 1000;
    EXPECT_NEAR(p.music().bitRate, average, 2.0);

    const std::string path = dir.File("store.mp3");
    mediatest::WriteFile(path, Cat({storeTag, c.bytes}));
    bool ok = false;
    EXPECT_EQ(ReadInfo(path, ok).frames, c.store);
    ASSERT_TRUE(ok);
    const Parsed store = ParsePath(path);
    ASSERT_TRUE(store.result);
    EXPECT_EQ(store.music().duration, duration(c.store));
  }
}

// An Info frame written at a higher rate so that its fields fit does not
// give the constant-rate stream behind it its bit rate.
TEST(Mp3Parse, InfoFrameOfAConstantRateStream) {
  const Bytes bytes = ReadFile(FixturePath("cbr-info.mp3"));
  ASSERT_GE(bytes.size(), 4u);
  const uint32_t first = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  EXPECT_EQ(MP3Frame(first).getBitRate(), 48u) << "the Info frame's own rate";
  const Parsed p = ParseFixture("cbr-info.mp3");
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.music().bitRate, 32u);
  EXPECT_EQ(p.music().duration, 1000u);
}

// Version 2.4 dates a recording in its timestamp frame; its leading four
// digits are the year, and an ID3v1 year does not win over it.
TEST(Mp3Parse, Version24YearFromTheTimestamp) {
  const Parsed dated = ParseFixture("id3v24-date.mp3");
  ASSERT_TRUE(dated.result);
  EXPECT_EQ(dated.music().name, "Dated");
  EXPECT_EQ(dated.music().year, 2011);

  const struct {
    const char* what;
    Bytes tag;
    uint16_t year;
  } cases[] = {
      {"timestamp alone", Tag(4, {Frame(4, "TDRC", TextContent("1987"))}), 1987},
      {"year frame first", Tag(4, {Frame(4, "TYER", TextContent("1990")), Frame(4, "TDRC", TextContent("2001"))}),
       1990},
      {"no leading year", Tag(4, {Frame(4, "TDRC", TextContent("20-1"))}), 0},
      {"version 2.3 has no timestamp frame", TagV3({T3("TDRC", "2001")}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Parsed p = ParseTagged(c.tag);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.music().year, c.year);
  }
}

TEST(Mp3Parse, TrackAndDiscNumbers) {
  const struct {
    const char* text;
    uint16_t number;
    uint16_t count;
  } cases[] = {
      {"3/12", 3, 12}, {"3", 3, 0}, {"-1", 0, 0}, {" 7/x", 7, 0}, {"", 0, 0}, {"2004-05", 2004, 0},
  };
  for (const auto& c : cases) {
    const Parsed p = ParseTagged(TagV3({T3("TRCK", c.text), T3("TPOS", c.text), T3("TALB", "A")}));
    ASSERT_TRUE(p.result) << c.text;
    EXPECT_EQ(p.music().trackNumber, c.number) << c.text;
    EXPECT_EQ(p.music().trackCount, c.count) << c.text;
    EXPECT_EQ(p.music().discNumber, c.number) << c.text;
    EXPECT_EQ(p.music().discCount, c.count) << c.text;
  }
}

TEST(Mp3Parse, GenreNames) {
  const struct {
    const char* text;
    const char* genre;
  } cases[] = {
      {"17", "Rock"},          {"(17)", "Rock"},        {"(17)Rock & more", "Rock"},
      {"()", "Blues"},         {"0", "Blues"},          {"(141)", "Christian Rock "},
      {"147", "Synthpop"},     {"(200)Chiptune", "Chiptune"}, {"(200)X", "(200)X"},
      {"(200)", "(200)"},      {"255", "255"},          {"148", "148"},
      {"(Rock)", "(Rock)"},    {"Trip Hop", "Trip Hop"}, {"(12", "(12"},
      {"99999999999", "99999999999"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MapId3Genre(c.text), c.genre) << c.text;
}

TEST(Mp3Parse, ArtistFallsBackInOrderAndCommentNeedsItsDescription) {
  using id3test::CommentContent;
  const struct {
    std::vector<Bytes> frames;
    const char* artist;
    const char* comment;
  } cases[] = {
      {{T3("TPE1", "Lead"), T3("TPE2", "Band")}, "Lead", ""},
      {{T3("TPE2", "Band"), T3("TPE3", "Conductor")}, "Band", ""},
      {{T3("TPE3", "Conductor"), T3("TCOM", "Composer")}, "Conductor", ""},
      {{T3("TCOM", "Composer")}, "Composer", ""},
      {{T3("TPE1", ""), T3("TPE2", "Band")}, "", ""},
      {{Frame(3, "COMM", CommentContent("", "no description"))}, "", ""},
      {{Frame(3, "COMM", CommentContent("iTunNORM", "x")), Frame(3, "COMM", CommentContent("COMM", "Said"))}, "",
       "Said"},
      {{Frame(3, "COMM", CommentContent("COMM", ""))}, "", ""},
  };
  for (const auto& c : cases) {
    const Parsed p = ParseTagged(TagV3(c.frames));
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.music().artist, c.artist);
    EXPECT_EQ(p.music().comment, c.comment);
  }
}

TEST(Mp3Parse, IdentityFromStoreIdentifiersElseFromTheAudio) {
  using id3test::OwnerContent;
  auto priv = [](const char* owner, const char* data) { return Frame(3, "PRIV", OwnerContent(owner, id3test::Text(data))); };
  const struct {
    std::vector<Bytes> frames;
    const char* hash;  // null: the content hash
    uint32_t storeType;
  } cases[] = {
      {{priv("Korvane/PromoId", "promo-1"), priv("Korvane/StoreId", "store-1")}, "store-1", 1},
      {{priv("Korvane/PromoId", "promo-1"), priv("Korvane/OriginalClientId", "client-1")}, "promo-1", 2},
      {{priv("Korvane/OriginalClientId", "client-\xe9")}, "client-\xc3\xa9", 0},  // Latin-1 data
      {{priv("Korvane/StoreId", "")}, nullptr, 0},
      {{priv("Other/StoreId", "x")}, nullptr, 0},
  };
  for (const auto& c : cases) {
    const Bytes tag = TagV3(c.frames);
    const Parsed p = ParseTagged(tag);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.music().md5Hash, c.hash ? c.hash : Md5Of(Audio(), 0, Audio().size()));
    EXPECT_EQ(p.music().storeType, c.storeType);
    EXPECT_EQ(p.music().start, tag.size());
  }
}

TEST(Mp3Parse, AudioRangeLiesBetweenTheTags) {
  // A tag of 2048 bytes in all (2038 declared after the 10-byte header),
  // mostly padding, and an ID3v1 tag after the audio.
  const Bytes tag = Tag(3, {T3("TIT2", "Ranged")}, 0, 2038 - 17);
  ASSERT_EQ(tag.size(), 2048u);
  const Bytes v1 = id3test::V1Tag("Old title", "Old artist", 9, 17);
  TempFolder dir;
  const Bytes file = Cat({tag, Audio(), v1});
  const Parsed p = ParseBytes(dir, "ranged.mp3", file);
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.music().start, 2048u);
  EXPECT_EQ(p.music().length, file.size() - 2048 - 128);
  EXPECT_EQ(p.music().md5Hash, Md5Of(file, 2048, Audio().size()));
  // The ID3v1 tag fills what the ID3v2 tag lacks.
  EXPECT_EQ(p.music().name, "Ranged");
  EXPECT_EQ(p.music().artist, "Old artist");
  EXPECT_EQ(p.music().trackNumber, 9);
  EXPECT_EQ(p.music().genre, "Rock");
}

// A tagger that wrote a new tag in front of the old one left the old tag
// between the new one and the audio. Where no frame begins near the first
// tag's end, the audio is looked for after the tags that follow it one after
// the other, as decoders play it, and its range and hash are the audio's
// alone. Where a frame begins near, the audio starts after the first tag,
// as it always has: a file that parsed before keeps its identity.
TEST(Mp3Parse, TagsOneAfterAnotherBeforeTheAudio) {
  Bytes noise(200000);
  uint32_t state = 1;
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  const Bytes newTag = TagV3({T3("TIT2", "New")});
  const Bytes oldTag = TagV3({T3("TIT2", "Old"), Frame(3, "APIC", id3test::PictureContent(3, noise, "image/jpeg"))});
  const Bytes smallOldTag = TagV3({T3("TIT2", "Old")});
  const Bytes storeTag = TagV3({Frame(3, "PRIV", id3test::OwnerContent("Korvane/StoreId", id3test::Text("s")))});
  const struct {
    const char* what;
    Bytes tags;
    uint64_t start;
    const char* name;
    const char* identity;  // null: the content hash
  } cases[] = {
      {"an old tag with a picture of 200 KB", Cat({newTag, oldTag}), newTag.size() + oldTag.size(), "New", nullptr},
      {"two old tags", Cat({newTag, oldTag, oldTag}), newTag.size() + 2 * oldTag.size(), "New", nullptr},
      {"a store file's", Cat({storeTag, oldTag}), storeTag.size() + oldTag.size(), "tags.mp3", "s"},
      {"a small old tag", Cat({newTag, smallOldTag}), newTag.size(), "New", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const Bytes file = Cat({c.tags, Audio()});
    const Parsed p = ParseBytes(dir, "tags.mp3", file);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.music().name, c.name);
    EXPECT_EQ(p.music().start, c.start);
    EXPECT_EQ(p.music().length, file.size() - c.start);
    EXPECT_EQ(p.music().md5Hash, c.identity ? c.identity : Md5Of(file, c.start, file.size() - c.start));
    EXPECT_EQ(p.music().duration, 1000u);
  }
}

TEST(Mp3Parse, PictureRangeByVersionAndType) {
  using id3test::PictureContent;
  const Bytes front = id3test::Text("front-cover-bytes");
  const Bytes other = id3test::Text("other-picture");
  const Bytes back = id3test::Text("back-cover");
  const Bytes dataLength = id3test::Syncsafe(static_cast<uint32_t>(PictureContent(3, front).size()));
  const struct {
    const char* what;
    Bytes tag;
    const Bytes* expected;  // null: no range
  } cases[] = {
      {"2.3, other before front", Tag(3, {Frame(3, "APIC", PictureContent(0, other)), Frame(3, "APIC", PictureContent(3, front))}), &front},
      {"2.3, other and back", Tag(3, {Frame(3, "APIC", PictureContent(4, back)), Frame(3, "APIC", PictureContent(0, other))}), &other},
      {"2.3, back only", Tag(3, {Frame(3, "APIC", PictureContent(4, back, "image/png", "a description"))}), &back},
      {"2.3, an empty front before the front", Tag(3, {Frame(3, "APIC", PictureContent(3, {})), Frame(3, "APIC", PictureContent(0, other)), Frame(3, "APIC", PictureContent(3, front))}), &front},
      {"2.4, data length indicator", Tag(4, {Frame(4, "APIC", Cat({dataLength, PictureContent(3, front)}), 0x0001)}), &front},
      {"2.4, unsynchronised frame", Tag(4, {Frame(4, "APIC", PictureContent(3, front), 0x0002)}), nullptr},
      {"2.3, compressed frame", Tag(3, {Frame(3, "APIC", Cat({id3test::Be32(99), PictureContent(3, front)}), 0x0080)}), nullptr},
      {"2.2", Tag(2, {Frame(2, "PIC", Cat({{0}, id3test::Text("PNG"), {3, 'd', 0}, front}))}), &front},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const Bytes file = Cat({c.tag, Audio()});
    const Parsed p = ParseBytes(dir, "art.mp3", file);
    ASSERT_TRUE(p.result);
    if (!c.expected) {
      EXPECT_EQ(p.music().albumArtSize, 0u);
      EXPECT_EQ(p.music().albumArtStart, 0u);
      continue;
    }
    EXPECT_EQ(p.file.usage, USAGE_ID3_PICTURE);
    EXPECT_EQ(p.music().albumArtSize, c.expected->size());
    EXPECT_EQ(Slice(file, p.music().albumArtStart, p.music().albumArtSize), *c.expected);
  }
}

TEST(Mp3Parse, TextEncodings) {
  ExpectedErrors provoked({"Invalid UTF-8 string <", "Assertion failure <(look_ahead_len > 0)", "Encoding Unknown!!!"});
  const struct {
    const char* locale;
    Bytes content;
    const char* title;
    const char* error;  // the log line of a text that is dropped
  } cases[] = {
      {"", TextContent("caf\xe9"), "caf\xc3\xa9", nullptr},                                    // Latin-1
      {"ru", TextContent("\xd0\x9c\xd0\xb8\xd1\x80"), "\xd0\x9c\xd0\xb8\xd1\x80", nullptr},  // UTF-8 as it is
      {"ru", TextContent("\xcc\xe8\xf0"), "", "Invalid UTF-8 string"},                   // code page 1251
      {"ja", TextContent("caf\xe9"), "caf\xc3\xa9", nullptr},
      {"", TextContent("caf\xc3\xa9", 3), "caf\xc3\xa9", nullptr},  // UTF-8
      {"", TextContent("bad \xff", 3), "", "Invalid UTF-8 string"},
      {"", id3test::Utf16Content(u"Caf\u00e9"), "Caf\xc3\xa9", nullptr},
      {"", Bytes{1, 0xFE, 0xFF, 0, 'B', 0, 'E'}, "BE", nullptr},  // big-endian mark
      {"", Bytes{2, 0, 'B', 0, 'E'}, "", "Encoding Unknown!!! (2)"},  // UTF-16BE without mark
      {"", Bytes{7, 'x'}, "", "Encoding Unknown!!! (7)"},
  };
  for (const auto& c : cases) {
    ScopedConfig config;
    config.SetText("EncodingLocale", c.locale);
    TraceCapture capture;
    const Parsed p = ParseTagged(TagV3({Frame(3, "TIT2", c.content)}));
    ASSERT_TRUE(p.result);
    const std::string expected = *c.title ? c.title : "tagged.mp3";  // an empty title takes the file name
    EXPECT_EQ(p.music().name, expected) << c.locale << " " << c.title;
    if (c.error) {
      EXPECT_EQ(capture.Count(c.error), 1u) << c.error;
    }
  }
}

TEST(Mp3Parse, BadFilesAreRefusedWithAReason) {
  ExpectedErrors expected("MP3 error. Not tag found: ");
  const Bytes audio = Audio();
  const Bytes frames = Slice(audio, 0, 1000);
  const struct {
    const char* what;
    Bytes bytes;
    XFileErrorReason reason;
  } cases[] = {
      {"empty", {}, ERROR_REASON_INVALID_MP3},
      {"garbage", Bytes(5000, 0x5A), ERROR_REASON_INVALID_MP3},
      {"a tag and no audio", Tag(3, {T3("TIT2", "x")}), ERROR_REASON_INVALID_MP3},
      {"tag size past the end", Cat({Tag(3, {T3("TIT2", "x")}, 0, 0, 0x0FFFFFFF), audio}), ERROR_REASON_INVALID_MP3},
      {"frame size past the tag", Cat({Tag(3, {Bytes{'T', 'I', 'T', '2', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0}}), audio}),
       ERROR_REASON_NONE},
      {"under a second of audio", frames, ERROR_REASON_NO_MUSIC},
      {"a second tag of 100 KB and no audio",
       Cat({Tag(3, {T3("TIT2", "x")}), Tag(3, {}, 0, 100000), Bytes(5000, 0x5A)}), ERROR_REASON_INVALID_MP3},
      {"sync bytes only", Bytes(3000, 0xFF), ERROR_REASON_INVALID_MP3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    TraceCapture capture;
    const Parsed p = ParseBytes(dir, "bad.mp3", c.bytes);
    EXPECT_EQ(p.reason, c.reason);
    EXPECT_EQ(p.result, c.reason == ERROR_REASON_NONE);
    EXPECT_TRUE(p.music().parsed);
  }
}
