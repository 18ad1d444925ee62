/*
 * For as long as this object lives, QDesktopServices hands http and https URLs to open(), which
 * stores each one in opened instead of launching a browser.
 */
#include "tests/dialogs/RecordingBrowser.h"

#include <QDesktopServices>

RecordingBrowser::RecordingBrowser() {
  QDesktopServices::setUrlHandler("http", this, "open");
  QDesktopServices::setUrlHandler("https", this, "open");
}

RecordingBrowser::~RecordingBrowser() {
  QDesktopServices::unsetUrlHandler("http");
  QDesktopServices::unsetUrlHandler("https");
}

void RecordingBrowser::open(const QUrl& url) { opened.push_back(url); }
