/*
 * Checks how DownloadLocation::getComputedDownloadLocation turns the stored download choices into
 * one absolute folder, or into an empty string with one logged error. The fixture builds a
 * ConfigManager on a temporary folder, fills it with preference defaults and installs it as the
 * global TheConfig, restoring the previous pointer when the test ends. Each table row writes the
 * music folder, the media folder path, the two last-used paths and both location kinds, then calls
 * the lookup once. TraceCapture counts the trace line a row expects, and ExpectedErrors counts the
 * error it expects.
 */
#include "app/ui/DownloadLocation.h"
#include "app/config/ConfigManager.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QelUtf8String Utf8(const std::string& text) { return QelUtf8String(text.c_str()); }

// A configuration object on a fresh preference store, installed as TheConfig
// for the test's life, in a process without a Qt application object.
class DownloadLocationTest : public ::testing::Test {
 protected:
  // The previous global is saved before it is replaced, so the destructor can restore it. The
  // store is pointed at the temporary folder, set up and defaulted before it is installed, so no
  // test sees a half-built configuration.
  DownloadLocationTest() : _previousConfig(TheConfig) {
    _config.setUserFolder(_folder.Path().c_str());
    _config.initUserPreferences();
    _config.setPreferenceDefaults();
    TheConfig = &_config;
  }
  // Restores whatever TheConfig held before, null included, so nothing later reaches the destroyed
  // _config.
  ~DownloadLocationTest() override { TheConfig = _previousConfig; }

  // The lookup must work with no Qt application object, so the test fails if one already exists.
  void SetUp() override { ASSERT_EQ(QCoreApplication::instance(), nullptr); }

  // Declared before _config, so the folder exists when the constructor passes its path to _config.
  TempFolder _folder;
  ConfigManager _config;
  ConfigManager* _previousConfig;
};

// The folder of each stored choice, always absolute; each kind of download
// reads its own choice.
TEST_F(DownloadLocationTest, FolderOfEachStoredChoice) {
  // Every expected folder lies under the temporary folder, so each is absolute.
  const std::string music = _folder.File("Music");
  const std::string iTunes = _folder.File("iTunes Media");
  const std::string danish = iTunes + "/Føj automatisk til iTunes";
  const std::string german = iTunes + "/Automatisch zu iTunes hinzufügen";
  const std::string english = iTunes + "/Automatically Add to iTunes";
  // purchases selects which stored kind the lookup reads; the other kind is set to a different
  // value to show that it is ignored. The rows read 2 as the Music folder, 3 as the last selected
  // path and 1 as the automatic-add folder under iTunesPath. folders lists the directories created
  // first, and log is the trace line expected exactly once, or null.
  const struct {
    const char* name;
    bool purchases;
    int allKind;
    int purchasedKind;
    std::string iTunesPath;
    std::vector<std::string> folders;
    std::string result;
    const char* log;
  } cases[] = {
      {"Music folder", false, 2, 3, "", {}, music, nullptr},
      {"selected folder", false, 3, 2, "", {}, "/srv/all", nullptr},
      {"purchases' selected folder", true, 2, 3, "", {}, "/srv/purchased", nullptr},
      {"purchases' Music folder", true, 3, 2, "", {}, music, nullptr},
      {"English automatic-add folder", false, 1, 0, iTunes, {english}, english, "Found iTunes directory for en"},
      {"Danish before German", true, 0, 1, iTunes, {german, danish}, danish, "Found iTunes directory for da"},
      {"none there: universal", false, 1, 0, iTunes, {}, iTunes + "/Automatically Add to iTunes.localized",
       "assuming localized universal"},
  };
  // For example, "Danish before German" reads purchasedKind 1; both folders exist, and the Danish
  // one is returned.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes folders left by the previous row, so only this row's folders exist.
    QDir(QString::fromStdString(iTunes)).removeRecursively();
    for (const std::string& folder : c.folders) ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    TheConfig->SetMyMusicFolder(Utf8(music));
    TheConfig->SetiTunesMusicFolderPath(Utf8(c.iTunesPath));
    TheConfig->SetDownloadAllLastPath(Utf8("/srv/all"));
    TheConfig->SetDownloadPurchasedLastPath(Utf8("/srv/purchased"));
    TheConfig->SetDownloadAllLocation(c.allKind);
    TheConfig->SetDownloadPurchasedLocation(c.purchasedKind);
    // Created just before the lookup, so its count covers only that call.
    TraceCapture trace;
    EXPECT_EQ(DownloadLocation::getComputedDownloadLocation(c.purchases).toStdString(), c.result);
    if (c.log != nullptr) {
      EXPECT_EQ(trace.Count(c.log), 1u);
    }
  }
}

// Refused, with an error: never chosen, unknown, an iTunes choice without an
// iTunes folder (it would be the working folder) and relative paths.
TEST_F(DownloadLocationTest, NoFolderForAChoiceThatNamesNone) {
  // kind is stored as the choice for all downloads; the other columns fill the settings that kind
  // would read. Kinds 0 and 7 are both unknown, 1 needs an absolute media folder, 3 an absolute
  // last path and 2 an absolute music folder.
  const struct {
    const char* name;
    int kind;
    std::string iTunesPath;
    std::string lastPath;
    std::string musicFolder;
    const char* error;
  } cases[] = {
      {"never chosen", 0, "", "", "", "Unknown download location: 0"},
      {"unknown kind", 7, "", "", "", "Unknown download location: 7"},
      {"no iTunes folder", 1, "", "", "", "No iTunes media folder"},
      {"relative iTunes folder", 1, "iTunes", "", "", "No iTunes media folder"},
      {"relative selected folder", 3, "", "downloads", "", "not an absolute path"},
      {"relative Music folder", 2, "", "", "Music", "not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must see its error exactly once per row.
    ExpectedErrors expected(c.error);
    TheConfig->SetiTunesMusicFolderPath(Utf8(c.iTunesPath));
    TheConfig->SetDownloadAllLastPath(Utf8(c.lastPath));
    TheConfig->SetMyMusicFolder(Utf8(c.musicFolder));
    TheConfig->SetDownloadAllLocation(c.kind);
    EXPECT_EQ(DownloadLocation::getComputedDownloadLocation(false), "");
    EXPECT_EQ(expected.Seen(), 1u);
  }
  // A selected folder never picked is no folder, and no error either.
  TheConfig->SetDownloadAllLastPath(Utf8(""));
  TheConfig->SetDownloadAllLocation(3);
  // Unlike the rows above, no expected error is declared around this call.
  EXPECT_EQ(DownloadLocation::getComputedDownloadLocation(false), "");
}

}  // namespace
