// The generated service, locker and rights classes: exact bytes, enum values
// refused on input, defaults, default-instance links, required-field
// closure across files, storage reuse, merging and swapping.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "korvane/wyreform/io/coded_stream.h"
#include "messages/clientanalytics.pb.h"
#include "messages/download.pb.h"
#include "messages/locker.pb.h"
#include "messages/uits.pb.h"
#include "messages/upload.pb.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/Hex.h"

namespace {

using namespace wireless_pellis_zephrin;
using korvane::wyreform::Message;

// Made during static initialisation, possibly before this file's schema has
// registered: its shared default strings must already be in place.
const TransactionId kEarlyTransaction;

// Each case builds its message behind a unique_ptr and gives the expected bytes in spaced hex. The
// loop checks ByteSize against the expected length and compares the exact serialised bytes.
TEST(ServiceMessagesTest, BuiltMessagesWriteExactBytes) {
  struct Case {
    const char* what;
    std::function<void(std::unique_ptr<Message>*)> build;
    const char* bytes;
  };
  const Case cases[] = {
      {"envelope in number order, policy declared after 7 and 8",
       [](std::unique_ptr<Message>* out) {
         // Fields come out by number, not in setter order. 08 05 is the type, then come two
         // sub-messages under numbers 6 and 7, each holding 10 01, which is field 2 set to true.
         auto* m = new UploadResponse;
         m->mutable_getjobs_response()->set_get_tracks_success(true);
         m->mutable_policy()->set_abort(true);
         m->set_response_type(UploadResponse::GETJOBS_RESPONSE);
         out->reset(m);
       },
       "08 05 32 02 10 01 3a 02 10 01"},
      {"present default priority takes ten value bytes",
       [](std::unique_ptr<Message>* out) {
         auto* m = new OverrideConfigValue;
         // 18 is field 3 as a varint, and the ten bytes ff ... 01 encode -1 sign-extended to 64
         // bits. A set field is written even when it holds its default.
         m->set_priority(OverrideConfigValue::DEFAULT_PRIORITY);
         out->reset(m);
       },
       "18 ff ff ff ff ff ff ff ff ff 01"},
      {"export request", [](std::unique_ptr<Message>* out) {
         auto* m = new GetTracksToExportRequest;
         m->set_client_id("abc");
         // An empty string that was set is still written, as 1a 00.
         m->set_continuation_token("");
         out->reset(m);
       },
       "12 03 61 62 63 1a 00"},
      {"non-empty string default still written when present",
       [](std::unique_ptr<Message>* out) {
         auto* m = new TransactionId;
         // Version "1", equal to its default, is written first because it is field 1 (0a 01 31),
         // followed by id as field 2 (12 01 78).
         m->set_id("x");
         m->set_version("1");
         out->reset(m);
       },
       "0a 01 31 12 01 78"},
      {"playlist fields by number", [](std::unique_ptr<Message>* out) {
         auto* m = new Playlist;
         // Name is field 6 (0x32 is 6 << 3 | 2), so client_id, field 2, comes before it.
         m->set_name("n");
         m->set_client_id("c1");
         out->reset(m);
       },
       "12 02 63 31 32 01 6e"},
      {"two-byte tags", [](std::unique_ptr<Message>* out) {
         auto* m = new PlaylistEntry;
         // 82 01 is 130, field 16 with wire type 2, and 8a 01 is field 17. Numbers from 16 upward
         // need two key bytes.
         m->set_string_position("b");
         m->set_place_before_entry_id("a");
         m->set_absolute_position(-1);
         out->reset(m);
       },
       "10 ff ff ff ff ff ff ff ff ff 01 82 01 01 61 8a 01 01 62"},
      {"track: rating, double, extras", [](std::unique_ptr<Message>* out) {
         auto* m = new Track;
         // f8 01 is field 31 with rating 1, and d9 02 is field 43 holding the double 0.5 in eight
         // little-endian bytes. da 04 is field 75 holding four bytes, 20 then c4 d8 02, which is
         // field 4 with the value 44100.
         m->mutable_track_extras()->set_original_sample_rate(44100);
         m->set_sarnoq_id_confidence(0.5);
         m->set_rating(Track::NOT_RATED);
         out->reset(m);
       },
       "f8 01 01 d9 02 00 00 00 00 00 00 e0 3f da 04 04 20 c4 d8 02"},
      {"repeated strings between singular fields", [](std::unique_ptr<Message>* out) {
         auto* m = new MutateResponse;
         // Repeated elements are written together, in add order, after the lower-numbered id,
         // however the calls interleave.
         m->add_child_id("a");
         m->set_id("x");
         m->add_child_id("b");
         out->reset(m);
       },
       "12 01 78 1a 01 61 1a 01 62"},
      {"analytics batch", [](std::unique_ptr<Message>* out) {
         auto* m = new wireless_pellis_quilm_quilmlog::LogRequest;
         m->set_log_source(wireless_pellis_quilm_quilmlog::LogRequest::STORE);
         // mutable_client_info alone marks the empty sub-message present (0a 00), and log source
         // STORE is written as 10 00, value 0.
         m->mutable_client_info();
         out->reset(m);
       },
       "0a 00 10 00"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Message> message;
    c.build(&message);
    // Unhex turns the spaced hex back into bytes, so its length is the expected size.
    EXPECT_EQ(message->ByteSize(), static_cast<int>(Unhex(c.bytes).size())) << c.what;
    EXPECT_EQ(Hex(message->SerializePartialAsString(), " "), c.bytes) << c.what;
  }
}

// Each case parses its input partially, then compares the re-serialised bytes and the
// initialisation state. Enum numbers a class refuses, and fields it cannot read, are kept as
// unknown fields and written after the known ones.
TEST(ServiceMessagesTest, ParsedMessagesKeepWhatTheyDoNotTake) {
  struct Case {
    const char* what;
    std::function<Message*()> make;
    const char* input;
    const char* output;
    bool initialised;
  };
  // In the required-enum case, the refused 08 02 moves behind the accepted 12 02 41 42 and leaves
  // the required field unset. Packed input is written back unpacked: from 0a 03 01 03 02, the
  // accepted 1 and 2 come out as 08 01 08 02 and the refused 3 as 08 03. A varint 7 read into a
  // bool is written back as 1.
  const Case cases[] = {
      {"auth status outside its enum", [] { return new UploadResponse; }, "58 14", "58 14", true},
      {"negative response type", [] { return new UploadResponse; },
       "08 ff ff ff ff ff ff ff ff ff 01", "08 ff ff ff ff ff ff ff ff ff 01", true},
      {"fingerprint algorithm 2", [] { return new ClientFpChallenge; }, "08 02", "08 02", true},
      {"required enum refused", [] { return new AssetId; }, "08 02 12 02 41 42",
       "12 02 41 42 08 02", false},
      {"required field with the wrong wire type", [] { return new ResponseStatus; }, "0a 00", "0a 00",
       false},
      {"status outside 1 to 5", [] { return new GetTracksToExportResponse; }, "08 07", "08 07", false},
      {"unpacked repeated enum", [] { return new BatchMutateTracksResponse; }, "08 01 08 03 08 02",
       "08 01 08 02 08 03", true},
      // A refused number of a packed run is kept like an unpacked one.
      {"packed repeated enum", [] { return new BatchMutateTracksResponse; }, "0a 03 01 03 02",
       "08 01 08 02 08 03", true},
      {"packed then single", [] { return new BatchMutateTracksResponse; }, "0a 01 02 08 01",
       "08 02 08 01", true},
      {"number 7 is not a field", [] { return new FlushLockerRequest; }, "08 05 38 01", "08 05 38 01",
       true},
      {"bool from a large varint", [] { return new ArtistSortOrder; }, "10 07", "10 01", true},
      {"explicit false", [] { return new GetPlaylistEntriesRequest; }, "40 00", "40 00", false},
      {"seed type 0 is valid", [] { return new MagicPlaylistSeed; }, "08 00 12 01 78",
       "08 00 12 01 78", true},
      {"image store 1 refused", [] { return new ImageRef; }, "08 01", "08 01", true},
      {"locker notification bytes", [] { return new LockerNotification; }, "08 01 12 02 00 00",
       "08 01 12 02 00 00", true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Message> message(c.make());
    ASSERT_TRUE(message->ParsePartialFromString(Unhex(c.input))) << c.what;
    EXPECT_EQ(Hex(message->SerializePartialAsString(), " "), c.output) << c.what;
    EXPECT_EQ(message->IsInitialized(), c.initialised) << c.what;
  }

  // The refused value 0x14, which is 20, leaves auth_status unset, so the getter falls back to OK.
  UploadResponse response;
  ASSERT_TRUE(response.ParseFromString(Unhex("58 14")));
  EXPECT_FALSE(response.has_auth_status());
  EXPECT_EQ(response.auth_status(), UploadResponse::OK);
  // An explicit false reads as present and false. After Clear, the getter returns the field's
  // default, true.
  GetPlaylistEntriesRequest request;
  ASSERT_TRUE(request.ParsePartialFromString(Unhex("40 00")));
  EXPECT_TRUE(request.has_only_show_available_tracks());
  EXPECT_FALSE(request.only_show_available_tracks());
  request.Clear();
  EXPECT_FALSE(request.has_only_show_available_tracks());
  EXPECT_TRUE(request.only_show_available_tracks());
}

TEST(ServiceMessagesTest, UnsetFieldsReadTheirDefaults) {
  // kEarlyTransaction was built during static initialisation, yet it still reads the default "1"
  // and reports the field unset.
  EXPECT_EQ(kEarlyTransaction.version(), "1");
  EXPECT_FALSE(kEarlyTransaction.has_version());

  UploadResponse response;
  EXPECT_EQ(response.response_type(), UploadResponse::METADATA_RESPONSE);
  EXPECT_EQ(response.auth_status(), UploadResponse_AuthStatus_OK);
  EXPECT_EQ(TracksToUpload().status(), TracksToUpload::FORCE_REUPLOAD);
  EXPECT_EQ(OverrideConfigValue().priority(), OverrideConfigValue::DEFAULT_PRIORITY);
  EXPECT_EQ(GetPlaylistAggregationsRequest().max_results(), 14);
  EXPECT_TRUE(TrackSortOrder().descending());
  EXPECT_TRUE(BatchMutateTracksRequest().notify_fine_grained_updates());
  EXPECT_FALSE(BatchMutatePlaylistsRequest().notify_fine_grained_updates());
  Track track;
  EXPECT_EQ(track.channels(), Track::MONO);
  EXPECT_EQ(track.explicit_type(), Track::EXPLICIT);
  EXPECT_EQ(track.availability_status(), Track::PENDING);
  // Reading defaults writes nothing, so a fresh Track still serialises to zero bytes.
  EXPECT_EQ(track.ByteSize(), 0);
  EXPECT_EQ(wireless_pellis_quilm_quilmlog::ClientInfo().client_type(),
            wireless_pellis_quilm_quilmlog::ClientInfo::UNKNOWN);

  TransactionId transaction;
  *transaction.mutable_version() += "2";
  // mutable_version on an unset field starts from the default "1", so appending gives "12".
  EXPECT_EQ(transaction.version(), "12");
  transaction.Clear();
  EXPECT_FALSE(transaction.has_version());
  EXPECT_EQ(transaction.version(), "1");
  // The shared default instance still reads "1", which shows the append changed only this
  // message's own string.
  EXPECT_EQ(TransactionId::default_instance().version(), "1");
}

// Unset sub-message getters return the sub-type's shared default instance, including through a
// chain of two getters and across files.
TEST(ServiceMessagesTest, DefaultInstancesPointAtTheirSubMessageDefaults) {
  EXPECT_EQ(&TrackSample::default_instance().track(), &Track::default_instance());
  EXPECT_EQ(&Track::default_instance().uits_metadata(), &UitsMetadata::default_instance());
  EXPECT_EQ(&PlaylistEntry::default_instance().track(), &Track::default_instance());
  EXPECT_EQ(&UploadResponse::default_instance().clientstate_response().override_config(),
            &OverrideConfigValueCollection::default_instance());
  EXPECT_EQ(&wireless_pellis_quilm_quilmlog::LogRequest::default_instance().client_info(),
            &wireless_pellis_quilm_quilmlog::ClientInfo::default_instance());
  UploadResponse fresh;
  // Reading an unset sub-message does not mark it present.
  EXPECT_EQ(&fresh.clientstate_response(), &ClientStateResponse::default_instance());
  EXPECT_FALSE(fresh.has_clientstate_response());
}

// IsInitialized descends through sub-messages and repeated elements, including into types declared
// in other files.
TEST(ServiceMessagesTest, RequiredFieldsAreFoundAcrossFiles) {
  UploadPlaylistRequest playlists;
  playlists.mutable_upload_operation()->set_operation(UploadOperation::OPERATION_CREATE);
  playlists.set_uploader_id("u");
  playlists.add_playlist();
  EXPECT_TRUE(playlists.IsInitialized());

  UploadPlaylistEntryRequest entries;
  entries.mutable_upload_operation()->set_operation(UploadOperation::OPERATION_DELETE);
  entries.set_uploader_id("u");
  AudioRef* audio = entries.add_playlist_entry()->mutable_track()->add_audio_ref();
  // The new AudioRef needs both ref and store before the request counts as initialised.
  EXPECT_FALSE(entries.IsInitialized());
  audio->set_ref("r");
  EXPECT_FALSE(entries.IsInitialized());
  audio->set_store(AudioRef::MORAVEL);
  EXPECT_TRUE(entries.IsInitialized());

  UploadMetadataRequest metadata;
  metadata.set_uploader_id("u");
  AdditionalMetadata* extra = metadata.add_track()->mutable_track_extras()->add_additional_metadata();
  extra->set_tag_name("t");
  EXPECT_FALSE(metadata.IsInitialized());
  extra->set_value("v");
  EXPECT_TRUE(metadata.IsInitialized());
  // Touching uits_metadata makes it present while its required fields are still unset, so the
  // request is uninitialised again.
  metadata.mutable_track(0)->mutable_uits_metadata()->set_nonce("n");
  EXPECT_FALSE(metadata.IsInitialized());

  UploadResponse response;
  response.mutable_getjobs_response();
  EXPECT_FALSE(response.IsInitialized());
  response.mutable_getjobs_response()->set_get_tracks_success(false);
  // An explicit false satisfies the required field, and an empty policy adds no requirement.
  response.mutable_policy();
  EXPECT_TRUE(response.IsInitialized());
  // 3a 00 is an empty sub-message under field 7, the getjobs response, with its required flag
  // missing.
  const std::string partial = Unhex("3a 00");
  UploadResponse parsed;
  // ExpectedErrors receives the text that the failing parse below should report, which names the
  // missing field by its path.
  ExpectedErrors expected("because it is missing required fields: getjobs_response.get_tracks_success");
  EXPECT_FALSE(parsed.ParseFromString(partial));
  // The failed full parse still leaves what it read in the message.
  EXPECT_TRUE(parsed.has_getjobs_response());

  GetTracksRequest tracks;
  tracks.set_ostrel_id(1);
  tracks.add_sort_order();
  tracks.mutable_restriction_set()->add_sub_set()->add_restriction()->set_value("v");
  // A restriction with only its value set still leaves the request uninitialised.
  EXPECT_FALSE(tracks.IsInitialized());
}

// A parse into a cleared message walks the result for missing required
// fields only when a message it read ended without one: such gaps, at any
// depth and in a message reused from an earlier parse, must still fail,
// and a message completed by a later occurrence of its field must pass.
TEST(ServiceMessagesTest, EveryParseFindsMissingRequiredFieldsAtAnyDepth) {
  // Builds a metadata request whose uploader id, one level down, and additional-metadata value,
  // deeper inside a track, can each be left out.
  auto request = [](bool uploader, bool value) {
    UploadMetadataRequest metadata;
    if (uploader) metadata.set_uploader_id("u");
    AdditionalMetadata* extra = metadata.add_track()->mutable_track_extras()->add_additional_metadata();
    extra->set_tag_name("t");
    if (value) extra->set_value("v");
    return metadata;
  };
  // Wraps metadata, optionally with the top-level number, and serialises it partially so that
  // incomplete messages still produce bytes.
  auto internal = [](bool ostrelid, const UploadMetadataRequest& metadata) {
    UploadMetadataInternalRequest message;
    if (ostrelid) message.set_ostrelid(1);
    *message.mutable_request() = metadata;
    return message.SerializePartialAsString();
  };
  UploadMetadataRequest uploaderOnly;
  uploaderOnly.set_uploader_id("u");
  // Each half lacks a field the other has; together they are whole.
  const std::string firstHalf = internal(true, request(false, true));
  // secondHalf holds no track at all, so on its own it misses only the top-level number.
  const std::string secondHalf = internal(false, uploaderOnly);
  struct Case {
    const char* what;
    std::string bytes;
    bool whole;
  };
  const Case cases[] = {
      {"whole", internal(true, request(true, true)), true},
      {"value missing three levels down", internal(true, request(true, false)), false},
      {"uploader missing one level down", internal(true, request(false, true)), false},
      {"top-level number missing", internal(false, request(true, true)), false},
      {"completed by the field's second occurrence", firstHalf + secondHalf, true},
      {"second occurrence alone", secondHalf, false},
  };
  ExpectedErrors expected("because it is missing required fields: ");
  UploadMetadataInternalRequest reused;
  for (const Case& c : cases) {
    UploadMetadataInternalRequest fresh;
    // A fresh object and an object reused after a whole parse must agree on every case.
    EXPECT_EQ(fresh.ParseFromString(c.bytes), c.whole) << c.what;
    EXPECT_EQ(fresh.IsInitialized(), c.whole) << c.what;
    // After the whole message, so that the cleared objects it leaves are reused.
    EXPECT_EQ(reused.ParseFromString(c.bytes), c.whole) << c.what;
    // This parse succeeds every time, so a failing case above leaves no gap that carries over into
    // the next one.
    ASSERT_TRUE(reused.ParseFromString(cases[0].bytes)) << c.what;
  }

  // A merge keeps what the message held: a gap there fails a whole input.
  UploadMetadataInternalRequest merged;
  ASSERT_TRUE(merged.ParsePartialFromString(internal(true, request(true, false))));
  // On their own these bytes are whole: the top-level number and uploader id are set, and there
  // are no tracks.
  const std::string whole = internal(true, uploaderOnly);
  korvane::wyreform::io::CodedInputStream input(reinterpret_cast<const korvane::wyreform::uint8*>(whole.data()),
                                                static_cast<int>(whole.size()));
  EXPECT_FALSE(merged.MergeFromCodedStream(&input));
}

TEST(ServiceMessagesTest, RestrictionTreesParseToTheRecursionLimit) {
  // chain(levels) serialises a root with levels - 1 nested sub-sets, each the only child of the
  // one above it.
  auto chain = [](int levels) {
    TrackSearchRestrictionSet root;
    TrackSearchRestrictionSet* set = &root;
    for (int level = 1; level < levels; ++level) set = set->add_sub_set();
    return root.SerializeAsString();
  };
  TrackSearchRestrictionSet parsed;
  // The outermost set is the message itself; 64 nested levels are allowed.
  EXPECT_TRUE(parsed.ParseFromString(chain(65)));
  // One more level exceeds the limit, and the whole parse fails.
  EXPECT_FALSE(parsed.ParseFromString(chain(66)));
}

TEST(ServiceMessagesTest, ClearKeepsStorageAndParsingReusesIt) {
  ChallengeInfo challenge;
  // Keeps the address of the first candidate string for comparison after Clear.
  std::string* first = challenge.add_candidates();
  challenge.add_candidates("two");
  EnhancedChallenge* enhanced = challenge.mutable_enhanced_challenge();
  enhanced->set_random_seed("s");
  challenge.set_client_track_id("c");
  challenge.Clear();
  EXPECT_EQ(challenge.candidates_size(), 0);
  EXPECT_FALSE(challenge.has_enhanced_challenge());
  EXPECT_FALSE(challenge.has_client_track_id());
  // Clear keeps the repeated field's element objects, so the next add hands back the same string.
  EXPECT_EQ(challenge.add_candidates(), first);
  EXPECT_EQ(challenge.mutable_enhanced_challenge(), enhanced);
  // The kept sub-message object has itself been cleared.
  EXPECT_FALSE(enhanced->has_random_seed());

  GetTracksToExportResponse page;
  // Two track infos are parsed, and the second parse below reuses their objects.
  ASSERT_TRUE(page.ParseFromString(Unhex("08 01 12 02 08 01 12 02 08 02")));
  const DownloadTrackInfo* kept = &page.download_track_info(1);
  ASSERT_TRUE(page.ParseFromString(Unhex("08 01 12 00 12 02 30 05")));
  // The second element keeps its address, holds track number 5 from field 6 (30 05), and carries
  // nothing over from the first parse.
  EXPECT_EQ(&page.download_track_info(1), kept);
  EXPECT_EQ(page.download_track_info(1).track_number(), 5);
  EXPECT_FALSE(page.download_track_info(1).has_id());
}

TEST(ServiceMessagesTest, MergeCopyAndSwap) {
  ChallengeInfo target;
  target.add_candidates("a");
  target.mutable_client_fp_challenge();
  ChallengeInfo source;
  source.add_candidates("b");
  source.add_candidates("c");
  source.set_challenge_user_id("");
  source.mutable_enhanced_challenge()->set_hash_algorithm(EnhancedChallenge::MD5);
  source.set_start_millis(-5);
  // The parsed bytes, 08 02 and 78 01 (field 15, value 1), become the source sub-message's content
  // and are merged into the target intact.
  ASSERT_TRUE(source.mutable_enhanced_challenge()->ParsePartialFromString(Unhex("08 02 78 01")));
  // Repeated elements are appended after the target's own. Set scalars and the empty string are
  // copied along with their presence, and the target's own sub-message stays.
  target.MergeFrom(source);
  ASSERT_EQ(target.candidates_size(), 3);
  EXPECT_EQ(target.candidates(2), "c");
  EXPECT_TRUE(target.has_challenge_user_id());
  EXPECT_TRUE(target.has_client_fp_challenge());
  EXPECT_EQ(target.start_millis(), -5);
  EXPECT_EQ(Hex(target.enhanced_challenge().SerializeAsString(), " "), "08 02 78 01");

  // An enum value outside its enum set through the setter is copied as is.
  UploadResponse odd;
  // A number outside the enum is stored through the setter without being checked.
  odd.set_auth_status(static_cast<UploadResponse_AuthStatus>(99));
  UploadResponse copy;
  copy.CopyFrom(odd);
  EXPECT_EQ(copy.auth_status(), 99);
  // Copying a message onto itself leaves its value unchanged.
  copy.CopyFrom(copy);
  EXPECT_EQ(copy.auth_status(), 99);

  DownloadTrackInfo left, right;
  left.set_total_disc_count(2);
  // 0a 01 69 is field 1 holding one byte, then 78 05 is field 15 with the value 5.
  ASSERT_TRUE(right.ParseFromString(Unhex("0a 01 69 78 05")));
  // ByteSize caches each message's size, 2 and 5 bytes, before the swap.
  left.ByteSize();
  right.ByteSize();
  left.Swap(&right);
  // Swap exchanges the cached sizes along with the contents.
  EXPECT_EQ(left.GetCachedSize(), 5);
  EXPECT_EQ(right.GetCachedSize(), 2);
  EXPECT_TRUE(right.has_total_disc_count());
  EXPECT_EQ(Hex(left.SerializeAsString(), " "), "0a 01 69 78 05");
  // 48 02 is field 9 with the value 2.
  EXPECT_EQ(Hex(right.SerializeAsString(), " "), "48 02");
}

// MergeFrom with the message itself as source stops the process with a CHECK failure. Each pattern
// also expects the message to name the class's generated source file.
TEST(ServiceMessagesDeathTest, MergingIntoItselfIsFatal) {
  SignedChallengeInfo challenge;
  EXPECT_DEATH(challenge.MergeFrom(challenge), "upload.*CHECK failed: \\(&from\\) != \\(this\\): ");
  Track track;
  EXPECT_DEATH(track.MergeFrom(track), "locker.*CHECK failed: \\(&from\\) != \\(this\\): ");
}

}  // namespace
