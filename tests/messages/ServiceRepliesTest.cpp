// Reading the service's replies and writing the requests: exact bytes of the
// requests the client builds, replies with required fields missing (refused,
// with the missing paths logged by the runtime), and truncated or random
// bodies, which must be refused without harm.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvane/wyreform/stubs/common.h"
#include "messages/clientanalytics.pb.h"
#include "messages/download.pb.h"
#include "messages/locker.pb.h"
#include "messages/uits.pb.h"
#include "messages/upload.pb.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/Hex.h"
#include "tests/support/WyreformLogCapture.h"

namespace {

using namespace wireless_pellis_zephrin;
using korvane::wyreform::Message;

// Wraps the parse so each test passes a std::string; the size is cast to int, which holds for the
// short bodies used here.
bool ParseArray(Message* message, const std::string& bytes) {
  return message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(ServiceRepliesTest, RequestsWriteExactBytes) {
  // Each case builds a request on the heap and gives the hex it must serialize to; the raw pointer
  // is taken over by a unique_ptr in the loop.
  struct Case {
    const char* what;
    std::function<Message*()> build;
    const char* bytes;
  };
  const Case cases[] = {
      {"export request with a client id",
       [] {
         auto* m = new GetTracksToExportRequest;
         m->set_client_id("abc");
         return m;
       },
       "12 03 61 62 63"},
      {"export type present at its default value",
       [] {
         auto* m = new GetTracksToExportRequest;
         m->set_export_type(GetTracksToExportRequest::ALL);
         return m;
       },
       "20 01"},
      {"track with a client id",
       [] {
         auto* m = new Track;
         m->set_client_id("abc");
         return m;
       },
       "12 03 61 62 63"},
      {"entry to add",
       [] {
         auto* m = new PlaylistEntry;
         m->set_client_id("1-2");
         m->set_track_id("t");
         m->set_absolute_position(1);
         m->set_playlist_id("p");
         return m;
       },
       "0a 01 70 10 01 22 01 74 32 03 31 2d 32"},
      {"entry with an empty track",
       [] {
         // Asking for the mutable sub-message is enough to make it present, so an empty track
         // still yields bytes.
         auto* m = new PlaylistEntry;
         m->mutable_track();
         return m;
       },
       "7a 00"},
      {"playlist deleted false", [] {
         auto* m = new Playlist;
         // Setting the flag to false still writes the field, so presence rather than value decides
         // what goes out.
         m->set_deleted(false);
         return m;
       },
       "28 00"},
      {"metadata request: tracks then uploader",
       [] {
         auto* m = new UploadMetadataRequest;
         m->set_uploader_id("u");
         // Two tracks are added; the second is left empty and must still be written.
         m->add_track()->set_client_id("a");
         m->add_track();
         return m;
       },
       "0a 03 12 01 61 0a 00 12 01 75"},
      {"analytics batch as sent",
       [] {
         // The three parts are set in an order of their own; the expected bytes fix the order in
         // which they are written.
         auto* m = new wireless_pellis_quilm_quilmlog::LogRequest;
         m->add_log_event();
         m->set_log_source(wireless_pellis_quilm_quilmlog::LogRequest::MUSIC);
         m->mutable_client_info()->set_client_type(wireless_pellis_quilm_quilmlog::ClientInfo::DESKTOP_APP);
         return m;
       },
       "0a 02 08 02 10 01 1a 00"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Message> message(c.build());
    // The partial form writes whatever is set without checking required fields, so requests built
    // only in part can still be compared.
    const std::string bytes = message->SerializePartialAsString();
    // The reported size must agree with the bytes actually written.
    EXPECT_EQ(message->ByteSize(), static_cast<int>(bytes.size())) << c.what;
    EXPECT_EQ(Hex(bytes, " "), c.bytes) << c.what;
  }
}

TEST(ServiceRepliesTest, RepliesMissingRequiredFieldsAreRefusedAndNamed) {
  // The envelope is built with gaps: the sample response has no response_code, getjobs has no
  // get_tracks_success, and the second job has only a client id.
  UploadResponse sent;
  sent.set_response_type(UploadResponse::GETJOBS_RESPONSE);
  GetJobsResponse* jobs = sent.mutable_getjobs_response();
  TracksToUpload* first = jobs->add_tracks_to_upload();
  first->set_client_id("c");
  first->set_server_id("s");
  first->set_status(TracksToUpload::UPLOAD_REQUESTED);
  jobs->add_tracks_to_upload()->set_client_id("d");
  sent.mutable_sample_response()->add_track_sample_response()->set_client_track_id("x");

  struct Case {
    const char* what;
    std::function<Message*()> make;
    std::string bytes;
    const char* type;
    const char* paths;
  };
  const Case cases[] = {
      {"envelope", [] { return new UploadResponse; }, sent.SerializePartialAsString(),
       "wireless_pellis_zephrin.UploadResponse",
       "sample_response.track_sample_response[0].response_code, "
       "getjobs_response.get_tracks_success, getjobs_response.tracks_to_upload[1].server_id, "
       "getjobs_response.tracks_to_upload[1].status"},
      {"export page without status", [] { return new GetTracksToExportResponse; }, Unhex("12 02 08 01"),
       "wireless_pellis_zephrin.GetTracksToExportResponse", "status"},
      {"export page with an unknown status", [] { return new GetTracksToExportResponse; },
       Unhex("08 07"), "wireless_pellis_zephrin.GetTracksToExportResponse", "status"},
  };
  // Declares the required-fields message as expected while the cases below run.
  ExpectedErrors expected("because it is missing required fields: ");
  for (const Case& c : cases) {
    std::unique_ptr<Message> message(c.make());
    // A capture opened per case, so Text() is compared with the log of this one parse.
    WyreformLogCapture log;
    EXPECT_FALSE(ParseArray(message.get(), c.bytes)) << c.what;
    // The missing paths are joined with ", " and use [index] for repeated entries; in this
    // envelope the sample_response path comes before the getjobs paths.
    EXPECT_EQ(WyreformLogCapture::Text(), std::to_string(korvane::wyreform::LOGLEVEL_ERROR) +
                                              " Can't parse message of type \"" + c.type +
                                              "\" because it is missing required fields: " + c.paths + "\n")
        << c.what;
    // What was read stays in place.
    EXPECT_EQ(message->SerializePartialAsString(), c.bytes) << c.what;
  }

  // A refused parse still keeps what it read: the response type, both jobs and the first job's
  // status are all readable afterwards.
  UploadResponse parsed;
  WyreformLogCapture log;
  EXPECT_FALSE(ParseArray(&parsed, sent.SerializePartialAsString()));
  EXPECT_EQ(parsed.response_type(), UploadResponse::GETJOBS_RESPONSE);
  ASSERT_EQ(parsed.getjobs_response().tracks_to_upload_size(), 2);
  EXPECT_EQ(parsed.getjobs_response().tracks_to_upload(0).status(), TracksToUpload::UPLOAD_REQUESTED);

  // A page carrying only its status parses, with no tracks and no continuation token.
  GetTracksToExportResponse last_page;
  EXPECT_TRUE(ParseArray(&last_page, Unhex("08 01")));
  EXPECT_EQ(last_page.download_track_info_size(), 0);
  EXPECT_FALSE(last_page.has_continuation_token());
}

// Replies as the service sends them, with every kind of field filled.
std::vector<std::pair<std::string, std::function<Message*()>>> GoldenReplies() {
  // Each entry pairs the serialized reply with a factory for the type it is parsed into.
  std::vector<std::pair<std::string, std::function<Message*()>>> replies;
  // The cast makes the lambda return Message*, matching the std::function in the pairs.
  auto make_upload = [] { return static_cast<Message*>(new UploadResponse); };

  UploadResponse auth;
  auth.set_response_type(UploadResponse::AUTH_RESPONSE);
  auth.set_auth_status(UploadResponse::MAX_LIMIT_REACHED);
  auth.set_auth_error(false);
  auth.mutable_upauth_response();
  ClientPolicy* policy = auth.mutable_policy();
  policy->set_pause_uploads(true);
  policy->set_retry_in_minutes(15);
  policy->set_bandwidth_cap_kbps(-1);
  policy->set_analytics_url("http://127.0.0.1/log");
  policy->set_enable_m4p(true);
  replies.emplace_back(auth.SerializeAsString(), make_upload);

  UploadResponse state;
  state.set_response_type(UploadResponse::CLIENT_STATE_RESPONSE);
  ClientStateResponse* client_state = state.mutable_clientstate_response();
  client_state->mutable_override_config()->add_value();
  client_state->mutable_override_config()->add_value();
  // The state and metadata replies use the partial form and leave parts unset, so parsing them
  // back may be refused; the truncation test allows for this.
  replies.emplace_back(state.SerializePartialAsString(), make_upload);

  UploadResponse metadata;
  metadata.set_response_type(UploadResponse::METADATA_RESPONSE);
  UploadMetadataResponse* meta = metadata.mutable_metadata_response();
  meta->add_upload_id("up-1");
  TrackSampleResponse* sample = meta->add_track_sample_response();
  sample->set_client_track_id("c1");
  sample->set_response_code(TrackSampleResponse::UPLOAD_REQUESTED);
  sample->set_server_track_id("s1");
  SignedChallengeInfo* signed_info = meta->add_signed_challenge_info();
  ChallengeInfo* challenge = signed_info->mutable_challenge_info();
  challenge->set_client_track_id("c1");
  challenge->add_candidates("k");
  challenge->set_start_millis(1000);
  challenge->mutable_enhanced_challenge()->set_random_seed("seed");
  challenge->mutable_client_fp_challenge();
  signed_info->set_signature("sig");
  replies.emplace_back(metadata.SerializePartialAsString(), make_upload);

  UploadResponse jobs;
  jobs.set_response_type(UploadResponse::GETJOBS_RESPONSE);
  jobs.mutable_getjobs_response()->set_get_tracks_success(true);
  TracksToUpload* job = jobs.mutable_getjobs_response()->add_tracks_to_upload();
  job->set_client_id("c");
  job->set_server_id("s");
  job->set_status(TracksToUpload::FORCE_REUPLOAD);
  replies.emplace_back(jobs.SerializeAsString(), make_upload);

  GetTracksToExportResponse page;
  page.set_status(GetTracksToExportResponse::OK);
  page.set_continuation_token("next");
  // A value above 2^32, so the 64-bit field needs more than four bytes of payload.
  page.set_updated_min(1234567890123LL);
  for (int i = 0; i < 3; ++i) {
    DownloadTrackInfo* info = page.add_download_track_info();
    info->set_id("id" + std::to_string(i));
    info->set_title("Title");
    info->set_album("Album");
    info->set_artist("Artist");
    info->set_track_number(i + 1);
    info->set_track_size(4000000 + i);
  }
  replies.emplace_back(page.SerializeAsString(),
                       [] { return static_cast<Message*>(new GetTracksToExportResponse); });
  return replies;
}

TEST(ServiceRepliesTest, TruncatedAndRandomRepliesAreRefusedSafely) {
  // Whatever the runtime logs about random bytes is allowed.
  ExpectedErrors anyError("");
  WyreformLogCapture quiet;
  // For each golden reply, the full body is checked first and then every shorter prefix is parsed
  // into the same message.
  for (const auto& reply : GoldenReplies()) {
    std::unique_ptr<Message> message(reply.second());
    // Either the parse succeeds, or it fails only because the reply lacks required fields.
    EXPECT_TRUE(ParseArray(message.get(), reply.first) || !message->IsInitialized());
    // Serializing again must give back exactly the bytes that were read, even when the parse was
    // refused.
    EXPECT_EQ(message->SerializePartialAsString(), reply.first);
    // Lengths run from 0 to size minus 1, so every proper prefix is tried, including the empty
    // one.
    for (size_t length = 0; length < reply.first.size(); ++length) {
      const std::string prefix = reply.first.substr(0, length);
      if (ParseArray(message.get(), prefix)) {
        // A prefix that parses is one that ends between fields.
        EXPECT_EQ(message->SerializePartialAsString().size(), prefix.size());
      }
    }
  }

  // Fixed seed: a failure is reproducible.
  std::mt19937 random(20260101);
  const std::vector<std::pair<std::string, std::function<Message*()>>> golden = GoldenReplies();
  // Each body is tried against five unrelated types, so bytes meant for one type are also fed to
  // the others.
  std::vector<std::function<Message*()>> makers = {
      [] { return static_cast<Message*>(new UploadResponse); },
      [] { return static_cast<Message*>(new GetTracksToExportResponse); },
      [] { return static_cast<Message*>(new TrackSearchRestrictionSet); },
      [] { return static_cast<Message*>(new Track); },
      [] { return static_cast<Message*>(new Uits); }};
  // Even rounds use fully random bodies; odd rounds use a golden reply with a few bytes
  // overwritten.
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    if (round % 2 == 0) {
      // The length is 0 to 95 bytes, so empty bodies are included.
      bytes.resize(random() % 96);
      for (char& c : bytes) c = static_cast<char>(random());
    } else {
      bytes = golden[random() % golden.size()].first;
      // One to four positions are overwritten, and the same position can be hit twice; golden
      // replies are never empty, so taking the remainder by size is defined.
      for (int flips = 1 + random() % 4; flips > 0; --flips) {
        bytes[random() % bytes.size()] = static_cast<char>(random());
      }
    }
    for (const auto& make : makers) {
      std::unique_ptr<Message> message(make());
      if (ParseArray(message.get(), bytes)) {
        // A parse that reports success must leave every required field set.
        EXPECT_TRUE(message->IsInitialized());
      }
      // The results are discarded: these calls only have to complete on whatever state a failed or
      // successful parse left behind.
      message->ByteSize();
      message->SerializePartialAsString();
    }
  }
}

}  // namespace
