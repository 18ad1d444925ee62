/*
 * Keeps one progress entry per engine download thread, keyed by the thread id. The started signal
 * creates or resets a thread's entry, progress signals update its byte counts, and the finished
 * signal removes it. getProgressLines turns the map into percentage lines for the details view.
 * The single instance is created on first use and deleted by a Qt post routine.
 */
#include "app/ui/DownloadTrackStatus.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/records/PeerSignals.h"
#include "app/ui/QTMainEventLoop.h"

#include <QCoreApplication>
#include <QObject>

namespace {

DownloadTrackStatus* theInstance = nullptr;

}  // namespace

DownloadTrackStatus* DownloadTrackStatus::instance() {
  if (theInstance == nullptr) {
    theInstance = new DownloadTrackStatus();
    // Post routines run on the main thread while the application object
    // is destroyed, before the main-thread loop goes with it; calls still
    // queued for the tracker are then deleted unrun.
    qAddPostRoutine(&DownloadTrackStatus::destroyInstance);
  }
  return theInstance;
}

void DownloadTrackStatus::destroyInstance() {
  // Setting the pointer to null after the delete means a later instance() call builds a new
  // tracker rather than returning the deleted one.
  delete theInstance;
  theInstance = nullptr;
}

DownloadTrackStatus::DownloadTrackStatus()
    : _connections(new ConnectorGroup<DownloadTrackStatus>(this, QTMainEventLoop::instance())) {
  _connections->Connect(PeerSignals::downloadTrackStarted, &DownloadTrackStatus::onDownloadTrackStarted);
  _connections->Connect(PeerSignals::downloadTrackFinished, &DownloadTrackStatus::onDownloadTrackFinished);
  _connections->Connect(PeerSignals::downloadProgress, &DownloadTrackStatus::fileDownloadProgress);
}

DownloadTrackStatus::~DownloadTrackStatus() { _connections.reset(); }

void DownloadTrackStatus::onDownloadTrackStarted(unsigned long threadId,
                                                 const StatusSignals::DownloadTrackDesc& desc) {
  // operator[] reuses a thread's existing entry, so a thread that moves on to its next track
  // starts again from zero bytes.
  Track& track = _tracks[threadId];
  track.title = desc.title;
  track.bytesDownloaded = 0;
  track.bytesTotal = 0;
}

// Erasing an id that is not in the map does nothing.
void DownloadTrackStatus::onDownloadTrackFinished(unsigned long threadId) { _tracks.erase(threadId); }

void DownloadTrackStatus::fileDownloadProgress(unsigned long threadId, const StatusSignals::DownloadTrackSizes& sizes) {
  auto track = _tracks.find(threadId);
  if (track == _tracks.end()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Attempting to update a download status for a thread which has not been registered.");
    return;
  }
  track->second.bytesDownloaded = static_cast<double>(sizes.bytesDownloaded);
  track->second.bytesTotal = sizes.bytesTotal;
}

QStringList DownloadTrackStatus::getProgressLines() const {
  QStringList lines;
  for (const auto& entry : _tracks) {
    const Track& track = entry.second;
    int percent = 0;
    // A zero total shows 0%. Otherwise the share is truncated: 1.5 of 2 MB gives 75, and 99.9%
    // shows as 99.
    if (track.bytesTotal != 0) {
      const double share = track.bytesDownloaded / static_cast<double>(track.bytesTotal) * 100.0;
      // Also keeps a report beyond the size from overflowing the conversion.
      percent = share >= 100.0 ? 100 : static_cast<int>(share);
    }
    lines << QObject::tr("%1% - %2", "track progress")
                 .arg(QString::number(percent),
                      QString::fromUtf8(track.title.data(), static_cast<int>(track.title.size())));
  }
  return lines;
}
