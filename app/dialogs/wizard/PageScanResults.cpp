/*
 * Scan results page. On each visit it builds the title, the warnings and the text of the first
 * choice from the number of tracks found, the room left in the locker, the playlist count and the
 * music source. A forward visit saves the unscanned estimate, and a Back visit restores it,
 * undoing what later pages stored. Next stores the podcast filter. It also sets playlist filtering
 * with the same test nextPage uses, so filtering is on exactly when the playlists page follows.
 */
#include "app/dialogs/wizard/PageScanResults.h"

#include "Core/status/StatusData.h"
#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "ui_SetupWizardScanResults.h"

PageScanResults::PageScanResults(SetupWizard* wizard)
    : FormWizardPage(wizard, QString(), HasBack | HasNext), _savedEstimate(0) {}

void PageScanResults::initializePage(DirectionType direction) {
  // Saving on a forward visit and restoring on Back undoes the estimate stored by the playlists
  // page.
  if (direction == Forward) {
    _savedEstimate = TheConfig->GetMusicFileUnscannedEstimate();
  } else if (direction == Back) {
    TheConfig->SetMusicFileUnscannedEstimate(_savedEstimate);
  } else {
    // Any other direction is only traced; the page is still filled in.
    QEL_TRACE(QEL_TRACE_ERROR, "Unknown direction: %i", static_cast<int>(direction));
  }

  const int found = StatusData::GetTotalTrackCount();
  // The locker limit minus the songs already stored; for example, 20,000 minus 19,990 gives 10.
  // The result can be zero or negative.
  const int remaining = TheConfig->GetLockerTrackLimit() - TheConfig->GetUserSongsInLocker();
  QelFilePathList playlistNames;
  TheConfig->GetParsedPlaylistNames(playlistNames);
  const int playlists = static_cast<int>(playlistNames.size());

  QString limitText;
  // Example: 10 gives the plural text and 1 the singular. Zero or less leaves the text empty here;
  // the full-locker text below replaces it.
  if (remaining >= 2) {
    limitText = tr("You have space remaining to upload %L1 songs.", "Scan results of the setup wizard").arg(remaining);
  } else if (remaining == 1) {
    limitText = tr("You have space remaining to upload 1 song.", "Scan results of the setup wizard");
  }

  const int source = TheConfig->GetMusicFilesSharing();
  QString title;
  bool frameShown = false;
  bool podcastsShown = false;
  // For a player library, the selection frame is shown, and the podcast box is shown for iTunes
  // only.
  if (IsPlayerLibrary(source)) {
    const bool iTunes = source == SHARING_ITUNES;
    frameShown = true;
    podcastsShown = iTunes;
    // Below 10 songs the title gives no count and ignores the playlists.
    if (found < 10) {
      title = iTunes ? tr("Less than 10 songs found in iTunes.", "Scan results of the setup wizard")
                     : tr("Less than 10 songs found in Windows Media Player.", "Scan results of the setup wizard");
    } else if (playlists == 0) {
      title = (iTunes ? tr("%L1 songs and no playlists found in iTunes.", "Scan results of the setup wizard")
                      : tr("%L1 songs and no playlists found in Windows Media Player.",
                           "Scan results of the setup wizard"))
                  .arg(found);
    } else if (playlists == 1) {
      title = (iTunes ? tr("%L1 songs and 1 playlist found in iTunes.", "Scan results of the setup wizard")
                      : tr("%L1 songs and 1 playlist found in Windows Media Player.", "Scan results of the setup wizard"))
                  .arg(found);
    } else {
      title = (iTunes ? tr("%L1 songs and %L2 playlists found in iTunes.", "Scan results of the setup wizard")
                      : tr("%L1 songs and %L2 playlists found in Windows Media Player.",
                           "Scan results of the setup wizard"))
                  .arg(found)
                  .arg(playlists);
    }
  } else if (source == SHARING_MY_MUSIC_FOLDER) {
    title = found < 10 ? tr("Less than 10 songs found in your Music folder.", "Scan results of the setup wizard")
                       : tr("%L1 songs found in your Music folder.", "Scan results of the setup wizard").arg(found);
    // With fewer places than songs, this text replaces the general one. Example: 50 remaining and
    // 200 found says that only the first 50 songs will be uploaded.
    if (remaining < found) {
      limitText = tr("You have space remaining to upload %L1 songs.  Click \"Next\" to upload the first %L2 songs in "
                     "the My Music folder, or \"Back\" to choose a different music location.",
                     "Scan results of the setup wizard")
                      .arg(remaining)
                      .arg(remaining);
    }
  } else {
    title = found < 10 ? tr("Less than 10 songs found in the selected folders.", "Scan results of the setup wizard")
                       : tr("%L1 songs found in the selected folders.", "Scan results of the setup wizard").arg(found);
  }

  // A full locker overrides every source: it sets the limit text and hides the frame and the
  // podcast box.
  if (remaining < 1) {
    limitText = tr("Sorry, Brellow is unable to upload music to your library because you've already reached the %L1 "
                   "song maximum.",
                   "Scan results of the setup wizard")
                    .arg(TheConfig->GetLockerTrackLimit());
    frameShown = false;
    podcastsShown = false;
  }

  setTitle(title);
  form()->ui_limitWarning->setText(limitText);
  // Example: 50 remaining and 200 found labels the choice "Automatically select 50 of my songs to
  // upload".
  if (remaining < found) {
    form()->ui_allRadio->setText(
        tr("Automatically select %L1 of my songs to upload", "Choice on the scan results page").arg(remaining));
  } else {
    form()->ui_allRadio->setText(tr("Upload all songs and playlists", "Choice on the scan results page"));
  }
  // Uses the same threshold of 10 as the titles.
  if (found >= 10) {
    form()->ui_smallLibraryWarning->hide();
  } else {
    form()->ui_smallLibraryWarning->setText(
        tr("Did you pick the right location for your music?  If not, please click "
           "\"Back\" to make an alternative selection.",
           "Scan results of the setup wizard when few songs were found"));
    form()->ui_smallLibraryWarning->show();
  }
  form()->ui_selectMusicFrame->setVisible(frameShown);
  form()->ui_podcastCheckbox->setVisible(podcastsShown);
}

bool PageScanResults::validatePage() {
  // Stored inverted: an unticked box filters podcasts out. The box is read even when it is hidden.
  TheConfig->SetFilterOutPodcasts(!form()->ui_podcastCheckbox->isChecked());
  // Uses nextPage so that filtering is set exactly when the wizard goes on to the playlists page.
  TheConfig->SetPlaylistFiltering(nextPage() == SetupWizard::PagePlaylists);
  return true;
}

SetupWizard::PageId PageScanResults::previousPage() { return SetupWizard::PageMusicSharing; }

SetupWizard::PageId PageScanResults::nextPage() {
  // The select button counts only for a player library; folder sources always go on to the sync
  // page.
  if (IsPlayerLibrary(TheConfig->GetMusicFilesSharing()) && form()->ui_selectRadio->isChecked())
    return SetupWizard::PagePlaylists;
  return SetupWizard::PageSync;
}
