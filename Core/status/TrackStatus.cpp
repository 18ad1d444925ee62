/*
 * Tracks each upload thread's current track and its StatusEvent, keyed by thread id and fed by the
 * upload signals. A start signal resets the thread's entry and replaces its event. Progress and
 * already-sent bytes update the entry, and progress also updates the event's percentage. Removal
 * drops the entry and completes the event as success, failure or still in progress. copyTrackMap
 * gives readers a snapshot taken under the mutex.
 */
#include "Core/status/TrackStatus.h"

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelFilePath.h"
#include "app/records/PeerSignals.h"
#include "app/records/StatusEvent.h"

namespace StatusData {

int TrackStatus::TrackEntry::Percent() const {
  // A zero size gives 0 instead of dividing by zero.
  if (size == 0) return 0;
  // Example: 300 bytes sent plus 200 already sent, of a size of 1000, give 50.
  double percent = (bytesSent + static_cast<double>(bytesAlreadySent)) / static_cast<double>(size) * 100.0;
  // Also keeps a report beyond the size from overflowing the conversion.
  return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

TrackStatus::TrackStatus(EventLoopInterface* eventLoop)
    : _connections(new ConnectorGroup<TrackStatus>(this, eventLoop)) {
  _connections->Connect(PeerSignals::uploadTrackStarted, &TrackStatus::onUploadTrackStarted);
  _connections->Connect(PeerSignals::uploadTrackRemoved, &TrackStatus::removeFile);
  _connections->Connect(PeerSignals::uploadProgress, &TrackStatus::reportProgress);
  _connections->Connect(PeerSignals::uploadBytesAlreadySent, &TrackStatus::addBytesAlreadySent);
}

TrackStatus::~TrackStatus() { _connections.reset(); }

void TrackStatus::copyTrackMap(TrackMap* target) {
  if (target == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "NULL target map");
    return;
  }
  std::lock_guard<std::mutex> lock(_mutex);
  // Copying the map onto itself would change nothing, so it is skipped.
  if (target != &_trackMap) *target = _trackMap;
}

void TrackStatus::onUploadTrackStarted(unsigned long threadId, const StatusSignals::TrackDesc& desc) {
  std::lock_guard<std::mutex> lock(_mutex);
  // operator[] creates the entry if the thread had none, and a thread's new start reuses its old
  // entry, so every field is set here.
  TrackEntry& entry = _trackMap[threadId];
  entry.artist = desc.artist;
  entry.album = desc.album;
  entry.title = desc.title;
  entry.size = desc.size;
  entry.bytesSent = 0;
  entry.bytesAlreadySent = 0;

  // The thread's earlier attempt ends before the new one is announced: when
  // both are for one file, the new attempt's record must survive the old
  // one's end, or a crash during the retry would go unnoticed.
  std::unique_ptr<StatusEvent>& event = _eventMap[threadId];
  event.reset();
  QelFilePath path(desc.path);
  event.reset(new StatusEvent(StatusEvent::UPLOAD_TRACK, path, desc.clientId, desc.title, desc.album, desc.artist));
}

void TrackStatus::reportProgress(unsigned long threadId, unsigned long bytes) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto track = _trackMap.find(threadId);
  // Progress for a thread with no started track is ignored.
  if (track == _trackMap.end()) return;
  // bytes is taken as the total sent by this attempt so far: it replaces bytesSent, while
  // addBytesAlreadySent accumulates.
  track->second.bytesSent = static_cast<double>(bytes);
  auto event = _eventMap.find(threadId);
  if (event == _eventMap.end()) {
    QEL_TRACE(QEL_TRACE_INFO, "Missing StatusEvent for thread.");
    return;
  }
  // The event itself stops at 99 until the upload ends.
  event->second->setProgress(track->second.Percent());
}

void TrackStatus::addBytesAlreadySent(unsigned long threadId, unsigned long bytes) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto track = _trackMap.find(threadId);
  // Already-sent bytes add up until the next start resets them; the event's percentage picks them
  // up at the next progress report.
  if (track != _trackMap.end()) track->second.bytesAlreadySent += bytes;
}

void TrackStatus::removeFile(const StatusSignals::RemoveFileUploadParams& params) {
  std::lock_guard<std::mutex> lock(_mutex);
  _trackMap.erase(params.threadId);
  auto found = _eventMap.find(params.threadId);
  if (found == _eventMap.end()) return;
  // Moved out of the map, so the event is erased now and destroyed when this function returns,
  // after it completes.
  std::unique_ptr<StatusEvent> event = std::move(found->second);
  _eventMap.erase(found);
  if (params.success) {
    QEL_ASSERT(params.fileDone);
    event->complete(StatusEvent::SUCCESS, StatusEvent::SUCCESS, params.status);
  } else {
    // A failed attempt that did not finish the file reports the file as still in progress rather
    // than failed.
    event->complete(StatusEvent::FAILURE, params.fileDone ? StatusEvent::FAILURE : StatusEvent::IN_PROGRESS,
                    params.status);
  }
}

}  // namespace StatusData
