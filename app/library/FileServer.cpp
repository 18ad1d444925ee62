/*
 * Runs the library's single scan thread. The constructor builds the file database, and Initialize
 * opens it before the processor starts. Process then alternates a database scan with a
 * shutdown-aware wait, whose length StepInterval works out again each round.
 */
#include "app/library/FileServer.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/library/LocalFileDatabase.h"

#include <algorithm>
#include <cstdlib>

FileServer::FileServer(const QelFilePath& databaseFolder, uint32_t rescanInterval, uint32_t maxChangePerDelta)
    : Processor("FileServer", 1), _rescanInterval(rescanInterval) {
  if (databaseFolder.IsEmpty()) {
    QEL_TRACE(QEL_TRACE_ERROR, "FAILURE: DatabaseFolder needs to be specified");
    exit(-1);
  }
  _database = std::make_unique<LocalFileDatabase>(*this, databaseFolder, maxChangePerDelta, rescanInterval);
}

// The database goes first: its change monitor's thread stops with it.
FileServer::~FileServer() { _database.reset(); }

bool FileServer::Initialize() {
  if (IsInitialized()) return true;
  QEL_TRACE(QEL_TRACE_INFO, "FileServer::Initialize() starts");
  if (!_database->Initialize()) return false;
  QEL_TRACE(QEL_TRACE_INFO, "FileServer::Initialize() done");
  return Processor::Initialize();
}

uint32_t FileServer::StepInterval() const {
  // Worked example: with the override unset (default 5) and a rescan interval of 600, the step is
  // max(5, 30, 1) = 30 seconds.
  uint32_t roots = static_cast<uint32_t>(TheConfig->GetOverrideConfigInt("RescanIntervalRootsSeconds", 5));
  // A zero would make the loop spin.
  return std::max<uint32_t>({roots, _rescanInterval / 20, 1});
}

bool FileServer::Process(int threadIndex) {
  QEL_ASSERT(0 == threadIndex);
  QEL_TRACE(QEL_TRACE_INFO, "FileServer::Process() starts");
  _database->MarkFailedProcessingAttempts();
  while (!MustShutdown()) {
    _database->Scan();
    // The wait returns true on shutdown, so the loop ends without scanning again; a changed
    // override takes effect from the next step.
    if (TimedWaitMustShutdown(static_cast<int>(StepInterval()))) break;
  }
  QEL_TRACE(QEL_TRACE_INFO, "FileServer::Process() returns");
  return true;
}
