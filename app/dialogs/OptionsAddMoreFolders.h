#ifndef BRELLOW_APP_DIALOGS_OPTIONSADDMOREFOLDERS_H
#define BRELLOW_APP_DIALOGS_OPTIONSADDMOREFOLDERS_H

#include "app/dialogs/OptionsAddMoreWidget.h"

#include <memory>

namespace Ui {
class OptionsAddMoreFolders;
}

// The upload tab's page for chosen folders: the shared-folder list. A
// removal is stored at once by the list; additions wait for `apply`.
class OptionsAddMoreFolders : public OptionsAddMoreWidget {
  Q_OBJECT

 public:
  explicit OptionsAddMoreFolders(QWidget* parent);
  ~OptionsAddMoreFolders() override;

  // Stores the listed folders and asks the engine to select their songs;
  // refuses, with a warning and nothing stored, while a listed folder is
  // gone from the disk.
  void apply() override;
  bool hasUnappliedChanges() override;

 public slots:
  void updateFromStatus(const UploadStatus& status) override;
  void processCountChanged(int count);

 private:
  std::unique_ptr<Ui::OptionsAddMoreFolders> _ui;
};

#endif
