#ifndef BRELLOW_APP_UI_UPLOADSTATUS_H
#define BRELLOW_APP_UI_UPLOADSTATUS_H

#include "app/ui/Status.h"

#include <QString>
#include <QStringList>

#include <map>
#include <string>

// The upload side's status: who is signed in, how far the current batch
// has come, the tracks being sent, failures and the locker's limit; and
// the counts and labels the selection pages show beside their choices. It
// reads the configuration and the engine's status model, never drives the
// engine. A new status is complete at once.
class UploadStatus : public Status {
 public:
  // A label shown beside a folder or playlist, and its song count.
  struct LabelCount {
    QString label;
    int count = 0;
  };
  // By folder path or playlist external identifier, UTF-8.
  using LabelMap = std::map<std::string, LabelCount>;

  UploadStatus();

  void update() override;
  QString getStatusText(const QFont& font, int width) const override;
  int getProgress() const override { return _progress; }
  QString getDetailsHtml(const QFont& font, int width) const override;
  int getUpdateIntervalMs() const override { return _updateIntervalMs; }
  // Read at the call, not at the last update.
  bool isProgressVisible() const override;
  bool shouldShow() const override;

  // Rich text: the account name is escaped.
  QString getLoggedInText() const { return _loggedInText; }
  // One line for the tray menu.
  QString getProgressText() const { return _progressText; }
  int getNewSongCount() const { return _newSongCount; }
  int getUnselectedSongCount() const { return _unselectedSongCount; }
  QString getNewSongsText() const;
  QString getUnselectedSongsText() const;

  // Rich text: an overdraft shows in red.
  static QString getRemainingSpaceText(int additional);
  // Every shared folder, and every folder the last update counted.
  void getFolderCountLabels(LabelMap& labels) const;
  // Leaves `labels` untouched when the stored playlist lists disagree.
  void getPlaylistCountLabels(LabelMap& labels, bool newSongs) const;
  // Empty unless the user chose no music source.
  static QString getUploadEducationHtml();

  // The batch's size while the first scan runs: its first digit followed by
  // zeros, 0 below 10.
  static int getTrackEstimate();
  // "N% - title" per uploading thread, plain text.
  static QStringList getTrackProgressLines();

 private:
  QString _loggedInText;
  QStringList _statusLines;
  QString _progressText;
  QStringList _detailLines;
  int _progress = 0;
  int _newSongCount = 0;
  int _unselectedSongCount = 0;
  std::map<std::string, int> _unselectedPerFolder;
  std::map<std::string, int> _unselectedPerPlaylist;
  int _updateIntervalMs = 0;
};

#endif
