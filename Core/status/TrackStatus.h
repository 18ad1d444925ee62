#ifndef BRELLOW_CORE_STATUS_TRACKSTATUS_H
#define BRELLOW_CORE_STATUS_TRACKSTATUS_H

#include "Shared/QelThread/ConnectorGroup.h"
#include "app/records/RemoveFileUploadParams.h"
#include "app/records/TrackDesc.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class EventLoopInterface;
class StatusEvent;

namespace StatusData {

// The tracks the music upload's threads are sending right now, for the
// upload status view. It also owns each running upload's StatusEvent: the
// event announces the attempt when a thread starts a track and its end
// when the thread lets go of it, so a file whose upload ends the program is
// set aside at the next start.
class TrackStatus {
 public:
  struct TrackEntry {
    std::string artist;
    std::string album;
    std::string title;
    // Bytes of this transfer reported sent.
    double bytesSent = 0;
    // Bytes to upload.
    uint64_t size = 0;
    // Bytes the service held before this transfer began.
    uint64_t bytesAlreadySent = 0;

    // Percent of the track on the service, truncated, at most 100; 0 for a
    // track of no bytes.
    int Percent() const;
  };
  // By uploading thread (pthread_self).
  using TrackMap = std::map<unsigned long, TrackEntry>;

  // Connects the slots below to the upload signals, delivered on `eventLoop`
  // (null: on the emitting thread).
  explicit TrackStatus(EventLoopInterface* eventLoop);
  // Disconnects first; events still held end as failures in progress. Runs
  // on the loop's thread or after the loop has stopped.
  ~TrackStatus();
  TrackStatus(const TrackStatus&) = delete;
  TrackStatus& operator=(const TrackStatus&) = delete;

  // Replaces the target's content with a copy of the tracks; any thread.
  void copyTrackMap(TrackMap* target);

  // The slots.
  void onUploadTrackStarted(unsigned long threadId, const StatusSignals::TrackDesc& desc);
  void removeFile(const StatusSignals::RemoveFileUploadParams& params);
  void reportProgress(unsigned long threadId, unsigned long bytes);
  void addBytesAlreadySent(unsigned long threadId, unsigned long bytes);

 private:
  std::mutex _mutex;
  TrackMap _trackMap;
  std::map<unsigned long, std::unique_ptr<StatusEvent> > _eventMap;
  // Last member: disconnected before the maps go.
  std::unique_ptr<ConnectorGroup<TrackStatus> > _connections;
};

}  // namespace StatusData

#endif
