#ifndef BRELLOW_APP_DIALOGS_OPTIONSADDMOREPLAYER_H
#define BRELLOW_APP_DIALOGS_OPTIONSADDMOREPLAYER_H

#include "app/dialogs/OptionsAddMoreWidget.h"

#include <memory>

namespace Ui {
class OptionsAddMorePlayer;
}

// The upload tab's page for a player library: upload the new songs, the
// songs not selected so far, or the songs of chosen playlists.
class OptionsAddMorePlayer : public OptionsAddMoreWidget {
  Q_OBJECT

 public:
  explicit OptionsAddMorePlayer(QWidget* parent);
  ~OptionsAddMorePlayer() override;

  // Asks the engine for the chosen songs, then clears the choice.
  void apply() override;

 public slots:
  void updateFromStatus(const UploadStatus& status) override;
  void playlistButtonToggled(bool checked);
  void selectionRadioClicked();
  void updateRemainingCount();

 private:
  std::unique_ptr<Ui::OptionsAddMorePlayer> _ui;
  int _newSongCount = 0;
  int _unselectedSongCount = 0;
};

#endif
