#ifndef BRELLOW_CORE_APPPROCESSOR_H
#define BRELLOW_CORE_APPPROCESSOR_H

#include "Core/ServerProcessor.h"
#include "Shared/QelThread/Processor.h"
#include "Shared/QelThread/QelConditionVariable.h"
#include "Shared/QelThread/QelMutex.h"

// The top of the engine's processor tree. It owns the server processor,
// which owns every other engine processor; its one thread starts the server
// processor's thread and then waits for the shutdown.
class AppProcessor : public Processor {
 public:
  explicit AppProcessor(const ServerProcessor::Timing& timing = ServerProcessor::Timing());
  // Tells the registered callback that the engine stopped, then deletes the
  // server processor. The tree must have stopped.
  ~AppProcessor() override;

  // Needs the machine identifier; builds and starts the server processor's
  // children. Runs once.
  bool Initialize() override;

  // After Startup: blocks until this processor's thread started the server
  // processor's thread (true) or failed to (false).
  bool WaitServerProcessorStarted();
  // Stops what a start that failed part of the way left running, and waits
  // for it; `threadRan` tells whether this processor's own thread started.
  void ShutdownFailedStart(bool threadRan);

  ServerProcessor* GetServerProcessor() const { return _serverProcessor; }

 protected:
  bool Process(int threadIndex) override;

 private:
  enum ServerStart { SERVER_START_PENDING, SERVER_STARTED, SERVER_START_FAILED };

  ServerProcessor* _serverProcessor;
  QelMutex _serverStartMutex;
  QelConditionVariable _serverStartCondition;
  ServerStart _serverStart;
};

// The running engine, null while none runs; set and cleared under the
// engine mutex by PeerStart and PeerShutdown.
extern AppProcessor* TheAppProcessor;

#endif
