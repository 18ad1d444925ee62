/*
 * Derives the download tab's state from configuration values at each update(). That state is the
 * status text, the failure text, a progress percentage (-1 when there is no value to show), and
 * the idle and listing-failed flags. The getters render this cached state, add the per-thread
 * track lines from DownloadTrackStatus, and read the count and automatic-settings texts live from
 * the configuration. requestServerCounts and update work together to re-request the locker counts
 * whenever the purchased download's server token changes.
 */
#include "app/ui/DownloadStatus.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/records/PeerSignals.h"
#include "app/ui/AppUtils.h"
#include "app/ui/DownloadTrackStatus.h"

#include <QObject>

#include <algorithm>

namespace {

// Separates the wrapped status lines, and the detail lines, in the rich-text output.
const QString kSeparator = QStringLiteral("<br/>");

// Download locations ("DownloadPurchasedLocation").
const int kLocationITunes = 1;
const int kLocationMusicFolder = 2;
const int kLocationSelected = 3;

QString FromUtf8(const QelUtf8String& text) {
  return QString::fromUtf8(text.GetBytes(), static_cast<int>(text.GetSizeInBytes()));
}

// A count of two or more takes the plural line; any smaller count, zero included, uses the
// one-song line.
QString SongsDownloadedText(int downloaded, int count) {
  if (count >= 2) {
    return QObject::tr("%1 of %2 songs downloaded", "download status")
        .arg(QString::number(downloaded), QString::number(count));
  }
  return QObject::tr("%1 of 1 song downloaded", "download status").arg(QString::number(downloaded));
}

}  // namespace

DownloadStatus::DownloadStatus() { update(); }

void DownloadStatus::update() {
  // A token of -1 means the counts were never requested, so nothing is asked for until
  // requestServerCounts has run once. After that, each change of the stored token triggers exactly
  // one new request.
  if (_lastPurchasedToken != -1 && _lastPurchasedToken != TheConfig->GetDownloadPurchasedIncrementalServerToken()) {
    requestServerCounts();
  }
  const int total = TheConfig->GetMusicTotalFilesToDownload();
  const int downloaded = TheConfig->GetMusicFilesDownloaded();
  const bool exporting = TheConfig->GetExportMusic();
  const bool downloading = TheConfig->GetDownloadMusic();
  const int failed = TheConfig->GetMusicFilesFailedToDownload();
  // Failed songs are removed from the target, which cannot drop below zero: 10 total with 3 failed
  // counts as 7.
  int count = std::max(0, total - failed);
  const int estimated = TheConfig->GetMusicEstimatedFilesToDownload();

  _statusText.clear();
  _failureText.clear();
  _idle = false;
  _progress = 0;

  if (downloading || exporting) {
    bool counted = true;
    // With no total yet, or while exporting, the estimate is used as the count. An estimate that
    // is not positive gives a busy bar and the preparing text instead.
    if (total == 0 || exporting) {
      count = estimated;
      if (estimated <= 0) {
        _progress = -1;
        _statusText = QObject::tr("Preparing to download", "download status");
        count = 0;
        counted = false;
      }
    }
    if (counted) _statusText = SongsDownloadedText(downloaded, count);
  } else {
    // An idle status still reports the last counts, but its progress of -1 also skips the failure
    // text and the percentage below.
    _idle = true;
    _progress = -1;
    _statusText = SongsDownloadedText(downloaded, count);
  }

  // A server pause replaces the text but keeps the progress value.
  if (TheConfig->GetServerDownloadPauseSeconds() != 0) {
    _statusText = QObject::tr("Downloads temporarily paused", "download status");
  }

  // Only a counted download gets failure text and a percentage. With 3 of 7 downloaded, the
  // product gives 300 / 7 = 42; a count of zero leaves progress at 0.
  if (_progress != -1) {
    if (failed == 1) {
      _failureText = QObject::tr("1 song couldn't be downloaded", "download status");
    } else if (failed >= 2) {
      _failureText = QObject::tr("%L1 songs couldn't be downloaded", "download status").arg(failed);
    }
    // In 64 bits: a large stored count must not overflow the product.
    if (count != 0) _progress = static_cast<int>(static_cast<int64_t>(downloaded) * 100 / count);
  }

  // A download whose listing failed ended without most of its songs: it
  // stays in view, with the way to the troubleshooter, until the next one
  // starts.
  _listingFailed = _idle && TheConfig->GetDownloadListingFailed();
  if (_listingFailed) {
    _statusText = QObject::tr("The download failed", "download status");
    _failureText = QObject::tr("The song list couldn't be fetched", "download status");
  }

  // Every non-idle state, including paused and preparing, gets the Cancel link appended after its
  // text.
  if (!_idle) {
    _statusText += QStringLiteral(" - <a href=\"canceldownload\">") + QObject::tr("Cancel", "download status") +
                   QStringLiteral("</a>");
  }
}

QString DownloadStatus::getStatusText(const QFont& font, int width) const {
  return AppUtils::WrapString(_statusText, font, width, kSeparator);
}

QString DownloadStatus::getDetailsHtml(const QFont& font, int width) const {
  // Titles come from the service: shortened as plain text, then escaped so
  // that none becomes markup.
  QStringList lines = DownloadTrackStatus::instance()->getProgressLines();
  AppUtils::ElideStrings(lines, font, width);
  for (QString& line : lines) line = line.toHtmlEscaped();

  QString html;
  if (!_failureText.isEmpty()) {
    // The failure text becomes a troubleshoot link, followed by an empty line before the rest.
    html += QStringLiteral("<a href=\"troubleshoot\">") + _failureText + QStringLiteral("</a>") + kSeparator +
            kSeparator;
  }
  // A failed download has nothing left to pause.
  if (!_listingFailed) html += getPauseUiHtml();
  html += lines.join(kSeparator);
  return html;
}

void DownloadStatus::requestServerCounts() {
  PeerSignals::requestClientState.Emit();
  // Recording the token here keeps update() from asking again until the token changes once more.
  _lastPurchasedToken = TheConfig->GetDownloadPurchasedIncrementalServerToken();
}

QString DownloadStatus::getLibraryCountText() const {
  // Empty while a whole-library download runs; a negative count means unknown and also gives an
  // empty string.
  if (!_idle && !TheConfig->GetDownloadInProgressPurchasesOnly()) return QString();
  const int count = TheConfig->GetTotalTrackCount();
  return count >= 0 ? getSongCountText(count, false) : QString();
}

QString DownloadStatus::getPurchasedCountText() const {
  // Empty while a purchases-only download runs. The second flag is set once the purchased download
  // has a nonzero server token.
  if (!_idle && TheConfig->GetDownloadInProgressPurchasesOnly()) return QString();
  const int count = TheConfig->GetUserPurchasedTracksSince();
  if (count < 0) return QString();
  return getSongCountText(count, TheConfig->GetDownloadPurchasedIncrementalServerToken() != 0);
}

// A negative, unknown count still enables the button; only a count of zero disables it.
bool DownloadStatus::isLibraryDownloadEnabled() const { return _idle && TheConfig->GetTotalTrackCount() != 0; }

bool DownloadStatus::isPurchasedDownloadEnabled() const {
  return _idle && TheConfig->GetUserPurchasedTracksSince() != 0;
}

QString DownloadStatus::getAutoSettingsDescription() const {
  if (!TheConfig->GetDownloadPurchasedAuto()) return QString();
  QString location;
  const int kind = TheConfig->GetDownloadPurchasedLocation();
  if (kind == kLocationITunes) {
    location = QObject::tr("Save to iTunes", "download settings");
  } else if (kind == kLocationMusicFolder) {
    location = QObject::tr("Save to Music folder", "download settings");
  } else if (kind == kLocationSelected) {
    QelUtf8String path;
    TheConfig->GetDownloadPurchasedLastPath(path);
    location = QObject::tr("Save to %1", "download settings")
                   .arg(AppUtils::GetFolderDisplayName(FromUtf8(path)).toHtmlEscaped());
  } else {
    // An unknown kind leaves the location bullet empty, but the rest of the description still
    // shows.
    QEL_TRACE(QEL_TRACE_ERROR, "Unknown download location: %i", kind);
  }
  return QStringLiteral("%1<br/>&bull; %2<br/>&bull; %3<br/><a style=\"text-decoration: none\" href=\"#change\">%4</a>")
      .arg(QObject::tr("Free and purchased music set to:", "download settings"),
           QObject::tr("Automatic download", "download settings"), location,
           QObject::tr("Change settings", "download settings"));
}

QString DownloadStatus::getAutoSettingsToolTip() const {
  // Only a chosen folder has a path to show in the tooltip.
  if (!TheConfig->GetDownloadPurchasedAuto() || TheConfig->GetDownloadPurchasedLocation() != kLocationSelected) {
    return QString();
  }
  QelUtf8String path;
  TheConfig->GetDownloadPurchasedLastPath(path);
  // Rich text, so that a folder name holding markup shows as written.
  return QStringLiteral("<p style=\"white-space: pre\">%1</p>")
      .arg(QObject::tr("Save to %1", "download settings").arg(FromUtf8(path).toHtmlEscaped()));
}
