#ifndef BRELLOW_APP_UI_DOWNLOADLOCATION_H
#define BRELLOW_APP_UI_DOWNLOADLOCATION_H

#include <QString>

// Where downloaded tracks go, for one kind of download (the whole library
// or the free and purchased tracks), as the kind's "Download...Location" and
// "Download...LastPath" preferences say: the iTunes automatic-add folder, the
// Music folder or a folder of the user's choice. The location dialog offers
// these choices and the main window starts a download into the folder they
// name; neither needs a window for the rules.
class DownloadLocation {
 public:
  // The values of "DownloadAllLocation" and "DownloadPurchasedLocation".
  enum Kind { kNotChosen = 0, kITunes = 1, kMusicFolder = 2, kSelectedFolder = 3 };

  // The stored choice of the kind of download.
  static int StoredKind(bool purchasesOnly);
  // The folder the user last picked for the kind; empty when none was.
  static QString StoredLastPath(bool purchasesOnly);
  // The iTunes media folder the configuration knows; empty when none.
  static QString ITunesMediaFolder();
  // The Music folder the configuration holds.
  static QString MusicFolder();

  // The folder a download of the kind goes to, always absolute; empty when
  // none was chosen or it cannot be known (logged), or when the chosen
  // folder was never picked.
  static QString getComputedDownloadLocation(bool purchasesOnly);
};

#endif
