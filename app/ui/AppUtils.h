#ifndef BRELLOW_APP_UI_APPUTILS_H
#define BRELLOW_APP_UI_APPUTILS_H

#include <QFont>
#include <QString>
#include <QStringList>

// Helpers the user interface shares. Main thread only.
class AppUtils {
 public:
  // The folder's own name: its last component, also with a trailing
  // separator; the path itself when there is no name ("/").
  static QString GetFolderDisplayName(const QString& path);
  // Shortens each text wider than `width` pixels in `font` from its end and
  // appends "..."; no text is cut below 15 characters.
  static void ElideStrings(QStringList& texts, const QFont& font, int width);
  // Breaks a text that may hold tags into lines of at most `width` pixels,
  // joined by `separator`; tags take no room and are never split.
  static QString WrapString(const QString& text, const QFont& font, int width, const QString& separator);
  // Each text wrapped, the results joined by `separator`.
  static QString WrapStringList(const QStringList& texts, const QFont& font, int width, const QString& separator);
};

#endif
