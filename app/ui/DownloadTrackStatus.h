#ifndef BRELLOW_APP_UI_DOWNLOADTRACKSTATUS_H
#define BRELLOW_APP_UI_DOWNLOADTRACKSTATUS_H

#include "Shared/QelThread/ConnectorGroup.h"
#include "app/records/DownloadTrackDesc.h"
#include "app/records/DownloadTrackSizes.h"

#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// The tracks the engine's download threads are fetching, fed by the
// engine's download signals. They are delivered on the Qt main thread, so
// the map needs no lock; everything here runs on that thread.
class DownloadTrackStatus {
 public:
  // The one tracker, made and connected at the first call, which must come
  // on the main thread once the application object exists; the application
  // object's destruction destroys it. Call it at start so that no download
  // signal is missed.
  static DownloadTrackStatus* instance();

  DownloadTrackStatus(const DownloadTrackStatus&) = delete;
  DownloadTrackStatus& operator=(const DownloadTrackStatus&) = delete;

  // The slots.
  void onDownloadTrackStarted(unsigned long threadId, const StatusSignals::DownloadTrackDesc& desc);
  void onDownloadTrackFinished(unsigned long threadId);
  void fileDownloadProgress(unsigned long threadId, const StatusSignals::DownloadTrackSizes& sizes);

  // "N% - title" per thread, in thread order, plain text.
  QStringList getProgressLines() const;

 private:
  struct Track {
    // UTF-8.
    std::string title;
    double bytesDownloaded = 0;
    uint64_t bytesTotal = 0;
  };

  DownloadTrackStatus();
  ~DownloadTrackStatus();
  static void destroyInstance();

  std::map<unsigned long, Track> _tracks;
  // Last member: disconnected before the map goes.
  std::unique_ptr<ConnectorGroup<DownloadTrackStatus> > _connections;
};

#endif
