#ifndef BRELLOW_APP_DIALOGS_MUSICSHARINGSETTINGSWIDGET_H
#define BRELLOW_APP_DIALOGS_MUSICSHARINGSETTINGSWIDGET_H

#include <QWidget>

#include <memory>

namespace Ui {
class MusicSharingSettingsWidget;
}

// Where the music to upload lives: the home folder's Music folder or
// folders of the user's choice. Stores "SharedMusicFolders" and
// "MusicFilesSharing" only when `verifyInput` accepts the choice.
class MusicSharingSettingsWidget : public QWidget {
  Q_OBJECT

 public:
  // `nativeDialog`: the folder list browses with the desktop's dialog.
  MusicSharingSettingsWidget(QWidget* parent, bool nativeDialog);
  ~MusicSharingSettingsWidget() override;

  void updateRemainingSpace();
  // The "MusicFilesSharing" value the buttons stand for.
  int selectedSharingType() const;

 public slots:
  // Emits and returns whether the current choice is usable.
  bool checkDone();
  // Stores the choice; false, with a warning and nothing stored, when its
  // folders are not there.
  bool verifyInput();

 signals:
  void inputDone(bool success);

 private:
  std::unique_ptr<Ui::MusicSharingSettingsWidget> _ui;
};

#endif
