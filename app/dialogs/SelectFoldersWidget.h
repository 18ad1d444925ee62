#ifndef BRELLOW_APP_DIALOGS_SELECTFOLDERSWIDGET_H
#define BRELLOW_APP_DIALOGS_SELECTFOLDERSWIDGET_H

#include "Shared/QelOpt/UserPreferences.h"
#include "app/ui/UploadStatus.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <memory>

class QuickFileCounterManager;
namespace Ui {
class SelectFoldersWidget;
}

// The list of shared music folders: each folder by name with its number of
// songs, added through a folder dialog or by dropping, removed by
// selection, kept free of duplicates and of folders inside listed ones.
// New folders are counted by the quick file counter until the engine's
// counts arrive. Created hidden; the owner initialises and shows it.
class SelectFoldersWidget : public QWidget {
  Q_OBJECT

 public:
  // The widget's list in two columns: the folder's name (its path as tool
  // tip) and its song count, "Scanning..." while unknown.
  class SelectFoldersModel : public QAbstractTableModel {
   public:
    explicit SelectFoldersModel(SelectFoldersWidget* widget);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The list is the widget's; it tells the model around its changes.
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void beginRemoveRow(int row) { beginRemoveRows(QModelIndex(), row, row); }
    void endRemoveRow() { endRemoveRows(); }
    void countsChanged(int firstRow, int lastRow);

   private:
    SelectFoldersWidget* _widget;
  };

  explicit SelectFoldersWidget(QWidget* parent);
  ~SelectFoldersWidget() override;

  // Once, after construction: the folders as stored (neither sorted nor
  // pruned), where the folder dialog opens while the list is empty, and
  // whether to count the folders' songs now.
  void initialize(const QelFilePathList& folders, const QString& browseFolder, bool nativeDialog, bool countNow);
  // Appends the listed folders in list order; false at the first one that
  // no longer exists, with the folders before it appended.
  bool getFolders(QelFilePathList& folders) const;
  // The known songs of the listed folders that "SharedMusicFolders" does not
  // hold yet.
  int getNewFolderSongCount() const;
  // The engine's counts by UTF-8 folder path; folders it does not know are
  // handed to the quick counter.
  void updateFolderCounts(const UploadStatus::LabelMap& counts);
  void updateRemainingSpace();
  void setRemainingSpaceHidden(bool hidden);

  const QStringList& folders() const { return _folders; }

 signals:
  // After every addition or removal by the user.
  void changed();
  // The known songs of the listed folders, whenever summed again.
  void countChanged(int count);

 private slots:
  void addFolder();
  void removeFolder();
  void processPathsAndAddToList(const QStringList& paths);
  void updateFolderCount(const QString& folder, unsigned int count);

 private:
  void countUncountedFolders();
  int knownSongCount() const;

  std::unique_ptr<Ui::SelectFoldersWidget> _ui;
  QStringList _folders;
  std::map<QString, UploadStatus::LabelCount> _folderCounts;
  QString _browseFolder;
  bool _nativeDialog = true;
  SelectFoldersModel* _model;
  QuickFileCounterManager* _counter;
};

#endif
