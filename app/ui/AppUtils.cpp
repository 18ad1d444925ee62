#include "app/ui/AppUtils.h"

#include "Shared/QelBase/QelTrace.h"

#include <QFileInfo>
#include <QFontMetrics>

namespace {

// Eliding never cuts a text below this many characters.
const int kShortestElided = 15;

}  // namespace

QString AppUtils::GetFolderDisplayName(const QString& path) {
  QString name = QFileInfo(path).fileName();
  if (name.isEmpty() && path.size() > 1) name = QFileInfo(path.left(path.size() - 1)).fileName();
  return name.isEmpty() ? path : name;
}

void AppUtils::ElideStrings(QStringList& texts, const QFont& font, int width) {
  const QFontMetrics metrics(font);
  const int dotsWidth = metrics.horizontalAdvance(QStringLiteral("..."));
  for (QString& text : texts) {
    if (metrics.horizontalAdvance(text) <= width) continue;
    while (text.size() > kShortestElided && metrics.horizontalAdvance(text) > width - dotsWidth) text.chop(1);
    text = text.trimmed() + QStringLiteral("...");
  }
}

QString AppUtils::WrapString(const QString& text, const QFont& font, int width, const QString& separator) {
  const QFontMetrics metrics(font);
  if (metrics.horizontalAdvance(text) < width) return text;

  // Each word twice: as written, and without its tags for measuring.
  QStringList fullWords;
  QStringList measurableWords;
  QString full;
  QString measurable;
  bool inTag = false;
  for (const QChar c : text.simplified()) {
    if (inTag) {
      full += c;
      if (c == QLatin1Char('>')) inTag = false;
    } else if (c == QLatin1Char('<')) {
      full += c;
      inTag = true;
    } else if (c == QLatin1Char(' ')) {
      fullWords << full;
      measurableWords << measurable;
      full.clear();
      measurable.clear();
    } else {
      full += c;
      measurable += c;
    }
  }
  fullWords << full;
  measurableWords << measurable;
  QEL_ASSERT(measurableWords.size() == fullWords.size());

  QString result;
  QString line;
  QString lineMeasurable;
  for (int i = 0; i < fullWords.size() && i < measurableWords.size(); ++i) {
    if (metrics.horizontalAdvance(lineMeasurable + measurableWords[i]) > width) {
      result += line + separator;
      line = fullWords[i] + QLatin1Char(' ');
      lineMeasurable = measurableWords[i] + QLatin1Char(' ');
    } else {
      line += fullWords[i] + QLatin1Char(' ');
      lineMeasurable += measurableWords[i] + QLatin1Char(' ');
    }
  }
  return result + line.trimmed();
}

QString AppUtils::WrapStringList(const QStringList& texts, const QFont& font, int width, const QString& separator) {
  QStringList wrapped;
  for (const QString& text : texts) wrapped << WrapString(text, font, width, separator);
  return wrapped.join(separator);
}
