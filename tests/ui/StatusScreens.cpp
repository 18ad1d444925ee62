// Renders the status views in each of their states to PNG files, for a
// reviewer to look at: status_screens OUTPUT_FOLDER. Run it under a real X
// server (xvfb-run) so that the desktop's style and fonts are used.

#include "Core/status/StatusData.h"
#include "app/dialogs/OptionsAddMoreWidget.h"
#include "app/dialogs/UploadEducationWidget.h"
#include "app/dialogs/UploadWidget.h"
#include "app/ui/DownloadStatus.h"
#include "app/ui/DownloadTrackStatus.h"
#include "app/ui/StatusWidget.h"
#include "app/ui/UploadStatus.h"
#include "tests/ui/StatusTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

namespace {

// The folders page as the upload tab hosts it, drawn with plain widgets.
class FolderListPage : public OptionsAddMoreWidget {
 public:
  // The page is a fixed two-row list that fills the tab with no margins, so the screenshot shows
  // folder rows without reading any folder state.
  explicit FolderListPage(QWidget* parent) : OptionsAddMoreWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new QListWidget(this);
    list->addItems({"/home/listener/Music    1,204 songs", "/home/listener/Vinyl rips    87 new songs"});
    layout->addWidget(list);
  }
  // Both overrides do nothing, so the page stays as built whatever the tab asks it to apply or
  // whatever status it pushes.
  void apply() override {}
  void updateFromStatus(const UploadStatus&) override {}
};

// The event queue runs twice so that events posted while the first batch is handled are also
// handled before the grab. A failed save only prints a message, and main still returns 0.
void SaveWindow(QWidget* window, const QString& file) {
  window->show();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  if (!window->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
}

// A status page of the options dialog: a status widget in a group box,
// under the account line on the upload page. `configure` sets the state
// that the status reads when it is made.
void StatusPage(const QString& file, const std::function<void()>& configure, bool upload) {
  // The reset runs before `configure`, because the reverse order would wipe out the lambda's
  // settings. Each page therefore sees fresh-install values plus only its own changes.
  StartEngineForStatus();
  configure();
  QWidget window;
  window.setWindowTitle(upload ? "Status" : "Download");
  window.resize(420, 170);
  auto* layout = new QVBoxLayout(&window);
  Status* status = nullptr;
  if (upload) {
    // The UploadStatus is made first so its logged-in text can fill the account line. That text
    // carries escaped entities such as &lt;, which need rich text to show as characters.
    auto* uploadStatus = new UploadStatus;
    auto* account = new QLabel(uploadStatus->getLoggedInText(), &window);
    account->setTextFormat(Qt::RichText);
    layout->addWidget(account);
    status = uploadStatus;
  } else {
    status = new DownloadStatus;
  }
  auto* group = new QGroupBox(upload ? "Upload" : "Download", &window);
  auto* groupLayout = new QVBoxLayout(group);
  // The status is handed to this widget through setStatus, and the widget deletes it (see
  // TheWidgetDestroysItsStatus), so neither branch frees `status`. All children go with the stack
  // `window` at the end of the function.
  auto* widget = new StatusWidget(group);
  groupLayout->addWidget(widget);
  layout->addWidget(group);
  layout->addStretch();
  // The window is shown before the first poll, so the widget has its laid-out width when the
  // status text is wrapped to it.
  window.show();
  widget->setStatus(status);
  SaveWindow(&window, file);
}

// The upload form adds the account line above the group; the download form below leaves it out.
void UploadPage(const QString& file, const std::function<void()>& configure) { StatusPage(file, configure, true); }

void DownloadPage(const QString& file, const std::function<void()>& configure) { StatusPage(file, configure, false); }

}  // namespace

int main(int argc, char** argv) {
  // QApplication comes first and may strip the Qt options it knows from argc and argv before the
  // check below. A fixed US English locale makes counts read "1,200" on any machine.
  QApplication application(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (argc != 2) {
    std::fprintf(stderr, "usage: status_screens OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // The result of mkpath is not checked; a folder that cannot be made shows up later as the
  // "cannot write" message from SaveWindow.
  QDir().mkpath(out);

  // Uploaded equals the count, which UploadStatus shows as the completed batch.
  UploadPage(out + "/upload-complete.png", [] {
    TheConfig->SetMusicEstimationStatus(2500);
    TheConfig->SetMusicFilesUploaded(2500);
  });
  // The first scan is still running, so the count reads as an estimate. Threads 1 and 2 send a
  // plain title and a long one with markup, and the drain makes sure the status model has taken
  // both tracks before the page is built.
  UploadPage(out + "/upload-estimate.png", [] {
    TheConfig->SetMusicEstimationStatus(2500);
    TheConfig->SetMusicFilesUploaded(1200);
    TheConfig->SetFirstScanComplete(false);
    StartUploadTrack(1, "So What", 9000000, 5600000);
    StartUploadTrack(2, "A title far too long for the status page <b>with markup</b> & more words", 4000000, 900000);
    DrainGeneralLoop();
  });
  // The account name carries markup so the page shows how the account line escapes it.
  UploadPage(out + "/upload-failures-limit.png", [] {
    TheConfig->SetMusicEstimationStatus(60000);
    TheConfig->SetMusicFilesUploaded(51200);
    TheConfig->SetMusicFilesWithErrors(3);
    TheConfig->SetTrackLimitExceeded(true);
    TheConfig->SetUsername(QelUtf8String("<b>crafted</b>@example.com"));
  });
  // Both user pause flags are set together; when they differ, the pause link logs an error (see
  // SongCountsAndThePauseLink).
  UploadPage(out + "/upload-server-paused.png", [] {
    TheConfig->SetMusicEstimationStatus(300);
    TheConfig->SetMusicFilesUploaded(120);
    TheConfig->SetServerUploadPauseSeconds(600);
    TheConfig->SetUserUploadsPaused(true);
    TheConfig->SetUserDownloadsPaused(true);
  });
  // The two tracks stay in the status model for the later upload pages, because
  // StartEngineForStatus does not clear them. Ending them and draining keeps them off the pages
  // that follow.
  for (unsigned long thread : {1ul, 2ul}) EndUploadTrack(thread);
  DrainGeneralLoop();

  // The tracker is one shared instance, so tracks started between pages carry over. The preparing
  // page comes before any track, the next two pages have tracks 7 and 8, and the listing-failed
  // page comes after both are finished.
  DownloadTrackStatus* tracker = DownloadTrackStatus::instance();
  DownloadPage(out + "/download-preparing.png", [] { TheConfig->SetDownloadMusic(true); });
  // Only track 7 gets a progress report; track 8 is left just started.
  tracker->onDownloadTrackStarted(7, StatusSignals::DownloadTrackDesc{"Blue in Green"});
  tracker->fileDownloadProgress(7, StatusSignals::DownloadTrackSizes{3100000, 5000000});
  tracker->onDownloadTrackStarted(8, StatusSignals::DownloadTrackDesc{"Flamenco Sketches"});
  DownloadPage(out + "/download-counting.png", [] {
    TheConfig->SetDownloadMusic(true);
    TheConfig->SetMusicTotalFilesToDownload(240);
    TheConfig->SetMusicFilesDownloaded(96);
    TheConfig->SetMusicFilesFailedToDownload(2);
  });
  // Export is on instead of download, with an estimated count and a server pause of 600 seconds.
  DownloadPage(out + "/download-server-paused.png", [] {
    TheConfig->SetExportMusic(true);
    TheConfig->SetMusicEstimatedFilesToDownload(40);
    TheConfig->SetMusicFilesDownloaded(10);
    TheConfig->SetServerDownloadPauseSeconds(600);
  });
  tracker->onDownloadTrackFinished(7);
  tracker->onDownloadTrackFinished(8);
  DownloadPage(out + "/download-listing-failed.png", [] { TheConfig->SetDownloadListingFailed(true); });

  {
    // The factory returns a FolderListPage for every PageKind. It is cast to the base pointer so
    // the lambda's return type is the one UploadWidget takes, and the tab's remaining count is set
    // to 87.
    StartEngineForStatus();
    QWidget window;
    window.setWindowTitle("Upload");
    window.resize(460, 300);
    auto* layout = new QVBoxLayout(&window);
    auto* tab = new UploadWidget(&window, [](UploadWidget::PageKind, QWidget* parent) {
      return static_cast<OptionsAddMoreWidget*>(new FolderListPage(parent));
    });
    layout->addWidget(tab);
    tab->updateRemainingCount(87);
    SaveWindow(&window, out + "/upload-tab.png");
  }
  {
    StartEngineForStatus();
    // Source 1 is the only value for which the education text is not empty (see
    // EducationTextOnlyWithoutAMusicSource).
    TheConfig->SetMusicFilesSharing(1);
    QWidget window;
    window.setWindowTitle("Upload");
    window.resize(460, 200);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new UploadEducationWidget(&window));
    SaveWindow(&window, out + "/upload-education.png");
  }
  return 0;
}
