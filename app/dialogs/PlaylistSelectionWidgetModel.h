#ifndef BRELLOW_APP_DIALOGS_PLAYLISTSELECTIONWIDGETMODEL_H
#define BRELLOW_APP_DIALOGS_PLAYLISTSELECTIONWIDGETMODEL_H

#include "Shared/QelEncoding/QelFilePath.h"
#include "Shared/QelOpt/UserPreferences.h"
#include "app/ui/UploadStatus.h"

#include <QAbstractTableModel>

#include <string>
#include <vector>

// The playlists of the player library as a table of check boxes, names
// and song counts, sorted by name regardless of case. Built once from the
// parsed-playlist preferences; its rows never change, only their ticks.
class PlaylistSelectionWidgetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct PlaylistEntry {
    QelFilePath name;
    QelFilePath id;
    bool ticked = false;
  };

  // `selectedIds` are ticked while "PlaylistFiltering" is set; without it
  // every playlist is. `newSongCounts` counts only the new songs.
  PlaylistSelectionWidgetModel(QObject* parent, bool newSongCounts, const QelFilePathList& selectedIds);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  int getSelectedTrackCount() const;
  void getCheckedIds(QelFilePathList& ids) const;
  void getCheckedIdStrings(std::vector<std::string>& ids) const;
  void selectAll();
  void selectNone();
  // Stores the ticks, and turns filtering by playlist on, only after a tick
  // changed: an untouched table leaves the user's choice as it was.
  void saveSelection();

  const UploadStatus::LabelMap& playlistCounts() const { return _playlistCounts; }
  bool isChanged() const { return _changed; }
  // A rebuilt table keeps the unsaved state of the one it replaces: its
  // ticks, whether or not filtering by playlist is on, and its changed flag.
  void restoreTicks(const QelFilePathList& ids, bool changed);

 signals:
  void selectedTrackCountChanged(int count);

 private:
  void notifyChecks(const QModelIndex& first, const QModelIndex& last);
  void setAll(bool ticked);
  // The row's count entry, or null.
  const UploadStatus::LabelCount* countOf(int row) const;

  std::vector<PlaylistEntry> _rows;
  UploadStatus::LabelMap _playlistCounts;
  bool _changed = false;
};

#endif
