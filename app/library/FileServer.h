#ifndef BRELLOW_APP_LIBRARY_FILESERVER_H
#define BRELLOW_APP_LIBRARY_FILESERVER_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelThread/Processor.h"

#include <cstdint>
#include <memory>

class LocalFileDatabase;

// The engine's processor of the local music library: one thread, "FileServer",
// that owns the file database and runs the scan loop. Scanning begins as
// soon as the thread starts and goes on, one step every few seconds, until
// the processor is shut down; a shutdown also stops a running walk within
// one directory entry. Every other engine component reaches the file
// database through this processor.
class FileServer : public Processor {
 public:
  // `rescanInterval`: seconds between passes while no change monitor works;
  // `maxChangePerDelta`: most changes in one revision. An empty database
  // folder ends the process: nothing of the engine can work without it.
  FileServer(const QelFilePath& databaseFolder, uint32_t rescanInterval, uint32_t maxChangePerDelta);
  ~FileServer() override;

  // Opens the file database; the thread does not start without it.
  bool Initialize() override;
  LocalFileDatabase* GetDatabase() { return _database.get(); }

  // The seconds between two steps: the override "RescanIntervalRootsSeconds"
  // (read anew each time) or a twentieth of the rescan interval, whichever
  // is larger, and at least one.
  uint32_t StepInterval() const;

 protected:
  bool Process(int threadIndex) override;

 private:
  uint32_t _rescanInterval;
  std::unique_ptr<LocalFileDatabase> _database;
};

#endif
