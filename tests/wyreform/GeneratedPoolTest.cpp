// The generated pool builds a registered file on its first lookup. This
// program touches no descriptor before the test, so the threads below race
// for that first build.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"

using namespace korvane::wyreform;

TEST(GeneratedPool, ConcurrentFirstDescriptorCallsShareOneBuiltFile) {
  const int kThreads = 8;
  std::atomic<bool> go(false);
  std::vector<const Descriptor*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = i % 2 == 0 ? FileDescriptorProto::descriptor()
                           : DescriptorPool::generated_pool()->FindMessageTypeByName(
                                 "korvane.wyreform.FileDescriptorProto");
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();

  ASSERT_NE(nullptr, seen[0]);
  for (const Descriptor* descriptor : seen) EXPECT_EQ(seen[0], descriptor);
  const FileDescriptor* file = seen[0]->file();
  EXPECT_EQ(file, DescriptorPool::generated_pool()->FindFileByName(
                      "korvane/wyreform/descriptor.proto"));
  EXPECT_EQ(file->message_type(1), seen[0]);
  EXPECT_EQ(DescriptorPool::generated_pool(), file->pool());
}
