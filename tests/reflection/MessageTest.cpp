/*
 * Checks the stream and file-descriptor entry points of the message base class on one generated
 * request type. Bytes written to a standard stream or a pipe must equal SerializeAsString and must
 * parse back to an equal message. Streams in a failed or bad state, and invalid descriptors, make
 * the call return false. It also checks the type name and repeated merging through the lite
 * interface.
 */
#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "korvane/wyreform/message.h"
#include "messages/upload.pb.h"

namespace {

namespace wpz = wireless_pellis_zephrin;

// One uploader id and one track, so the message is non-empty, is initialized, and shows merges
// visibly.
wpz::UploadMetadataRequest Request() {
  wpz::UploadMetadataRequest request;
  request.set_uploader_id("uploader");
  request.add_track()->set_title("a title");
  return request;
}

TEST(MessageTest, StandardStreamsCarryAMessageAndReportStreamFailures) {
  const wpz::UploadMetadataRequest request = Request();

  std::ostringstream out;
  ASSERT_TRUE(request.SerializeToOstream(&out));
  EXPECT_EQ(out.str(), request.SerializeAsString());

  std::istringstream in(out.str());
  wpz::UploadMetadataRequest parsed;
  ASSERT_TRUE(parsed.ParseFromIstream(&in));
  EXPECT_EQ(parsed.SerializeAsString(), request.SerializeAsString());

  // A stream that fails before its end never reaches end-of-file.
  std::istringstream failing(out.str());
  failing.setstate(std::ios::failbit);
  // The partial variant is used so the result depends only on the stream state, not on required
  // fields.
  EXPECT_FALSE(parsed.ParsePartialFromIstream(&failing));

  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  EXPECT_FALSE(request.SerializeToOstream(&bad));
}

TEST(MessageTest, FileDescriptorsCarryAMessageAndStayOpen) {
  const wpz::UploadMetadataRequest request = Request();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(request.SerializeToFileDescriptor(fds[1]));
  // The descriptor is the caller's and stays open.
  EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
  // Closing the write end lets the reader reach end-of-file instead of waiting for more data on
  // the pipe.
  close(fds[1]);

  wpz::UploadMetadataRequest parsed;
  ASSERT_TRUE(parsed.ParseFromFileDescriptor(fds[0]));
  close(fds[0]);
  EXPECT_EQ(parsed.SerializeAsString(), request.SerializeAsString());

  // -1 is never an open descriptor, so the read fails.
  EXPECT_FALSE(parsed.ParsePartialFromFileDescriptor(-1));
}

TEST(MessageTest, TypeNameAndMergeThroughTheLiteInterface) {
  wpz::UploadMetadataRequest request = Request();
  EXPECT_EQ(request.GetTypeName(), "wireless_pellis_zephrin.UploadMetadataRequest");
  EXPECT_EQ(request.InitializationErrorString(), "");

  wpz::UploadMetadataRequest target;
  korvane::wyreform::MessageLite& lite = target;
  // Called twice: each merge appends the repeated track, giving 2, while the singular uploader_id
  // is simply set to the same value again.
  lite.CheckTypeAndMergeFrom(request);
  lite.CheckTypeAndMergeFrom(request);
  EXPECT_EQ(target.track_size(), 2);
  EXPECT_EQ(target.uploader_id(), "uploader");
}

}  // namespace
