#ifndef BRELLOW_APP_DIALOGS_LOCATIONACCEPTFILTER_H
#define BRELLOW_APP_DIALOGS_LOCATIONACCEPTFILTER_H

#include <QObject>

class DownloadLocationWidget;

// Lets the location dialog close with Save only once the location widget
// could store the choice; otherwise the dialog stays open.
class LocationAcceptFilter : public QObject {
  Q_OBJECT

 public:
  // `parent` is the dialog; `widget` lives inside it.
  LocationAcceptFilter(QObject* parent, DownloadLocationWidget* widget);

 public slots:
  void tryAccept();

 private:
  DownloadLocationWidget* _widget;
};

#endif
