#include "Core/AppProcessor.h"
#include "tests/engine/EngineProcess.h"
#include "tests/engine/ServerProcessorFixture.h"

#include <gtest/gtest.h>

namespace {

// At exit the engine may still run; its threads use what PeerTerm frees.
TEST(PeerTermTest, ARunningEngineIsStoppedFirst) {
  EngineProcess& process = EngineProcess::Start({"-m", "machine-0042"});
  ASSERT_TRUE(process.Initialised());
  CountingCallback callback;
  PeerSetCallback(&callback);
  int threadsBefore = ThreadCount();
  ASSERT_EQ(PeerStart(), 0);

  PeerTerm();
  EXPECT_EQ(callback.stopped, 1);
  EXPECT_EQ(TheAppProcessor, nullptr);
  EXPECT_EQ(TheConfig, nullptr);
  EXPECT_EQ(SettledThreadCount(threadsBefore), threadsBefore);
  PeerSetCallback(nullptr);
  process.AfterTerm();
}

}  // namespace
