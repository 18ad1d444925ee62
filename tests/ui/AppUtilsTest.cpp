/*
 * Checks AppUtils helpers against the shared UI test configuration, which every test changes
 * through the global TheConfig. The help and web-app addresses are checked per topic and language,
 * and opening them goes through QDesktopServices, with handlers installed so that nothing reaches
 * a real browser. Further tests cover the order in which translation files are tried, finding and
 * sharing the music folder, deleting database files, folder display names, eliding and wrapping
 * text to a font's width, and centring windows. The fixture's destructor undoes the language
 * changes and removes copied translation files, so later tests start from English.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFont>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QScreen>
#include <QTranslator>
#include <QUrlQuery>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/config/ConfigManager.h"
#include "app/config/OverrideKeys.h"
#include "app/ui/AppUtils.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"
#include "tests/ui/UiTestConfig.h"

namespace {

class AppUtilsTest : public ::testing::Test {
 protected:
  // The configuration is one shared object, held by reference, so changes made through TheConfig
  // persist across tests unless undone.
  AppUtilsTest() : _config(UiTestConfig::Get()) {}
  ~AppUtilsTest() override {
    // An empty override makes later tests fall back to the configured language, reset here to en.
    TheConfig->SetOverrideLanguage(QelUtf8String(""));
    TheConfig->SetConfigLanguage("en");
    // The error_code overload of remove does not throw when a file was never copied.
    std::error_code error;
    for (const char* name : {"lang.de.qm", "lang.fr.qm"})
      std::filesystem::remove(_config.ProgramFolder() + "/" + name, error);
  }

  // Translation files are looked up in the program folder, so tests install and corrupt them
  // there.
  std::string Program(const std::string& name) const { return _config.ProgramFolder() + "/" + name; }

  UiTestConfig& _config;
};

// Receives what the program hands the desktop's browser.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Qt calls the slot named "Open" on this object for http and https addresses instead of the
  // desktop browser; this needs Q_OBJECT and the moc include at the end of the file.
  UrlCatcher() {
    QDesktopServices::setUrlHandler("http", this, "Open");
    QDesktopServices::setUrlHandler("https", this, "Open");
  }
  ~UrlCatcher() override {
    // Unsetting stops later openUrl calls from reaching an object that no longer exists.
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened << url; }
};

TEST_F(AppUtilsTest, AddressesOfTheWebAppAndTheHelpTopics) {
  QString main = QString::fromStdString(OverrideKeys::GetString("MainWebHost"));
  QString help = QString::fromStdString(OverrideKeys::GetString("HelpCentreHost"));
  QString store = QString::fromStdString(OverrideKeys::GetString("StoreHost"));
  // Topics 0, -3 and 12 share one address, so topics outside the known ones fall back to the same
  // page.
  struct Row {
    int topic;
    QString url;
  } rows[] = {
      {4, "http://" + main + "/support/music/bin/answer.py?answer=1196372&hl=en"},
      {0, "http://" + main + "/support/music/bin/answer.py?answer=1229970&hl=en"},
      {-3, "http://" + main + "/support/music/bin/answer.py?answer=1229970&hl=en"},
      {12, "http://" + main + "/support/music/bin/answer.py?answer=1229970&hl=en"},
      {8, "http://" + help + "/pellismarket/bin/answer.py?answer=1233029&hl=en"},
      {9, "https://" + main + "/policies/privacy/?hl=en"},
      {10, "https://" + store + "/intl/en_us/about/quilm-terms.html"},
      {11, "https://" + help + "/korvanequilm/bin/answer.py?answer=3090400&hl=en"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.topic);
    EXPECT_EQ(AppUtils::GetHelpUrl(row.topic).toString().toStdString(), row.url.toStdString());
  }
  // The language's own query code and terms page.
  ASSERT_TRUE(TheConfig->SetConfigLanguage("es_419"));
  // The language es_419 appears with a hyphen in the hl query and as es-419_us in the terms path.
  EXPECT_TRUE(AppUtils::GetHelpUrl(4).toString().endsWith("answer=1196372&hl=es-419"));
  EXPECT_EQ(AppUtils::GetHelpUrl(10).path(), "/intl/es-419_us/about/quilm-terms.html");

  // Topic 0 gives only the language query; topic 1 adds the settings_pl fragment.
  QUrl webApp = AppUtils::GetMusicWebappUrl(0);
  EXPECT_EQ(webApp.query(), "hl=es-419");
  EXPECT_FALSE(webApp.hasFragment());
  EXPECT_EQ(AppUtils::GetMusicWebappUrl(1).fragment(), "settings_pl");

  UrlCatcher catcher;
  // With a user name set, OpenMusicWebapp(true, ...) puts an authuser query in place of hl, as the
  // first caught address shows.
  TheConfig->SetUsername(QelUtf8String("someone@example.org"));
  AppUtils::OpenMusicWebapp(true, 1);
  AppUtils::OpenMusicWebapp(false, 0);
  AppUtils::OpenHelpTopic(9);
  ASSERT_EQ(catcher.opened.size(), 3);
  // FullyDecoded compares the @ unescaped.
  EXPECT_EQ(catcher.opened[0].query(QUrl::FullyDecoded), "authuser=someone@example.org");
  EXPECT_EQ(catcher.opened[0].fragment(), "settings_pl");
  EXPECT_EQ(catcher.opened[1].query(), "hl=es-419");
  EXPECT_EQ(catcher.opened[2], AppUtils::GetHelpUrl(9));
  // Cleared so that addresses in later tests carry no authuser query.
  TheConfig->SetUsername(QelUtf8String(""));
}

// The offscreen platform has no browser, as a desktop without one: every
// item that opens an address then says so in the log, without the query,
// which may name the account; one the desktop takes logs nothing.
TEST_F(AppUtilsTest, AnAddressTheDesktopDoesNotOpenIsAWarning) {
  // Other platforms may have a browser that takes the address, and the warnings would not appear.
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    GTEST_SKIP() << "the platform " << QGuiApplication::platformName().toStdString() << " may open a browser";
  TheConfig->SetUsername(QelUtf8String("someone@example.org"));
  QUrl page = QUrl::fromLocalFile(QString::fromStdString(Program("thirdparty.html")));
  // Only the result of OpenUrl is returned; the other two calls are judged by the log.
  auto openAll = [&page]() {
    AppUtils::OpenMusicWebapp(true, 0);
    AppUtils::OpenHelpTopic(4);
    return AppUtils::OpenUrl(page);
  };
  {
    TraceCapture capture;
    EXPECT_FALSE(openAll());
    std::vector<TraceCapture::Record> warnings = capture.Matching("The desktop could not open ");
    ASSERT_EQ(warnings.size(), 3u);
    for (const TraceCapture::Record& warning : warnings) EXPECT_EQ(warning.level, 2) << warning.message;
    QUrl webApp = AppUtils::GetMusicWebappUrl(0);
    // The expected message drops the query, because the warning leaves it out and the authuser
    // query holds the account name.
    webApp.setQuery(QString());
    QUrl help = AppUtils::GetHelpUrl(4);
    help.setQuery(QString());
    EXPECT_EQ(warnings[0].message, "The desktop could not open " + webApp.toString().toStdString());
    EXPECT_EQ(warnings[0].message.find("someone"), std::string::npos);
    EXPECT_EQ(warnings[1].message, "The desktop could not open " + help.toString().toStdString());
    // A local file is logged in its display form.
    EXPECT_EQ(warnings[2].message, "The desktop could not open " + page.toDisplayString().toStdString());
  }
  {
    UrlCatcher catcher;
    // The catcher covers only http and https, so file addresses need their own handler for OpenUrl
    // to succeed.
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    TraceCapture capture;
    EXPECT_TRUE(openAll());
    // Unset while the catcher still exists.
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(catcher.opened.size(), 3);
    EXPECT_EQ(capture.Count("The desktop could not open "), 0u);
  }
  TheConfig->SetUsername(QelUtf8String(""));
}

TEST_F(AppUtilsTest, TranslationsAreTriedOverrideThenSystemThenEnglish) {
  // The macro names the build folder of compiled translations; the same German file is also
  // installed as lang.fr.qm, so the French case is judged by IsoCode and not by its texts.
  std::string built = std::string(BRELLOW_TEST_QM_FOLDER) + "/lang.de.qm";
  // copy_file fails when the target exists, which is why the German file is removed before a
  // corrupt one takes its name.
  auto install = [&](const char* name) { std::filesystem::copy_file(built, Program(name)); };
  auto corrupt = [&](const char* name) { std::ofstream(Program(name)) << "not a translation"; };
  const LanguageInfo* current = nullptr;

  // The override's file is there.
  install("lang.de.qm");
  TheConfig->SetOverrideLanguage(QelUtf8String("de"));
  {
    QTranslator translator;
    // The system locale is French, but the override de wins because its file loads.
    EXPECT_TRUE(AppUtils::SetApplicationLocale(translator, "fr_FR"));
    EXPECT_EQ(translator.translate("AppUtilsTest", "Music"), "Musik");
    current = TheConfig->GetCurrentLanguageInfo(false);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->IsoCode, "de");
  }
  // A corrupt override: the system's language next.
  std::filesystem::remove(Program("lang.de.qm"));
  corrupt("lang.de.qm");
  install("lang.fr.qm");
  {
    ExpectedErrors expected("Translation: failed to load file <");
    QTranslator translator;
    // The corrupt German file fails to load and is logged; fr_CA then falls back to the fr file.
    EXPECT_TRUE(AppUtils::SetApplicationLocale(translator, "fr_CA"));
    EXPECT_EQ(expected.Seen(), 1u);
    EXPECT_EQ(TheConfig->GetCurrentLanguageInfo(false)->IsoCode, "fr");
  }
  // Neither has a file: English, whose texts are built in.
  std::filesystem::remove(Program("lang.de.qm"));
  std::filesystem::remove(Program("lang.fr.qm"));
  {
    TraceCapture capture;
    QTranslator translator;
    // Both the override and the system language are tried and fail, giving two lookup messages,
    // and English uses built-in texts, leaving the translator empty.
    EXPECT_TRUE(AppUtils::SetApplicationLocale(translator, "fr_FR"));
    EXPECT_TRUE(translator.isEmpty());
    EXPECT_EQ(capture.Count("No file file for en, using built in strings."), 1u);
    EXPECT_EQ(capture.Count("Translation: unable to find or open file <"), 2u);
    EXPECT_EQ(TheConfig->GetCurrentLanguageInfo(false)->IsoCode, "en");
  }
}

TEST_F(AppUtilsTest, MyMusicBecomesChosenFolders) {
  QString folder;
  std::string music = _config.Home() + "/Music";
  // rmdir removes Home/Music only if it is empty, so the first lookup finds no folder.
  rmdir(music.c_str());
  {
    ExpectedErrors expected("Music folder path does not exist: " + music);
    EXPECT_FALSE(AppUtils::GetMyMusicFolder(folder));
    EXPECT_TRUE(folder.isEmpty());
  }
  mkdir(music.c_str(), 0700);
  ASSERT_TRUE(AppUtils::GetMyMusicFolder(folder));
  EXPECT_EQ(folder.toStdString(), music);

  TheConfig->SetMyMusicFolder(QelUtf8String(music.c_str()));
  struct Row {
    int sharing;
    int after;
    size_t folders;
  } rows[] = {{4, 0, 1}, {2, 2, 0}, {-1, -1, 0}, {1, 1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sharing);
    TheConfig->SetMusicFilesSharing(row.sharing);
    // Clearing first makes the count reflect only this conversion.
    TheConfig->SetSharedMusicFolders(QelFilePathList());
    AppUtils::ConvertMyMusicSharingToFolders();
    EXPECT_EQ(TheConfig->GetMusicFilesSharing(), row.after);
    QelFilePathList folders;
    TheConfig->GetSharedMusicFolders(folders);
    ASSERT_EQ(folders.size(), row.folders);
    if (row.folders) {
      EXPECT_STREQ(folders[0].GetBytes(), music.c_str());
    }
  }
  // Restores the sharing value that the other rows leave unchanged.
  TheConfig->SetMusicFilesSharing(-1);
}

TEST_F(AppUtilsTest, TheResetDeletesTheDatabaseFilesThatExist) {
  std::string folder = _config.DatabaseFolder() + "/";
  // With no database files present, the call still succeeds.
  EXPECT_TRUE(AppUtils::DeleteDatabaseFiles());

  for (const char* name : {"ServerDatabase.db", "ServerDatabase.db-journal", "Peer.db-keep"})
    std::ofstream(folder + name) << "x";
  // Peer.db-keep is not among the deleted names and survives.
  EXPECT_TRUE(AppUtils::DeleteDatabaseFiles());
  EXPECT_FALSE(std::filesystem::exists(folder + "ServerDatabase.db"));
  EXPECT_FALSE(std::filesystem::exists(folder + "ServerDatabase.db-journal"));
  EXPECT_TRUE(std::filesystem::exists(folder + "Peer.db-keep"));

  // One that cannot go does not stop the others.
  mkdir((folder + "ClientContent.db").c_str(), 0700);
  std::ofstream(folder + "ServerDatabase.db") << "x";
  {
    ExpectedErrors expected("ClientContent.db");
    // A folder under a database file's name cannot be deleted as a file, so the call fails, yet
    // ServerDatabase.db is still removed.
    EXPECT_FALSE(AppUtils::DeleteDatabaseFiles());
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "ServerDatabase.db"));
  rmdir((folder + "ClientContent.db").c_str());
}

TEST_F(AppUtilsTest, FolderDisplayNames) {
  struct Row {
    const char* path;
    const char* name;
  } rows[] = {{"/home/me/Music", "Music"}, {"/home/me/Music/", "Music"}, {"/", "/"}, {"", ""}, {"Music", "Music"}};
  // A trailing slash is dropped, the root stays "/", an empty path stays empty and a bare name is
  // returned unchanged.
  for (const Row& row : rows) EXPECT_EQ(AppUtils::GetFolderDisplayName(row.path).toStdString(), row.name);
}

TEST_F(AppUtilsTest, ElideAndWrapMeasureWithTheFont) {
  QFont font;
  QFontMetrics metrics(font);
  // Measuring a reference sentence keeps the test independent of the default font's size.
  int width = metrics.horizontalAdvance("A text of about this width");
  QString fits = "Fits well";
  QString longText = "A rather long text that cannot fit into the given width at all";
  QString shortButWide = "WWWWWWWWWWWWW";
  QStringList texts = {fits, longText, shortButWide};
  AppUtils::ElideStrings(texts, font, width);
  EXPECT_EQ(texts[0], fits);
  EXPECT_TRUE(texts[1].endsWith("..."));
  EXPECT_LE(metrics.horizontalAdvance(texts[1]), width);
  // chopped(3) removes the ellipsis, and trimmed covers a cut that ends at a space.
  EXPECT_TRUE(longText.startsWith(texts[1].chopped(3).trimmed()));
  int narrow = metrics.horizontalAdvance("WWW");
  AppUtils::ElideStrings(texts = QStringList{shortButWide, longText}, font, narrow);
  // Never cut below fifteen characters.
  EXPECT_EQ(texts[0], shortButWide + "...");
  // Fifteen characters plus "..." are kept even though they are wider than three W's.
  EXPECT_EQ(texts[1].size(), 15 + 3);

  QString separator = "<br>";
  QString marked = "Upload <a href=\"pause now\">paused</a> for the moment, while the network is down";
  QString wrapped = AppUtils::WrapString(marked, font, width, separator);
  QStringList lines = wrapped.split(separator);
  EXPECT_GT(lines.size(), 1);
  for (const QString& line : lines) {
    QString measured = line;
    // Tags are stripped before measuring because they are not drawn.
    measured.remove(QRegularExpression("<[^>]*>"));
    EXPECT_LE(metrics.horizontalAdvance(measured.trimmed()), width) << line.toStdString();
  }
  // Joining the lines and simplifying gives back the original, so no word is lost and the tag,
  // which contains a space, is not split.
  EXPECT_EQ(lines.join(" ").simplified().toStdString(), marked.toStdString());
  // Text that fits comes back unchanged, with no separator.
  EXPECT_EQ(AppUtils::WrapString(fits, font, width, separator), fits);
  EXPECT_EQ(AppUtils::WrapStringList({fits, fits}, font, width, separator), fits + separator + fits);
}

TEST_F(AppUtilsTest, WindowsAreCentredOnThePrimaryScreen) {
  QWidget window;
  window.resize(200, 100);
  AppUtils::ShowAndPositionInCenter(&window);
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  QRect frame = window.frameGeometry();
  // Integer centring: for a screen from 0 to 1023, (0 + 1023) / 2 = 511; a frame with right - left
  // = 199 gives 99, so left = 412.
  EXPECT_EQ(frame.left(), (screen.left() + screen.right()) / 2 - (frame.right() - frame.left()) / 2);
  EXPECT_EQ(frame.top(), (screen.top() + screen.bottom()) / 2 - (frame.bottom() - frame.top()) / 2);
  ExpectedErrors expected("widget != NULL");
  // A null widget logs its assertion message and returns without touching anything.
  AppUtils::ShowAndPositionInCenter(nullptr);
}

}  // namespace

#include "AppUtilsTest.moc"
