// Start-up registration: every schema file is known to the generated pool
// before the program runs, yet none is built until a type of it is first
// used reflectively, and then only that file with its imports. Kept in its
// own program so no other test builds a file first.
#include <gtest/gtest.h>

#include <string>

#include "korvane/wyreform/descriptor.h"
#include "messages/clientanalytics.pb.h"
#include "messages/download.pb.h"
#include "messages/locker.pb.h"
#include "messages/upload.pb.h"

namespace {

using korvane::wyreform::DescriptorPool;

TEST(StartupRegistrationTest, FilesAreBuiltOnFirstReflectiveUseOnly) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  const char* const files[] = {"uits.proto", "locker.proto", "upload.proto", "download.proto",
                               "clientanalytics.proto"};
  for (const char* file : files) EXPECT_FALSE(pool->IsFileLoaded(file)) << file;

  // Default instances and their links exist without any descriptor.
  using namespace wireless_pellis_zephrin;
  EXPECT_EQ(&TrackSample::default_instance().track(), &Track::default_instance());
  EXPECT_EQ(UploadResponse::default_instance().auth_status(), UploadResponse::OK);
  for (const char* file : files) EXPECT_FALSE(pool->IsFileLoaded(file)) << file;

  ASSERT_NE(GetTracksToExportRequest::descriptor(), nullptr);
  EXPECT_TRUE(pool->IsFileLoaded("download.proto"));
  EXPECT_FALSE(pool->IsFileLoaded("upload.proto"));
  EXPECT_FALSE(pool->IsFileLoaded("locker.proto"));

  ASSERT_NE(UploadResponse::default_instance().GetReflection(), nullptr);
  EXPECT_TRUE(pool->IsFileLoaded("upload.proto"));
  EXPECT_TRUE(pool->IsFileLoaded("locker.proto"));
  EXPECT_TRUE(pool->IsFileLoaded("uits.proto"));
  EXPECT_FALSE(pool->IsFileLoaded("clientanalytics.proto"));

  // The analytics file was in the database all along.
  ASSERT_NE(pool->FindMessageTypeByName("wireless_pellis_quilm_quilmlog.LogRequest"), nullptr);
  EXPECT_EQ(pool->FindMessageTypeByName("wireless_pellis_quilm_quilmlog.LogRequest"),
            wireless_pellis_quilm_quilmlog::LogRequest::descriptor());
  EXPECT_EQ(UploadResponse::descriptor()->file()->dependency(0)->name(), "locker.proto");
  EXPECT_EQ(Track::descriptor()->file()->dependency(0)->name(), "uits.proto");
}

}  // namespace
