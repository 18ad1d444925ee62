/*
 * Computes the upload status by reading counts from the engine's status model and settings from
 * the configuration. update() rebuilds the text lines, the progress and the selection counts, and
 * the getters return them; the detail HTML and the progress visibility are read fresh at each call
 * instead. The label helpers serve the selection pages: folder and playlist counts come from the
 * selection copied at the last update, while remaining space and estimates come straight from the
 * model.
 */
#include "app/ui/UploadStatus.h"

#include "Core/status/StatusData.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/ui/AppUtils.h"

#include <QObject>

#include <algorithm>
#include <vector>

namespace {

// Joins wrapped lines in the rich-text labels.
const QString kSeparator = QStringLiteral("<br/>");

QString FromUtf8(const QelUtf8String& text) {
  // The length is passed explicitly, so the conversion does not depend on a terminating null.
  return QString::fromUtf8(text.GetBytes(), static_cast<int>(text.GetSizeInBytes()));
}

QString SongsUploadedText(int count) {
  if (count == 1) return QObject::tr("1 song uploaded", "upload status");
  return QObject::tr("%L1 songs uploaded", "upload status").arg(count);
}

bool Contains(const QelFilePathList& list, const std::string& text) {
  // Compares the UTF-8 bytes exactly, with no case folding or path normalisation.
  return std::any_of(list.begin(), list.end(),
                     [&](const QelFilePath& item) { return text == item.GetBytes(); });
}

}  // namespace

UploadStatus::UploadStatus() { update(); }

void UploadStatus::update() {
  QelUtf8String username;
  TheConfig->GetUsername(username);
  // Escaped because the label renders rich text and a name may contain markup characters.
  _loggedInText = QObject::tr("Logged in as: %1", "upload status").arg(FromUtf8(username).toHtmlEscaped());

  const bool firstScanComplete = TheConfig->GetFirstScanComplete();
  const int total = StatusData::GetTotalTrackCount();
  const int uploaded = StatusData::GetUploadedTrackCount();
  _detailLines.clear();
  _statusLines.clear();

  // Never 100 before the batch is complete; a negative count from a
  // damaged preference must not read as the busy bar's -1.
  int progress = 0;
  // Example: 3 of 7 gives 42.86, truncated to 42; 199 of 200 gives 99.5, truncated and capped at
  // 99. A total of 0 skips the share, so there is no division by zero.
  if (total >= 1) {
    const float share = static_cast<float>(uploaded) / static_cast<float>(total) * 100.0f;
    progress = std::max(0, std::min(99, static_cast<int>(share)));
  }

  bool complete = false;
  // Checked first, so an empty batch (0 of 0) counts as complete and shows 100, and a server pause
  // is reported only while work remains.
  if (total == uploaded) {
    complete = true;
    _statusLines << QObject::tr("Last upload complete:", "upload status") << getSongCountText(total, false);
    _progressText = SongsUploadedText(total);
    progress = 100;
  } else if (TheConfig->GetServerUploadPauseSeconds() != 0) {
    _statusLines << QObject::tr("Uploads temporarily paused", "upload status");
    _progressText = _statusLines.first();
  } else if (total < uploaded) {
    _statusLines << SongsUploadedText(uploaded);
    _progressText = _statusLines.first();
  } else if (firstScanComplete) {
    if (total == 1) {
      _statusLines << QObject::tr("%L1 of 1 song uploaded...", "upload status").arg(uploaded);
    } else {
      _statusLines << QObject::tr("%L1 of %L2 songs uploaded...", "upload status").arg(uploaded).arg(total);
    }
    _progressText = QObject::tr("%L1 of %L2 uploaded", "upload status").arg(uploaded).arg(total);
  } else {
    // Before the first scan finishes, the total is still growing, so a rounded estimate stands in
    // for it. The estimate can fall below the uploaded count, which is only traced.
    const int estimate = getTrackEstimate();
    if (estimate < uploaded) {
      QEL_TRACE(QEL_TRACE_INFO, "added:%d, trackEstimate:%d, firstScanComplete:FALSE\n", uploaded, estimate);
    }
    _statusLines << QObject::tr("%L1 of about %L2 songs uploaded...", "upload status").arg(uploaded).arg(estimate);
    _progressText = QObject::tr("%L1 of about %L2 uploaded", "upload status").arg(uploaded).arg(estimate);
  }
  _progress = progress;
  // The per-track lines are dropped once the batch is complete.
  if (!complete) _detailLines = getTrackProgressLines();
  _updateIntervalMs = 1000;

  // One copy per update: the counts and the maps belong to one selection.
  const StatusSignals::FileSelectionDesc desc = StatusData::GetSelectionStatus()->GetFileSelectionDesc();
  _newSongCount = desc.newUnselected;
  _unselectedSongCount = desc.unselected;
  _unselectedPerFolder = desc.perFolder;
  _unselectedPerPlaylist = desc.perPlaylist;
}

QString UploadStatus::getStatusText(const QFont& font, int width) const {
  return AppUtils::WrapStringList(_statusLines, font, width, kSeparator);
}

QString UploadStatus::getDetailsHtml(const QFont& font, int width) const {
  QString html;
  const int failed = StatusData::GetFailedTrackCount();
  // Any failure adds a "troubleshoot" link, which the widget passes to its owner.
  if (failed != 0) {
    const QString text = failed == 1 ? QObject::tr("1 song couldn't be uploaded", "upload status")
                                     : QObject::tr("%L1 songs couldn't be uploaded", "upload status").arg(failed);
    html += QStringLiteral("<a href=\"troubleshoot\">") + AppUtils::WrapString(text, font, width, kSeparator) +
            QStringLiteral("</a>") + kSeparator;
  }
  if (TheConfig->GetTrackLimitExceeded()) {
    const QString text =
        QObject::tr("You have more than the %L1 maximum songs allowed. Not all of your songs will be added.",
                    "upload status")
            .arg(static_cast<unsigned>(TheConfig->GetLockerTrackLimit()));
    html += AppUtils::WrapString(text, font, width, kSeparator) + kSeparator;
  }

  // Titles come from the files' tags: shortened as plain text, then escaped
  // so that none becomes markup.
  QStringList lines = _detailLines;
  AppUtils::ElideStrings(lines, font, width);
  for (QString& line : lines) line = line.toHtmlEscaped();
  html += lines.join(kSeparator);

  const bool incomplete = StatusData::IsUploadIncomplete();
  // A separator goes between the track lines and the pause link only when both are present.
  if (!lines.isEmpty() && incomplete) html += kSeparator;
  if (incomplete) html += getPauseUiHtml();
  return html;
}

bool UploadStatus::isProgressVisible() const { return StatusData::IsUploadIncomplete(); }

bool UploadStatus::shouldShow() const { return TheConfig->GetMusicFilesSharing() != SHARING_NONE; }

QString UploadStatus::getNewSongsText() const {
  const QString count = getSongCountText(_newSongCount, true);
  // The wording follows the chosen music source; any other source gets the generic text.
  switch (TheConfig->GetMusicFilesSharing()) {
    case SHARING_ITUNES: return QObject::tr("New songs in iTunes (%1)", "selection").arg(count);
    case SHARING_WINDOWS_MEDIA_PLAYER:
      return QObject::tr("New songs in Windows Media Player (%1)", "selection").arg(count);
    default: return QObject::tr("New songs (%1)", "selection").arg(count);
  }
}

QString UploadStatus::getUnselectedSongsText() const {
  const QString count = getSongCountText(_unselectedSongCount, false);
  switch (TheConfig->GetMusicFilesSharing()) {
    case SHARING_ITUNES: return QObject::tr("Remainder of iTunes library (%1)", "selection").arg(count);
    case SHARING_WINDOWS_MEDIA_PLAYER:
      return QObject::tr("Remainder of Windows Media Player library (%1)", "selection").arg(count);
    default: return QObject::tr("Unselected songs (%1)", "selection").arg(count);
  }
}

// Example: -5 gives "5 songs over" in red; 1 and -1 have their own singular strings.
QString UploadStatus::getRemainingSpaceText(int additional) {
  const int remaining = StatusData::GetRemainingLockerSpace(additional);
  if (remaining >= 2) return QObject::tr("Remaining space: %L1 songs", "locker space").arg(remaining);
  if (remaining == 1) return QObject::tr("Remaining space: 1 song", "locker space");
  if (remaining == 0) return QObject::tr("Remaining space: 0 songs", "locker space");
  if (remaining == -1) return QObject::tr("Remaining space: <span style=\"color: red\">1 song over</span>", "locker space");
  // In 64 bits: the smallest int has no positive counterpart.
  return QObject::tr("Remaining space: <span style=\"color: red\">%L1 songs over</span>", "locker space")
      .arg(-static_cast<qlonglong>(remaining));
}

void UploadStatus::getFolderCountLabels(LabelMap& labels) const {
  labels.clear();
  QelFilePathList folders;
  TheConfig->GetSharedMusicFolders(folders);
  for (const QelFilePath& folder : folders) {
    // Every shared folder starts at zero. The counted folders then overwrite those entries and add
    // any folder that the counts hold but the shared list lacks.
    labels[folder.GetBytes()] = LabelCount{getSongCountText(0, true), 0};
  }
  for (const auto& entry : _unselectedPerFolder) {
    labels[entry.first] = LabelCount{getSongCountText(entry.second, true), entry.second};
  }
}

void UploadStatus::getPlaylistCountLabels(LabelMap& labels, bool newSongs) const {
  QelFilePathList ids;
  TheConfig->GetParsedPlaylistExternalIds(ids);
  std::vector<int> counts;
  TheConfig->GetParsedPlaylistCounts(counts);
  QelFilePathList selected;
  TheConfig->GetSelectedPlaylists(selected);
  const bool filtering = TheConfig->GetPlaylistFiltering();

  // Ids and counts are parallel lists; when their lengths differ the index pairing is unknown, so
  // nothing is written.
  if (ids.size() != counts.size()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Saved playlist info inconsistent");
    return;
  }
  labels.clear();
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string id = ids[i].GetBytes();
    if (newSongs) {
      auto found = _unselectedPerPlaylist.find(id);
      const int count = found == _unselectedPerPlaylist.end() ? 0 : found->second;
      // Without filtering, every playlist counts as selected; with filtering, only playlists on
      // the selected list get the "new songs" wording.
      const bool newForm = !filtering || Contains(selected, id);
      labels[id] = LabelCount{getSongCountText(count, newForm), count};
    } else {
      // The whole-playlist form uses the stored parsed count, not the last update's selection.
      labels[id] = LabelCount{getSongCountText(counts[i], false), counts[i]};
    }
  }
}

QString UploadStatus::getUploadEducationHtml() {
  if (TheConfig->GetMusicFilesSharing() != SHARING_NONE) return QString();
  // A bold headline followed by a paragraph; the locker limit fills the second string's %L1.
  return QStringLiteral("<b>%1</b><p>%2")
      .arg(QObject::tr("Listen to your music collection anywhere, for free", "upload education"),
           QObject::tr("Store up to %L1 songs on Korvane Quilm, and listen to them from any web browser or mobile "
                       "device",
                       "upload education")
               .arg(static_cast<unsigned>(TheConfig->GetLockerTrackLimit())));
}

int UploadStatus::getTrackEstimate() {
  const int total = StatusData::GetTotalTrackCount();
  // Example: for 1234 the unit steps through 1, 10, 100 and 1000, giving 1234 minus 234 = 1000; 99
  // gives 90; 10 gives 10.
  if (total <= 9) return 0;
  int unit = 1;
  while (unit <= total / 10) unit *= 10;
  return total - total % unit;
}

QStringList UploadStatus::getTrackProgressLines() {
  StatusData::TrackStatus::TrackMap tracks;
  // Works on a copy of the track map, taken in one call.
  StatusData::GetTrackStatus()->copyTrackMap(&tracks);
  QStringList lines;
  for (const auto& entry : tracks) {
    const std::string& title = entry.second.title;
    lines << QObject::tr("%1% - %2", "track progress")
                 .arg(QString::number(entry.second.Percent()),
                      QString::fromUtf8(title.data(), static_cast<int>(title.size())));
  }
  return lines;
}
