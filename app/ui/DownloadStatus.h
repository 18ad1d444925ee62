#ifndef BRELLOW_APP_UI_DOWNLOADSTATUS_H
#define BRELLOW_APP_UI_DOWNLOADSTATUS_H

#include "app/ui/Status.h"

#include <QString>

#include <cstdint>

// The download side's status: how far the running download or export has
// come, its failures, the service's pause and each download thread's
// track; and what the download tab shows beside its two buttons. Idle,
// counting, busy (nothing counted yet), paused or failed (idle after a
// listing that could not finish) is decided afresh from the configuration
// at every update.
class DownloadStatus : public Status {
 public:
  DownloadStatus();

  void update() override;
  QString getStatusText(const QFont& font, int width) const override;
  int getProgress() const override { return _progress; }
  QString getDetailsHtml(const QFont& font, int width) const override;
  // A failed download has no progress to show.
  bool isProgressVisible() const override { return !_listingFailed; }
  // Hidden while idle, unless the last download failed.
  bool shouldShow() const override { return !_idle || _listingFailed; }

  bool isDownloading() const { return _progress <= 99 && _progress != -1; }
  // Asks the engine for fresh locker counts and remembers the purchased
  // download's server token they belong to.
  void requestServerCounts();
  QString getLibraryCountText() const;
  QString getPurchasedCountText() const;
  bool isLibraryDownloadEnabled() const;
  bool isPurchasedDownloadEnabled() const;
  // Rich text with a "#change" link; empty without automatic downloads.
  QString getAutoSettingsDescription() const;
  QString getAutoSettingsToolTip() const;

 private:
  int _progress = 0;
  QString _statusText;
  QString _failureText;
  bool _idle = false;
  bool _listingFailed = false;
  int64_t _lastPurchasedToken = -1;
};

#endif
