#ifndef BRELLOW_TESTS_DIALOGS_RECORDINGBROWSER_H
#define BRELLOW_TESTS_DIALOGS_RECORDINGBROWSER_H

#include <QObject>
#include <QUrl>

#include <vector>

// The desktop's browser as the tests see it while this lives: every http
// and https address handed to it is recorded, none opened.
class RecordingBrowser : public QObject {
  Q_OBJECT

 public:
  RecordingBrowser();
  ~RecordingBrowser() override;

  std::vector<QUrl> opened;

 public slots:
  void open(const QUrl& url);
};

#endif
