/*
 * Compares the reflection-driven merge, copy, clear, initialization check and unknown-field
 * discard of ReflectionOps with generated code, for every compiled-in message type. It then pins
 * down their behaviour on hand-built messages. Random contents come from the shared Filler with a
 * fixed seed, so a failure repeats. Misuse must kill the process with the exact CHECK text:
 * merging a message into itself, mixing types, or requiring initialization of an incomplete
 * message. The death tests match that text literally through Literal.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/reflection_ops.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "messages/locker.pb.h"
#include "messages/upload.pb.h"
#include "tests/reflection/MessageFill.h"

namespace {

using korvane::wyreform::Descriptor;
using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using korvane::wyreform::internal::ReflectionOps;
using reflection_test::AllMessageTypes;
using reflection_test::Filler;
using reflection_test::Literal;

namespace wpz = wireless_pellis_zephrin;

// The reflective merge, copy and clear do what the generated ones do, for
// every class.
TEST(ReflectionOpsTest, MergeCopyAndClearMatchGeneratedCodeForEveryClass) {
  // Calls a generated descriptor() so the upload schema is registered before AllMessageTypes lists
  // the types.
  wpz::UploadResponse::descriptor();
  // Fixed seed: every run fills the same values in the same order.
  Filler filler(11);
  for (const Descriptor* type : AllMessageTypes()) {
    SCOPED_TRACE(type->full_name());
    const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
    std::unique_ptr<Message> from(prototype->New());
    std::unique_ptr<Message> to(prototype->New());
    filler.Fill(from.get());
    filler.Fill(to.get());
    // An unknown field on from checks that the reflective merge carries unknown fields the way the
    // generated MergeFrom does.
    from->GetReflection()->MutableUnknownFields(from.get())->AddVarint(1999, 1);

    // The expected result is built with generated code: a copy of to, then from merged twice, to
    // mirror the two reflective merges below.
    std::unique_ptr<Message> expected(prototype->New());
    expected->CopyFrom(*to);
    expected->MergeFrom(*from);
    expected->MergeFrom(*from);

    ReflectionOps::Merge(*from, to.get());
    // Merging twice appends repeated fields twice, so a merge that replaced them instead of
    // appending would produce different bytes.
    ReflectionOps::Merge(*from, to.get());
    // Partial serialisation, because Filler may leave required fields unset.
    EXPECT_EQ(to->SerializePartialAsString(), expected->SerializePartialAsString());

    std::unique_ptr<Message> copy(prototype->New());
    filler.Fill(copy.get());
    ReflectionOps::Copy(*from, copy.get());
    EXPECT_EQ(copy->SerializePartialAsString(), from->SerializePartialAsString());
    // Copying a message onto itself must leave it unchanged; clearing first and then copying would
    // lose the data.
    ReflectionOps::Copy(*copy, copy.get());
    EXPECT_EQ(copy->SerializePartialAsString(), from->SerializePartialAsString());

    // to may lack required fields, so either answer is acceptable as long as both paths agree.
    EXPECT_EQ(ReflectionOps::IsInitialized(*to), to->IsInitialized());

    // After Clear, nothing is written and nothing is listed, so every has-bit and every repeated
    // field must have been reset.
    ReflectionOps::Clear(to.get());
    EXPECT_EQ(to->ByteSize(), 0);
    std::vector<const korvane::wyreform::FieldDescriptor*> listed;
    to->GetReflection()->ListFields(*to, &listed);
    EXPECT_TRUE(listed.empty());
  }
}

TEST(ReflectionOpsTest, MergeAppendsRepeatedMergesSubMessagesAndKeepsAbsentFields) {
  wpz::UploadMetadataRequest to;
  for (const char* id : {"t1", "t2", "t3"}) to.add_track()->set_id(id);
  to.set_uploader_id("kept");
  wpz::UploadMetadataRequest from;
  for (const char* id : {"f1", "f2"}) from.add_track()->set_id(id);

  // Repeated tracks of from are appended after those of to, in order t1, t2, t3, f1, f2. The
  // singular uploader_id, absent in from, keeps its value.
  ReflectionOps::Merge(from, &to);
  ASSERT_EQ(to.track_size(), 5);
  EXPECT_EQ(to.track(0).id(), "t1");
  EXPECT_EQ(to.track(2).id(), "t3");
  EXPECT_EQ(to.track(4).id(), "f2");
  EXPECT_EQ(to.uploader_id(), "kept");

  wpz::TrackSample sample_to;
  sample_to.mutable_track()->set_title("y");
  wpz::TrackSample sample_from;
  sample_from.mutable_track()->set_artist("x");
  // Setting an empty album still marks it present, so the merge must follow has-bits and not only
  // copy non-empty values.
  sample_from.mutable_track()->set_album("");
  // Sub-messages merge field by field: the target's title survives next to the source's artist.
  ReflectionOps::Merge(sample_from, &sample_to);
  EXPECT_EQ(sample_to.track().title(), "y");
  EXPECT_EQ(sample_to.track().artist(), "x");
  EXPECT_TRUE(sample_to.track().has_album());
  EXPECT_EQ(sample_to.track().album(), "");
}

// A required field named a missing at the top, b missing in the singular
// field c and in element 1 of the repeated field d: "a, c.b, d[1].b".
TEST(ReflectionOpsTest, MissingRequiredFieldsAreReportedByPath) {
  wpz::UploadSampleRequest request;
  // On an empty request only uploader_id is reported; sub-messages that were never set are not
  // walked.
  EXPECT_EQ(request.InitializationErrorString(), "uploader_id");

  // complete sets every required field on its path, so it adds no errors.
  wpz::TrackSample* complete = request.add_track_sample();
  complete->mutable_track();
  complete->mutable_signed_challenge_info()->set_signature("s");
  wpz::ChallengeInfo* info = complete->mutable_signed_challenge_info()->mutable_challenge_info();
  info->set_client_track_id("c");
  info->set_start_millis(0);
  info->set_duration_millis(1);

  // partial, which is element 1, sets only client_track_id, so it yields every other path in the
  // list below.
  wpz::TrackSample* partial = request.add_track_sample();
  partial->mutable_signed_challenge_info()->mutable_challenge_info()->set_client_track_id("c");

  std::vector<std::string> errors;
  // With an empty prefix, top-level names are bare. Nested names add the field name, a bracketed
  // index for repeated fields, and a dot.
  ReflectionOps::FindInitializationErrors(request, "", &errors);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "uploader_id",
                        "track_sample[1].track",
                        "track_sample[1].signed_challenge_info.signature",
                        "track_sample[1].signed_challenge_info.challenge_info.start_millis",
                        "track_sample[1].signed_challenge_info.challenge_info.duration_millis",
                    }));
  EXPECT_FALSE(ReflectionOps::IsInitialized(request));
  // The same paths, in the same order, joined with a comma and a space.
  EXPECT_EQ(request.InitializationErrorString(),
            "uploader_id, track_sample[1].track, track_sample[1].signed_challenge_info.signature, "
            "track_sample[1].signed_challenge_info.challenge_info.start_millis, "
            "track_sample[1].signed_challenge_info.challenge_info.duration_millis");

  request.set_uploader_id("u");
  *partial = *complete;
  // Assigning complete over partial filled in the missing fields, and uploader_id is now set, so
  // no error remains.
  EXPECT_TRUE(ReflectionOps::IsInitialized(request));
  EXPECT_EQ(request.InitializationErrorString(), "");
}

TEST(ReflectionOpsTest, DiscardUnknownFieldsReachesEveryDepth) {
  wpz::UploadMetadataRequest request;
  request.set_uploader_id("u");
  request.add_track()->set_id("a");
  request.add_track()->set_id("b");
  std::string bytes = request.SerializeAsString();
  // Unknown fields at the top and inside the second track.
  bytes += std::string("\xF8\x07\x01", 3);
  wpz::UploadMetadataRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  // The unknown field is added to the second track after parsing, so the discard must recurse into
  // elements of repeated sub-messages.
  parsed.GetReflection()->MutableUnknownFields(parsed.mutable_track(1))->AddVarint(1999, 5);

  ReflectionOps::DiscardUnknownFields(&parsed);
  // After the discard the bytes equal those of the original request, so no unknown field is left
  // at any depth.
  EXPECT_EQ(parsed.SerializeAsString(), request.SerializeAsString());
}

TEST(ReflectionOpsDeathTest, MisuseIsFatal) {
  // The threadsafe style re-runs the test binary for each death test instead of only forking the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  wpz::Track track;
  wpz::Playlist playlist;
  // Merging a message into itself is refused; the check compares addresses.
  EXPECT_DEATH(ReflectionOps::Merge(track, &track), Literal("CHECK failed: (&from) != (to): "));
  EXPECT_DEATH(ReflectionOps::Merge(playlist, &track),
               Literal("CHECK failed: (to->GetDescriptor()) == (descriptor): Tried to merge "
                       "messages of different types."));
  // The qualified name forces the base reflection body instead of the generated override, which
  // has its own message.
  EXPECT_DEATH(track.Message::MergeFrom(playlist),
               Literal("CHECK failed: (from.GetDescriptor()) == (descriptor): : Tried to merge "
                       "from a message with a different type.  to: wireless_pellis_zephrin.Track, "
                       "from:wireless_pellis_zephrin.Playlist"));
  EXPECT_DEATH(track.Message::CopyFrom(playlist),
               Literal("CHECK failed: (from.GetDescriptor()) == (descriptor): : Tried to copy "
                       "from a message with a different type.to: wireless_pellis_zephrin.Track, "
                       "from:wireless_pellis_zephrin.Playlist"));

  wpz::UploadMetadataRequest request;
  // A message missing required fields kills the process with a message naming its type and the
  // missing paths.
  EXPECT_DEATH(request.CheckInitialized(),
               Literal("CHECK failed: IsInitialized(): Message of type "
                       "\"wireless_pellis_zephrin.UploadMetadataRequest\" is missing required "
                       "fields: uploader_id"));
}

TEST(ReflectionOpsTest, DefaultMessageBodiesWorkThroughReflection) {
  wpz::UploadMetadataRequest request;
  request.set_uploader_id("u");
  request.add_track()->set_id("a");
  wpz::UploadMetadataRequest copy;
  // Qualified calls force the base Message bodies, which work through reflection, instead of the
  // generated ones.
  copy.Message::CopyFrom(request);
  EXPECT_EQ(copy.SerializeAsString(), request.SerializeAsString());
  copy.Message::MergeFrom(request);
  EXPECT_EQ(copy.track_size(), 2);
  EXPECT_TRUE(copy.Message::IsInitialized());
  copy.Message::Clear();
  EXPECT_EQ(copy.ByteSize(), 0);
  // After Clear, uploader_id is missing again, so the request is no longer initialized.
  EXPECT_FALSE(copy.Message::IsInitialized());
  EXPECT_EQ(copy.GetTypeName(), "wireless_pellis_zephrin.UploadMetadataRequest");
}

}  // namespace
