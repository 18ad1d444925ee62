/*
 * Chooses and loads the interface's translation, builds web-app, help and terms addresses from the
 * override hosts and the current language, and hands them to the desktop. It also handles the
 * Music folder, the database files of a reset, window centring, and text eliding and wrapping.
 * Most helpers read the global TheConfig and fall back to English, false or an empty result when
 * it is null. SetApplicationLocale tries the override, system and English languages in turn
 * through loadTranslation, which also records the chosen language in the configuration.
 * GetMusicWebappUrl and GetHelpUrl both append an "hl" item built from the language's query code.
 */
#include "app/ui/AppUtils.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QTranslator>
#include <QUrlQuery>
#include <QWidget>

#include <cerrno>
#include <unistd.h>

#include "Core/HttpClients/TestConnectivityClient.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelFilePath.h"
#include "app/config/ConfigManager.h"
#include "app/config/MusicSharingType.h"
#include "app/config/OverrideKeys.h"

namespace {

// Each database is listed with its journal, so that a reset removes both rather than leaving a
// journal without its database.
const char* const kDatabaseFiles[] = {
    "ClientContent.db",     "ClientContent.db-journal",     "ClientDatabase.db",
    "ClientDatabase.db-journal", "ServerDatabase.db",       "ServerDatabase.db-journal",
    "ServerAlbumArtDatabase.db", "ServerAlbumArtDatabase.db-journal",
};

// Texts shorter than this are never cut before "..." is added.
const int kMinElidedLength = 15;

// Empty when there is no configuration or its folder holds an error; QDir of an empty path is then
// the current folder.
QString ConfigFolder() {
  if (TheConfig == nullptr || TheConfig->_configFolder.GetError() != 0) return QString();
  return QString::fromUtf8(TheConfig->_configFolder.GetBytes());
}

// The "hl" query value; "en" when there is no configuration or no current language.
std::string TalvexQueryCode() {
  if (TheConfig == nullptr) return "en";
  const LanguageInfo* language = TheConfig->GetCurrentLanguageInfo(true);
  return language != nullptr ? language->TalvexQueryCode : "en";
}

// The current ISO code, used to pick the terms page; "en" in the same fallback cases.
std::string CurrentIsoCode() {
  if (TheConfig == nullptr) return "en";
  const LanguageInfo* language = TheConfig->GetCurrentLanguageInfo(true);
  return language != nullptr ? language->IsoCode : "en";
}

// An override host name, as a QString to build addresses with.
QString Host(const char* key) { return QString::fromStdString(OverrideKeys::GetString(key)); }

}  // namespace

// One language's translation into `translator`; English needs no file.
bool loadTranslation(QTranslator& translator, const std::string& isoCode, const std::string& fileSuffix) {
  QEL_TRACE(QEL_TRACE_INFO, "Attempting to load translation for <%s>", isoCode.c_str());
  QString folder = ConfigFolder();
  QString name = QString("lang.%1.qm").arg(QString::fromStdString(fileSuffix));
  QFileInfo file(QDir(folder), name);
  // English alone may do without a file: the built-in texts serve, the configuration records "en"
  // and the load counts as a success.
  if (isoCode == "en" && !file.exists()) {
    QEL_TRACE(QEL_TRACE_INFO, "No file file for en, using built in strings.");
    if (TheConfig != nullptr) TheConfig->SetConfigLanguage("en");
    return true;
  }
  // Kept as UTF-8 only for the log lines below.
  QByteArray path = file.absoluteFilePath().toUtf8();
  if (file.exists() && file.isReadable()) {
    // The configuration's language changes only on success, so a failed attempt leaves the earlier
    // choice recorded.
    if (translator.load(name, folder)) {
      if (TheConfig != nullptr) TheConfig->SetConfigLanguage(isoCode);
      return true;
    }
    QEL_TRACE(QEL_TRACE_ERROR, "Translation: failed to load file <%s> for locale <%s>", path.constData(),
              isoCode.c_str());
    return false;
  }
  QEL_TRACE(QEL_TRACE_INFO, "Translation: unable to find or open file <%s> for locale <%s>", path.constData(),
            isoCode.c_str());
  return false;
}

bool AppUtils::SetApplicationLocale(QTranslator& translator) {
  return SetApplicationLocale(translator, QLocale::system().name());
}

bool AppUtils::SetApplicationLocale(QTranslator& translator, const QString& systemLocale) {
  // Without a configuration no language can be matched, so main installs no translator and the
  // source strings show.
  if (TheConfig == nullptr) return false;
  QelUtf8String overrideLanguage;
  TheConfig->GetOverrideLanguage(overrideLanguage);
  // An override that cannot be read, is empty, matches no language or whose file fails to load
  // falls through to the system locale.
  if (overrideLanguage.GetError() == 0 && overrideLanguage.GetSizeInBytes() > 0) {
    const LanguageInfo* language = TheConfig->GetMatchingLanguage(overrideLanguage.GetBytes());
    if (language != nullptr) {
      QEL_TRACE(QEL_TRACE_INFO, "Attempting to load override language: %s", overrideLanguage.GetBytes());
      if (loadTranslation(translator, language->IsoCode, language->FileSuffix)) return true;
    }
  }
  // The locale name, such as "de_DE", is passed as it is; when nothing matches or its file fails,
  // English is tried.
  const LanguageInfo* system = TheConfig->GetMatchingLanguage(systemLocale.toStdString());
  if (system != nullptr && loadTranslation(translator, system->IsoCode, system->FileSuffix)) return true;
  // Last resort; false here means even English failed.
  const LanguageInfo* english = TheConfig->GetMatchingLanguage("en");
  if (english == nullptr || !loadTranslation(translator, english->IsoCode, english->FileSuffix)) {
    QEL_TRACE(QEL_TRACE_WARNING, "Translation not found, using native strings");
    return false;
  }
  return true;
}

bool AppUtils::OpenUrl(const QUrl& url) {
  if (QDesktopServices::openUrl(url)) return true;
  // The query may name the account.
  QEL_TRACE(QEL_TRACE_WARNING, "The desktop could not open %s",
            url.toDisplayString(QUrl::RemoveQuery).toUtf8().constData());
  return false;
}

QUrl AppUtils::GetMusicWebappUrl(int settings) {
  // Tolerant parsing accepts an override value with minor errors rather than giving an invalid
  // address.
  QUrl url(QString::fromStdString(OverrideKeys::GetString("MusicWebappUrl")), QUrl::TolerantMode);
  // Only settings == 1 adds the fragment; any other value opens the main page.
  if (settings == 1) url.setFragment("settings_pl");
  // Built from the address's own query, so any items the override already carries are kept and
  // "hl" is appended.
  QUrlQuery query(url);
  query.addQueryItem("hl", QString::fromStdString(TalvexQueryCode()));
  url.setQuery(query);
  return url;
}

void AppUtils::OpenMusicWebapp(bool withAccount, int settings) {
  QUrl url = GetMusicWebappUrl(settings);
  if (withAccount) {
    QelUtf8String username;
    if (TheConfig != nullptr) TheConfig->GetUsername(username);
    QUrlQuery query;
    // An unreadable user name gives an empty "authuser" value.
    query.addQueryItem("authuser", QString::fromUtf8(username.GetError() == 0 ? username.GetBytes() : ""));
    url.setQuery(query);
  }
  OpenUrl(url);
}

QUrl AppUtils::GetHelpUrl(int topic) {
  // Answer numbers for topics 0 to 6, indexed by the topic.
  static const char* const kAnswers[] = {"1229970", "1230356", "1230531", "1232486", "1196372", "1308383", "1315701"};
  // Topic 10 is the terms page on the store host, chosen by ISO code; any code not listed gets the
  // en_us page, and this address gets no "hl" item.
  if (topic == 10) {
    std::string iso = CurrentIsoCode();
    const char* page = "/intl/en_us/about/quilm-terms.html";
    if (iso == "en_GB") page = "/intl/en-GB_uk/about/quilm-terms.html";
    else if (iso == "de") page = "/intl/de_de/about/quilm-terms.html";
    else if (iso == "fr") page = "/intl/fr_fr/about/quilm-terms.html";
    else if (iso == "es_ES" || iso == "ca") page = "/intl/es_es/about/quilm-terms.html";
    else if (iso == "es_419") page = "/intl/es-419_us/about/quilm-terms.html";
    else if (iso == "it") page = "/intl/it_it/about/quilm-terms.html";
    return QUrl("https://" + Host("StoreHost") + page);
  }
  QUrl url;
  // Topics 7 and 8 share one help centre answer.
  if (topic == 7 || topic == 8) {
    url = QUrl("http://" + Host("HelpCentreHost") + "/pellismarket/bin/answer.py?answer=1233029");
  } else if (topic == 9) {
    url = QUrl("https://" + Host("MainWebHost") + "/policies/privacy/");
  } else if (topic == 11) {
    url = QUrl("https://" + Host("HelpCentreHost") + "/korvanequilm/bin/answer.py?&answer=3090400");
  } else {
    // Any topic not handled above and outside 0..6, such as -1 or 12, takes the first answer, so
    // the array is never indexed out of range.
    int index = topic >= 0 && topic <= 6 ? topic : 0;
    url = QUrl("http://" + Host("MainWebHost") + "/support/music/bin/answer.py?answer=" + kAnswers[index]);
  }
  // Topic 0, for example, ends in "answer=1229970&hl=" followed by the query code.
  QUrlQuery query(url);
  query.addQueryItem("hl", QString::fromStdString(TalvexQueryCode()));
  url.setQuery(query);
  return url;
}

void AppUtils::OpenHelpTopic(int topic) { OpenUrl(GetHelpUrl(topic)); }

bool AppUtils::GetMyMusicFolder(QString& out) {
  // Always the home folder's "Music"; out is cleared on failure, so a caller never gets a path
  // that is not a folder.
  out = QDir::homePath() + "/Music";
  if (QFileInfo(out).isDir()) return true;
  QEL_TRACE(QEL_TRACE_ERROR, "Music folder path does not exist: %s", out.toUtf8().constData());
  out.clear();
  return false;
}

void AppUtils::ConvertMyMusicSharingToFolders() {
  // Only a "My Music" source is converted; any other setting is left alone.
  if (TheConfig == nullptr || TheConfig->GetMusicFilesSharing() != SHARING_MY_MUSIC_FOLDER) return;
  QelUtf8String myMusic;
  TheConfig->GetMyMusicFolder(myMusic);
  // The folder was read before the kind changed; an unreadable path becomes an empty entry.
  TheConfig->SetMusicFilesSharing(SHARING_SELECTED_FOLDERS);
  QelFilePathList folders;
  folders.emplace_back(myMusic.GetError() == 0 ? myMusic.GetBytes() : "", -1, true);
  TheConfig->SetSharedMusicFolders(folders);
}

bool AppUtils::DeleteDatabaseFiles() {
  if (TheConfig == nullptr) return false;
  bool result = true;
  // Every file is tried even after a failure, so one file that cannot be removed does not keep the
  // others.
  for (const char* name : kDatabaseFiles) {
    QelFilePath path(TheConfig->_databaseFolder);
    path.Append(QelUtf8String(name));
    // A path that could not be built counts as a failure, and nothing is deleted for it.
    if (path.GetError() != 0 || path.GetSizeInBytes() == 0) {
      result = false;
      continue;
    }
    // A file that is already missing is no error, so a reset on a fresh installation succeeds.
    if (unlink(path.GetBytes()) != 0 && errno != ENOENT) {
      QEL_TRACE(QEL_TRACE_ERROR, "Could not delete %s (errno %d)", path.GetBytes(), errno);
      result = false;
    }
  }
  return result;
}

void AppUtils::ShowAndPositionInCenter(QWidget* widget) {
  // QEL_ASSERT reports the null widget, and the function returns without effect.
  if (widget == nullptr) {
    QEL_ASSERT(widget != NULL);
    return;
  }
  // Shown first, so that the frame geometry measured below is that of the shown window.
  widget->update();
  widget->show();
  widget->raise();
  widget->activateWindow();
  // Without a primary screen the widget stays where the window system put it.
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect area = screen->geometry();
  QRect frame = widget->frameGeometry();
  // On a 1920x1080 screen a 400x300 frame goes to (959 - 199, 539 - 149) = (760, 390).
  widget->move((area.left() + area.right()) / 2 - (frame.right() - frame.left()) / 2,
               (area.top() + area.bottom()) / 2 - (frame.bottom() - frame.top()) / 2);
}

QString AppUtils::GetFolderDisplayName(const QString& path) {
  // A path ending in a separator has an empty file name, so the last character is dropped and the
  // name read again: "/home/u/Music/" gives "Music"; "/" comes back as itself.
  QString name = QFileInfo(path).fileName();
  if (name.isEmpty() && path.size() > 1) name = QFileInfo(path.left(path.size() - 1)).fileName();
  return name.isEmpty() ? path : name;
}

void AppUtils::ElideStrings(QStringList& texts, const QFont& font, int width) {
  QFontMetrics metrics(font);
  // The width of the dots is kept out of the width, so that the cut text leaves room for "...".
  int dots = metrics.horizontalAdvance("...");
  for (QString& text : texts) {
    // Texts that already fit are left untouched.
    if (metrics.horizontalAdvance(text) <= width) continue;
    while (text.size() > kMinElidedLength && metrics.horizontalAdvance(text) > width - dots) text.chop(1);
    // Spaces left at the end by the cut are trimmed before the dots are added.
    text = text.trimmed() + "...";
  }
}

QString AppUtils::WrapString(const QString& text, const QFont& font, int width, const QString& separator) {
  QFontMetrics metrics(font);
  // A text narrower than the width comes back unchanged, tags included.
  if (metrics.horizontalAdvance(text) < width) return text;

  // Each word twice: whole, and as measured, without its markup.
  QStringList fullWords;
  QStringList measurableWords;
  QString full;
  QString measurable;
  // Runs from '<' through the next '>', so a tag goes only into the full word and its own spaces
  // do not split words.
  bool inTag = false;
  // simplified() turns each run of whitespace into one space, so every space seen here is one word
  // boundary.
  for (QChar c : text.simplified()) {
    if (inTag || c == '<') {
      full += c;
      inTag = c != '>';
    } else if (c == ' ') {
      fullWords << full;
      measurableWords << measurable;
      full.clear();
      measurable.clear();
    } else {
      full += c;
      measurable += c;
    }
  }
  // The last word has no space after it, so it is added after the loop.
  fullWords << full;
  measurableWords << measurable;

  QString result;
  QString line;
  QString measuredLine;
  for (int i = 0; i < fullWords.size(); ++i) {
    // With a width of 100 px, words of 60 and 50 px overflow together (60, a space and 50), so the
    // second word starts a new line after the separator.
    if (metrics.horizontalAdvance(measuredLine + measurableWords[i]) > width) {
      result += line + separator;
      line = fullWords[i] + " ";
      measuredLine = measurableWords[i] + " ";
    } else {
      line += fullWords[i] + " ";
      measuredLine += measurableWords[i] + " ";
    }
  }
  // Only the final line is trimmed; earlier lines keep their trailing space before the separator.
  return result + line.trimmed();
}

QString AppUtils::WrapStringList(const QStringList& texts, const QFont& font, int width, const QString& separator) {
  QStringList wrapped;
  // Each text is wrapped on its own, and the separator also goes between the texts.
  for (const QString& text : texts) wrapped << WrapString(text, font, width, separator);
  return wrapped.join(separator);
}

bool AppUtils::IsConnectedToInternet() {
  QEL_TRACE(QEL_TRACE_DEBUG, "%s", "AppUtils::IsConnectedToInternet()");
  // Runs synchronously in the calling thread; the result is whatever Execute reports.
  TestConnectivityClient client;
  return client.Execute();
}
