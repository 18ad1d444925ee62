#ifndef BRELLOW_APP_UI_STATUS_H
#define BRELLOW_APP_UI_STATUS_H

#include <QFont>
#include <QString>

// A status the status widget polls: each update recomputes every text and
// number from the configuration and the engine's status model, and the
// const operations read only what the last update computed. Not a Qt
// object; its texts are translated in the context "QObject".
class Status {
 public:
  virtual ~Status();

  virtual void update() = 0;
  // The main lines, rich text wrapped to `width` pixels in `font`.
  virtual QString getStatusText(const QFont& font, int width) const = 0;
  // 0..100, or -1 for a bar without a known end.
  virtual int getProgress() const = 0;
  // The detail lines with their links, rich text; empty by default.
  virtual QString getDetailsHtml(const QFont& font, int width) const;
  virtual int getUpdateIntervalMs() const;
  virtual bool isProgressVisible() const;
  virtual bool shouldShow() const;

  // "0 songs", "1 new song", "1,234 songs" in the user's locale.
  static QString getSongCountText(int count, bool newSongs);
  // The link that pauses or resumes the user's transfers, ending in a line
  // break.
  QString getPauseUiHtml() const;

 protected:
  Status() = default;
  Status(const Status&) = default;
  Status& operator=(const Status&) = default;
};

#endif
