// Renders the options dialog's tabs, the download location dialog and the
// music-source choice to PNG files for a reviewer: options_screens
// OUTPUT_FOLDER. Run it in an X session (tests/support/x-session) so that
// the desktop's style and fonts are used.

#include "app/dialogs/DownloadLocationWidget.h"
#include "app/dialogs/MusicSharingSettingsWidget.h"
#include "app/dialogs/OptionsDlg.h"
#include "tests/ui/StatusTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Runs ten rounds of pending events, each for up to 30 ms, so that layout and painting finish
// before a grab.
void Settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
}

// grab() renders the widget into a pixmap; a file that cannot be written is reported on stderr and
// the run continues.
void Save(QWidget* window, const QString& file) {
  Settle();
  if (!window->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
}

// Each song is 4096 bytes of 'x' under an .mp3 name; a file that cannot be opened is skipped
// without notice.
void Song(const QString& path) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(4096, 'x'));
}

// A music library of three folders with a few songs each.
QelFilePathList MakeLibrary() {
  QelFilePathList folders;
  const QString base = QDir::homePath() + "/Music";
  const struct {
    const char* name;
    int songs;
  } shelves[] = {{"Jazz Standards", 14}, {"Live Recordings", 3}, {"Vinyl rips", 27}};
  // Makes 14 + 3 + 27 = 44 files under ~/Music and lists the three folders in the order given.
  for (const auto& shelf : shelves) {
    const QString folder = base + "/" + shelf.name;
    QDir().mkpath(folder);
    for (int i = 0; i < shelf.songs; ++i) Song(folder + QString("/track%1.mp3").arg(i));
    folders.emplace_back(folder.toUtf8().constData());
  }
  return folders;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // A fixed English locale keeps numbers and texts the same on every machine.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QApplication::setApplicationDisplayName("Brellow");
  if (argc < 2) {
    std::fprintf(stderr, "usage: options_screens OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  StartEngineForStatus();
  TheConfig->SetSharedMusicFolders(MakeLibrary());
  TheConfig->SetMusicFilesSharing(0);
  // These counts give the upload and download tabs non-zero numbers to show.
  TheConfig->SetUserSongsInLocker(1204);
  TheConfig->SetTotalTrackCount(1204);
  TheConfig->SetUserPurchasedTracksSince(12);
  TheConfig->SetUserAllowedBandwidthKbps(512);
  TheConfig->SetDownloadAllLocation(2);

  const struct {
    int tab;
    const char* file;
  } tabs[] = {{100, "options-upload.png"}, {105, "options-download.png"}, {102, "options-advanced.png"},
              {103, "options-about.png"}};
  // Each dialog is destroyed at the end of its iteration, before the next tab is opened.
  for (const auto& tab : tabs) {
    OptionsDlg dialog(static_cast<OptionsDlg::TabName>(tab.tab));
    // The folder counts come from the quick counter; give them time.
    QTimer::singleShot(1500, &dialog, [] {});
    for (int i = 0; i < 40; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Save(&dialog, out + "/" + tab.file);
  }

  TheConfig->SetMusicFilesSharing(1);
  {
    OptionsDlg dialog(OptionsDlg::TabUpload);
    Save(&dialog, out + "/options-upload-education.png");
  }

  TheConfig->SetMusicFilesSharing(0);
  {
    OptionsDlg dialog(OptionsDlg::TabDownload);
    // Armed before the click so that it fires while the modal location dialog is running; it grabs
    // that dialog and rejects it so that the click can return. If no modal dialog is up, nothing
    // is saved.
    QTimer::singleShot(300, [&out] {
      auto* location = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (location == nullptr) return;
      Save(location, out + "/download-location.png");
      location->reject();
    });
    dialog.findChild<QPushButton*>("ui_downloadAllButton")->click();
  }

  {
    QWidget page;
    page.setWindowTitle("Music source");
    auto* layout = new QVBoxLayout(&page);
    // The music-source choice is shown alone on a plain page, sized so that the grab holds all of
    // it.
    layout->addWidget(new MusicSharingSettingsWidget(&page, false));
    page.resize(420, 360);
    page.show();
    for (int i = 0; i < 40; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Save(&page, out + "/music-source.png");
  }
  return 0;
}
