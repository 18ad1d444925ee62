/*
 * Default behaviour for every status, and the texts that statuses share: details are empty,
 * polling runs each second, and the bar and the widget show. The song counts and the pause link
 * are built from strings translated in the "QObject" context.
 */
#include "app/ui/Status.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"

#include <QObject>

Status::~Status() = default;

QString Status::getDetailsHtml(const QFont&, int) const { return QString(); }

int Status::getUpdateIntervalMs() const { return 1000; }

bool Status::isProgressVisible() const { return true; }

bool Status::shouldShow() const { return true; }

// Zero and one have their own strings so that each language can word them; %L1 groups digits by
// the locale, so 1234 gives "1,234 songs" in English.
QString Status::getSongCountText(int count, bool newSongs) {
  if (newSongs) {
    if (count == 0) return QObject::tr("0 new songs", "song count");
    if (count == 1) return QObject::tr("1 new song", "song count");
    return QObject::tr("%L1 new songs", "song count").arg(count);
  }
  if (count == 0) return QObject::tr("0 songs", "song count");
  if (count == 1) return QObject::tr("1 song", "song count");
  return QObject::tr("%L1 songs", "song count").arg(count);
}

QString Status::getPauseUiHtml() const {
  QString html = QStringLiteral("<a href=\"pause\">");
  // The tray pauses both directions together; a difference is a fault
  // elsewhere, and the upload flag decides.
  QEL_ASSERT(TheConfig->GetUserUploadsPaused() == TheConfig->GetUserDownloadsPaused());
  if (TheConfig->GetUserUploadsPaused()) {
    html += QObject::tr("Resume", "pause link");
  } else {
    html += QObject::tr("Pause", "pause link");
  }
  html += QStringLiteral("</a><br>");
  return html;
}
