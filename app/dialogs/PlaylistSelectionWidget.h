#ifndef BRELLOW_APP_DIALOGS_PLAYLISTSELECTIONWIDGET_H
#define BRELLOW_APP_DIALOGS_PLAYLISTSELECTIONWIDGET_H

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class PlaylistSelectionWidgetModel;
class UploadStatus;
namespace Ui {
class PlaylistSelectionWidget;
}

// The player library's playlists to tick for upload, with the sum of the
// ticked playlists' songs. The table is rebuilt when the counts change,
// keeping the user's unsaved ticks.
class PlaylistSelectionWidget : public QWidget {
  Q_OBJECT

 public:
  explicit PlaylistSelectionWidget(QWidget* parent);
  ~PlaylistSelectionWidget() override;

  // `newSongCounts`: count only the new songs of each playlist.
  // `keepSelection`: keep the current ticks instead of the stored ones.
  void rebuildModel(bool newSongCounts, bool keepSelection);
  // Rebuilds only when the status's playlist counts differ from the shown.
  void updateFromStatus(const UploadStatus& status);
  void saveSelection();
  void selectAll();
  void selectNone();
  std::vector<std::string> getSelectedPlaylistIds() const;
  int getSelectedTrackCount() const;
  PlaylistSelectionWidgetModel* model() const { return _model; }

 signals:
  void selectedTrackCountChanged(int count);

 private:
  std::unique_ptr<Ui::PlaylistSelectionWidget> _ui;
  // A child of this widget; replaced by every rebuild.
  PlaylistSelectionWidgetModel* _model = nullptr;
};

#endif
