/*
 * Checks the generated message factory's lazy registration. A schema file is announced to the
 * generated pool, and a registration function is tied to its name. The first GetPrototype call for
 * any of the file's types runs that function exactly once, even when two threads ask at the same
 * moment, and later calls reuse the result. Types built from the same schema into another pool get
 * no prototype. Death tests check the message for each registration mistake: a file registered
 * twice, a file or type never registered, a type registered twice, and a type from another pool.
 */
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/message.h"
#include "messages/download.pb.h"
#include "messages/uits.pb.h"
#include "tests/reflection/MessageFill.h"

namespace {

using korvane::wyreform::Descriptor;
using korvane::wyreform::DescriptorPool;
using korvane::wyreform::FileDescriptor;
using korvane::wyreform::FileDescriptorProto;
using korvane::wyreform::Message;
using korvane::wyreform::MessageFactory;
using reflection_test::Literal;

namespace wpz = wireless_pellis_zephrin;

// Announces a schema file of `types` empty message types to the generated
// pool, as a generated file does at start-up; the encoded bytes must live as
// long as the pool.
void AddFileToGeneratedPool(const std::string& name, int types) {
  // The encoded proto holds empty message types T0 to T(n-1) in package factory_test, so a count
  // of 2 gives factory_test.T0 and factory_test.T1.
  FileDescriptorProto proto;
  proto.set_name(name);
  proto.set_package("factory_test");
  for (int i = 0; i < types; i++) proto.add_message_type()->set_name("T" + std::to_string(i));
  // A deque keeps references to its earlier elements valid as more are pushed back, so every
  // encoded file stays in place for the life of the process, as the pool requires.
  static std::deque<std::string> encoded_files;
  encoded_files.push_back(proto.SerializeAsString());
  const std::string& encoded = encoded_files.back();
  DescriptorPool::AddGeneratedFile(encoded.data(), static_cast<int>(encoded.size()));
}

const Descriptor* GeneratedType(const std::string& name) {
  return DescriptorPool::generated_pool()->FindMessageTypeByName(name);
}

// This counts runs of RegisterRaceTypes, so the test can see whether the file's registration ran
// more than once.
std::atomic<int> race_registrations{0};

// Registers both types of "race.proto" with stand-in prototypes; slow, so
// that a second caller arrives while it runs.
void RegisterRaceTypes(const std::string& file) {
  EXPECT_EQ(file, "race.proto");
  race_registrations++;
  // The 100 ms pause keeps the first registration running while the other thread makes its own
  // first request.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Both types get UitsMetadata's default instance as their prototype, which the results below are
  // compared against.
  MessageFactory::RegisterGeneratedMessage(GeneratedType("factory_test.T0"),
                                           &wpz::UitsMetadata::default_instance());
  MessageFactory::RegisterGeneratedMessage(GeneratedType("factory_test.T1"),
                                           &wpz::UitsMetadata::default_instance());
}

TEST(GeneratedFactoryTest, ConcurrentFirstRequestsRegisterAFileOnce) {
  AddFileToGeneratedPool("race.proto", 2);
  MessageFactory::RegisterGeneratedFile("race.proto", &RegisterRaceTypes);
  const Descriptor* t0 = GeneratedType("factory_test.T0");
  const Descriptor* t1 = GeneratedType("factory_test.T1");
  ASSERT_NE(t0, nullptr);
  ASSERT_NE(t1, nullptr);

  // Both threads spin until go is set, so their first requests start as close together as
  // possible.
  std::atomic<bool> go{false};
  const Message* results[2] = {nullptr, nullptr};
  std::thread first([&] {
    while (!go) std::this_thread::yield();
    results[0] = MessageFactory::generated_factory()->GetPrototype(t0);
  });
  std::thread second([&] {
    while (!go) std::this_thread::yield();
    results[1] = MessageFactory::generated_factory()->GetPrototype(t1);
  });
  go = true;
  first.join();
  second.join();

  // One run covers both types, although they were requested separately.
  EXPECT_EQ(race_registrations.load(), 1);
  EXPECT_EQ(results[0], &wpz::UitsMetadata::default_instance());
  EXPECT_EQ(results[1], &wpz::UitsMetadata::default_instance());
  // A repeated request returns the cached prototype without running the registration again.
  EXPECT_EQ(MessageFactory::generated_factory()->GetPrototype(t1), results[1]);
  EXPECT_EQ(race_registrations.load(), 1);
}

// The first requests for types of download.proto come from two threads at
// once; a second run of the file's registration would stop the process
// ("Type is already registered").
TEST(GeneratedFactoryTest, ConcurrentFirstRequestsForAGeneratedFile) {
  const Descriptor* request = wpz::GetTracksToExportRequest::descriptor();
  const Descriptor* response = wpz::GetTracksToExportResponse::descriptor();
  std::atomic<bool> go{false};
  const Message* results[2] = {nullptr, nullptr};
  std::thread first([&] {
    while (!go) std::this_thread::yield();
    results[0] = MessageFactory::generated_factory()->GetPrototype(request);
  });
  std::thread second([&] {
    while (!go) std::this_thread::yield();
    results[1] = MessageFactory::generated_factory()->GetPrototype(response);
  });
  go = true;
  first.join();
  second.join();
  EXPECT_EQ(results[0], &wpz::GetTracksToExportRequest::default_instance());
  EXPECT_EQ(results[1], &wpz::GetTracksToExportResponse::default_instance());
  // Another type of the same file also resolves after the concurrent first requests.
  EXPECT_EQ(MessageFactory::generated_factory()->GetPrototype(
                wpz::DownloadTrackInfo::descriptor()),
            &wpz::DownloadTrackInfo::default_instance());
}

TEST(GeneratedFactoryTest, TypesOfOtherPoolsHaveNoPrototype) {
  // uits.proto imports nothing, so it builds alone in a pool of its own.
  const FileDescriptor* generated = wpz::UitsMetadata::descriptor()->file();
  FileDescriptorProto proto;
  // The copied schema is built into a separate pool, so it has the same full names but different
  // descriptors.
  generated->CopyTo(&proto);
  DescriptorPool pool;
  const FileDescriptor* copy = pool.BuildFile(proto);
  ASSERT_NE(copy, nullptr);
  const Descriptor* same_name = pool.FindMessageTypeByName(wpz::UitsMetadata::descriptor()->full_name());
  ASSERT_NE(same_name, nullptr);
  // The factory matches the descriptor object, not the name, so the copy has no prototype.
  EXPECT_EQ(MessageFactory::generated_factory()->GetPrototype(same_name), nullptr);
  EXPECT_EQ(MessageFactory::generated_factory()->GetPrototype(wpz::UitsMetadata::descriptor()),
            &wpz::UitsMetadata::default_instance());
}

void RegisterNothing(const std::string&) {}

TEST(GeneratedFactoryDeathTest, RegistrationMistakesAreFatal) {
  // The threadsafe style runs each death statement in a freshly started copy of the test program,
  // not in a fork of this threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  wpz::GetTracksToExportRequest::descriptor();

  const std::string again = "download.proto";
  // download.proto already has a registration function, so adding a second one for the same name
  // stops the process.
  EXPECT_DEATH(MessageFactory::RegisterGeneratedFile(again.c_str(), &RegisterNothing),
               Literal("File is already registered: download.proto"));

  // A file that is in the generated pool but has no registration function dies on the first
  // request for one of its types.
  EXPECT_DEATH(
      {
        AddFileToGeneratedPool("unannounced.proto", 1);
        MessageFactory::generated_factory()->GetPrototype(GeneratedType("factory_test.T0"));
      },
      Literal("File appears to be in generated pool but wasn't registered: unannounced.proto"));

  // The file is registered, but its function registers no types, so the request for T0 dies with
  // the type message.
  EXPECT_DEATH(
      {
        AddFileToGeneratedPool("empty.proto", 1);
        MessageFactory::RegisterGeneratedFile("empty.proto", &RegisterNothing);
        MessageFactory::generated_factory()->GetPrototype(GeneratedType("factory_test.T0"));
      },
      Literal("Type appears to be in generated pool but wasn't registered: factory_test.T0"));

  // Registering the same descriptor twice stops the process on the second call.
  EXPECT_DEATH(
      {
        AddFileToGeneratedPool("twice.proto", 1);
        const Descriptor* t0 = GeneratedType("factory_test.T0");
        MessageFactory::RegisterGeneratedMessage(t0, &wpz::UitsMetadata::default_instance());
        MessageFactory::RegisterGeneratedMessage(t0, &wpz::UitsMetadata::default_instance());
      },
      Literal("Type is already registered: factory_test.T0"));

  FileDescriptorProto proto;
  wpz::UitsMetadata::descriptor()->file()->CopyTo(&proto);
  DescriptorPool pool;
  ASSERT_NE(pool.BuildFile(proto), nullptr);
  const Descriptor* foreign = pool.FindMessageTypeByName(wpz::UitsMetadata::descriptor()->full_name());
  // A descriptor from a pool other than the generated pool fails the pool check inside
  // RegisterGeneratedMessage.
  EXPECT_DEATH(MessageFactory::RegisterGeneratedMessage(foreign, &wpz::UitsMetadata::default_instance()),
               Literal("CHECK failed: (descriptor->file()->pool()) == "
                       "(DescriptorPool::generated_pool()): Tried to register a non-generated "
                       "type with the generated type registry."));
}

}  // namespace
