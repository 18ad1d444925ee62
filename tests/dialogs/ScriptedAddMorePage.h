#ifndef BRELLOW_TESTS_DIALOGS_SCRIPTEDADDMOREPAGE_H
#define BRELLOW_TESTS_DIALOGS_SCRIPTEDADDMOREPAGE_H

#include "app/dialogs/OptionsAddMoreWidget.h"
#include "app/ui/UploadStatus.h"

// An upload-tab page whose answers the test sets and which records what
// the tab asks of it.
class ScriptedAddMorePage : public OptionsAddMoreWidget {
 public:
  explicit ScriptedAddMorePage(QWidget* parent) : OptionsAddMoreWidget(parent) {}

  void apply() override { ++applied; }
  bool hasUnappliedChanges() override { return unapplied; }
  void updateFromStatus(const UploadStatus& status) override {
    ++statusUpdates;
    lastNewSongCount = status.getNewSongCount();
  }

  // Lets the test speak for the page.
  void reportCount(int count) { emit countChanged(count); }
  void allowApply(bool enabled) { emit enableApply(enabled); }

  int applied = 0;
  bool unapplied = false;
  int statusUpdates = 0;
  int lastNewSongCount = -1;
};

#endif
